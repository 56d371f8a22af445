// ExtraLong's 64-bit arithmetic and LargeFile's staged writing.

#include "SigcatTestSupport.h"

#include <cmath>
#include <fcntl.h>
#include <unistd.h>

using namespace camrescue;
using namespace camrescue::test;

TEST(ExtraLong, ExamplesFromTheOffsetArithmetic) {
    auto x = make<IExtraLong>(CLSID_ExtraLong);
    LONG lo = 0, hi = 0;
    struct Mul {
        LONG a;
        SHORT b;
        LONG lo, hi;
    };
    // A 64-bit value travels as two signed 32-bit halves, so a low half with its top bit set reads
    // as negative. 8000000 * 512 is 4,096,000,000, and less 2^32 that gives -198967296 with a high
    // half of 0. A product of -1 fills both halves with ones.
    for (Mul m : {Mul{8000000, 512, -198967296, 0}, Mul{-1, 1, -1, -1}, Mul{2147483647, 32767, 2147450881, 16383}}) {
        x->LongXInt(m.a, m.b, &lo, &hi);
        EXPECT_EQ(lo, m.lo);
        EXPECT_EQ(hi, m.hi);
    }
    struct Add {
        LONG add, lo, hi, rlo, rhi;
    };
    // The cases are a carry into the high half, a borrow from it, and a low half that passes
    // 2147483647 without a carry: only its sign changes, and the high half stays 0.
    for (Add a : {Add{1, -1, 0, 0, 1}, Add{-1, 0, 1, -1, 0}, Add{512, 2147483647, 0, -2147483137, 0}}) {
        LONG l = a.lo, h = a.hi;
        // l and h are input and output at once, so a half stored too early would spoil a sum that
        // still has to read it.
        x->AddLongToInt64(a.add, &l, &h, &l, &h);  // in place, as the carver does
        EXPECT_EQ(l, a.rlo);
        EXPECT_EQ(h, a.rhi);
    }
    // The offset is 1 * 2^32 + 705,032,704. The double's fraction is dropped before subtracting:
    // 5000000000.7 gives a difference of 0, where rounding would give 1.
    LONG offLo = 705032704, offHi = 1, r = 99;  // 5,000,000,000
    x->SubInt64FromDouble(5000000000.7, &offLo, &offHi, &r);
    EXPECT_EQ(r, 0);
    struct Cmp {
        double d;
        LONG result;
    };
    // The difference between the double and the offset is compared with 512: differences of 512, 0
    // and 1000 give 0, -1 and 1.
    for (Cmp c : {Cmp{5000000512.0, 0}, Cmp{5000000000.0, -1}, Cmp{5000001000.0, 1}}) {
        x->CompareDiff(c.d, &offLo, &offHi, 512, &r);
        EXPECT_EQ(r, c.result) << c.d;
    }
    double d = 0;
    LONG a = -1, b = 0;
    x->Int64ToDouble(&a, &b, &d);
    EXPECT_EQ(d, 4294967295.0);
    a = 0, b = 1;
    x->Int64ToDouble(&a, &b, &d);
    EXPECT_EQ(d, 4294967296.0);
    // Both halves are read as unsigned here, so all ones means 2^64 - 1 and not -1. A double can't
    // hold that exactly; the literal and the result both round to 2^64.
    a = -1, b = -1;
    x->Int64ToDouble(&a, &b, &d);
    EXPECT_EQ(d, 18446744073709551615.0);
}

// Converting a NaN or an out-of-range double to an integer is undefined in C++, so these values
// need handling before the conversion. With the offset at 0, the sign of the result comes from the
// double alone.
TEST(ExtraLong, DoublesOutsideTheRangeAreDefined) {
    auto x = make<IExtraLong>(CLSID_ExtraLong);
    LONG lo = 0, hi = 0, r = 7;
    x->SubInt64FromDouble(std::nan(""), &lo, &hi, &r);
    EXPECT_EQ(r, 0);  // not a number counts as 0
    x->CompareDiff(1e300, &lo, &hi, 0, &r);
    EXPECT_EQ(r, 1);  // beyond the range: its nearest end
    x->CompareDiff(-1e300, &lo, &hi, 0, &r);
    EXPECT_EQ(r, -1);
}

namespace {

ComPtr<ILargeFile> openFile(const std::string& path, bool write) {
    auto f = make<ILargeFile>(CLSID_LargeFile);
    VARIANT_BOOL ok = VARIANT_FALSE;
    EXPECT_EQ(f->OpenFile(BStr::fromUtf8(path).get(), write ? VARIANT_TRUE : VARIANT_FALSE, &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    return f;
}

// The result starts at 12345, which no test expects, so a call that leaves it unwritten can't pass
// for a count or for -1.
LONG write(ILargeFile* f, const std::vector<std::uint8_t>& buf, LONG pos, LONG count, HRESULT* hr = nullptr) {
    ByteArrayView view(buf);
    LONG result = 12345;
    HRESULT h = f->WriteData(view.variant(), pos, count, &result);
    if (hr) *hr = h;
    return result;
}

bool closeFile(ILargeFile* f) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    EXPECT_EQ(f->CloseFile(&ok), S_OK);
    return ok != 0;
}

std::vector<std::uint8_t> pattern(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    // i * 7 alone would repeat every 256 bytes; the i / 251 term shifts later rounds, so a
    // misplaced block shows up. Index 0 holds 0, but index 256 holds 1 (1792 + 1, cut to a byte).
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return v;
}

}  // namespace

TEST(LargeFile, SmallWritesReachTheFileAtClose) {
    TempDir dir;
    const auto path = (dir / "out.bin").string();
    auto f = openFile(path, true);
    const auto buf = pattern(512);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(write(f.get(), buf, 0, 512), 512);
    EXPECT_EQ(std::filesystem::file_size(path), 0u);  // still staged
    EXPECT_TRUE(closeFile(f.get()));
    auto got = readFileBytes(path);
    ASSERT_EQ(got.size(), 1536u);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(std::equal(buf.begin(), buf.end(), got.begin() + i * 512));
}

TEST(LargeFile, LargeWritesGoOutInWholeBlocks) {
    TempDir dir;
    const auto path = (dir / "big.bin").string();
    auto f = openFile(path, true);
    const auto buf = pattern(2500000);
    EXPECT_EQ(write(f.get(), buf, 0, 2500000), 2500000);
    // The return value counts all 2,500,000 bytes as accepted, yet the last 500,000 are still
    // staged. The ten bytes written next must land behind them, at offset 2,500,000.
    EXPECT_EQ(std::filesystem::file_size(path), 2000000u);
    EXPECT_EQ(write(f.get(), buf, 100, 10), 10);
    EXPECT_TRUE(closeFile(f.get()));
    auto got = readFileBytes(path);
    ASSERT_EQ(got.size(), 2500010u);
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), got.begin()));
    EXPECT_TRUE(std::equal(buf.begin() + 100, buf.begin() + 110, got.begin() + 2500000));
}

TEST(LargeFile, OpenAndCloseRules) {
    TempDir dir;
    const auto first = (dir / "a.bin").string();
    auto f = openFile(first, true);
    const auto buf = pattern(100);
    write(f.get(), buf, 0, 100);
    // 77 is neither VARIANT_TRUE nor VARIANT_FALSE, so it shows that an empty or null path returns
    // before touching the flag or the open file.
    VARIANT_BOOL untouched = 77;
    EXPECT_EQ(f->OpenFile(BStr::fromUtf8("").get(), VARIANT_TRUE, &untouched), S_OK);
    EXPECT_EQ(f->OpenFile(nullptr, VARIANT_TRUE, &untouched), S_OK);
    EXPECT_EQ(untouched, 77);
    EXPECT_EQ(std::filesystem::file_size(first), 0u);  // still open, still staged

    VARIANT_BOOL ok = VARIANT_FALSE;
    // Opening another file first closes the current one, which flushes its 100 staged bytes.
    EXPECT_EQ(f->OpenFile(BStr::fromUtf8((dir / "b.bin").string()).get(), VARIANT_TRUE, &ok), S_OK);
    EXPECT_EQ(std::filesystem::file_size(first), 100u);  // the first file was completed
    EXPECT_TRUE(closeFile(f.get()));
    EXPECT_TRUE(closeFile(f.get()));  // nothing open: true

    EXPECT_EQ(f->OpenFile(BStr::fromUtf8((dir / "missing").string()).get(), VARIANT_FALSE, &ok), E_FAIL);
    EXPECT_EQ(ok, VARIANT_FALSE);
    // On POSIX systems a directory can be opened for reading, so a successful open alone doesn't
    // prove that the path is a file.
    EXPECT_EQ(f->OpenFile(BStr::fromUtf8(dir.path().string()).get(), VARIANT_FALSE, &ok), E_FAIL);

    // Releasing the last reference completes the file.
    {
        auto g = openFile((dir / "c.bin").string(), true);
        write(g.get(), buf, 0, 60);
    }
    EXPECT_EQ(std::filesystem::file_size(dir / "c.bin"), 60u);
}

TEST(LargeFile, ReadingSequentially) {
    TempDir dir;
    const auto data = pattern(3000);
    writeFileBytes(dir / "in.bin", data);
    auto f = openFile((dir / "in.bin").string(), false);
    std::vector<std::uint8_t> buf(2048);
    ByteArrayView view{std::span<std::uint8_t>(buf)};
    LONG got = -1;
    EXPECT_EQ(f->ReadData(view.variant(), &got), S_OK);
    EXPECT_EQ(got, 2048);
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), data.begin()));
    // 3000 bytes make one full read of 2048 and a short one of 952. Callers must go by the count,
    // since a short read isn't an error and the end of the file is S_OK with 0.
    EXPECT_EQ(f->ReadData(view.variant(), &got), S_OK);
    EXPECT_EQ(got, 952);
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 952, data.begin() + 2048));
    EXPECT_EQ(f->ReadData(view.variant(), &got), S_OK);
    EXPECT_EQ(got, 0);
    // Writing to a file opened for reading is refused.
    HRESULT hr = S_OK;
    EXPECT_EQ(write(f.get(), buf, 0, 10, &hr), -1);
    EXPECT_EQ(hr, E_FAIL);
}

TEST(LargeFile, NoByteOutsideTheCallersArrayIsRead) {
    TempDir dir;
    auto f = openFile((dir / "x.bin").string(), true);
    const auto buf = pattern(100);
    struct Case {
        LONG pos, count, result;
        HRESULT hr;
    };
    // A count of zero or less is handed back with S_OK and writes nothing. Otherwise position plus
    // count may reach the array's size but not pass it: 90 + 10 fits in 100, 95 + 10 doesn't. With
    // position 2147483647, adding 1 would overflow a LONG.
    for (Case c : {Case{0, 0, 0, S_OK}, Case{0, -5, -5, S_OK}, Case{-1, 10, -1, E_INVALIDARG},
                   Case{95, 10, -1, E_INVALIDARG}, Case{0, 101, -1, E_INVALIDARG},
                   Case{2147483647, 1, -1, E_INVALIDARG}, Case{90, 10, 10, S_OK}}) {
        HRESULT hr = S_OK;
        EXPECT_EQ(write(f.get(), buf, c.pos, c.count, &hr), c.result) << c.pos << "+" << c.count;
        EXPECT_EQ(hr, c.hr) << c.pos << "+" << c.count;
    }
    sigcat::Variant notBytes;
    LONG result = 0;
    EXPECT_EQ(f->WriteData(notBytes.get(), 0, 1, &result), E_INVALIDARG);
    EXPECT_TRUE(closeFile(f.get()));
    // Only the 90 + 10 case stored anything, so the refused writes left no partial data behind.
    EXPECT_EQ(std::filesystem::file_size(dir / "x.bin"), 10u);

    auto idle = make<ILargeFile>(CLSID_LargeFile);
    HRESULT hr = S_OK;
    EXPECT_EQ(write(idle.get(), buf, 0, 10, &hr), -1);  // no file open
    EXPECT_EQ(hr, E_FAIL);
    std::vector<std::uint8_t> in(10);
    ByteArrayView view{std::span<std::uint8_t>(in)};
    LONG got = 5;
    // Without an open file, reading looks like the end of a file, S_OK with 0, whereas writing
    // fails.
    EXPECT_EQ(idle->ReadData(view.variant(), &got), S_OK);
    EXPECT_EQ(got, 0);
}

// A full disk must not pass for a saved file: the final flush failing makes
// CloseFile report false, and a failing block write makes WriteData -1.
TEST(LargeFile, FailedWritesAreReported) {
    // On Linux this device opens normally but fails each write with "no space left", which
    // imitates a full disk.
    if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "/dev/full is not available";
    auto f = openFile("/dev/full", true);
    const auto buf = pattern(1500000);
    // A small write is only staged, so it succeeds even here; the failure can't appear until the
    // flush in CloseFile.
    EXPECT_EQ(write(f.get(), buf, 0, 100), 100);
    EXPECT_FALSE(closeFile(f.get()));

    auto g = openFile("/dev/full", true);
    // This write is large enough to send a block out at once, so the error comes back from
    // WriteData itself.
    EXPECT_EQ(write(g.get(), buf, 0, 1500000), -1);
    EXPECT_EQ(write(g.get(), buf, 0, 10), 10);  // stays open with an empty buffer
    EXPECT_FALSE(closeFile(g.get()));
}

TEST(LargeFile, FileSizeOfLargeAndMissingFiles) {
    TempDir dir;
    auto f = make<ILargeFile>(CLSID_LargeFile);
    double size = -1;
    EXPECT_EQ(f->FileSize(BStr::fromUtf8((dir / "missing").string()).get(), &size), S_OK);
    EXPECT_EQ(size, 0.0);
    const auto big = (dir / "sparse.bin").string();
    const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // ftruncate sets the length without storing data, so the file costs almost no disk space. Its
    // 5 * 2^30 bytes exceed 32 bits, and a double still holds that size exactly.
    const bool sized = ::ftruncate(fd, 5368709120LL) == 0;
    ::close(fd);
    if (!sized) GTEST_SKIP() << "the file system refuses a 5 GB sparse file";
    EXPECT_EQ(f->FileSize(BStr::fromUtf8(big).get(), &size), S_OK);
    EXPECT_EQ(size, 5368709120.0);
}
