// Device handles: what a read or write returns at the edges of a drive, and
// what the fault-injecting wrapper does to them.

#include "camrescue/device/Device.h"

#include "support/TestSupport.h"

#include <cerrno>
#include <numeric>

using namespace camrescue;
using namespace camrescue::test;

namespace {

// The values wrap after 255, so the byte at offset i is i modulo 256 and a read can be checked
// from its offset.
std::vector<std::uint8_t> pattern(std::size_t n) {
    std::vector<std::uint8_t> b(n);
    std::iota(b.begin(), b.end(), std::uint8_t{0});
    return b;
}

}  // namespace

TEST(Device, ReadsAndWritesAtTheEdgesOfAFileRange) {
    TempDir tmp;
    // The file goes on past the end of the range at 5120, so a read that stops there was stopped
    // by the range and not by the end of the file.
    writeFileBytes(tmp / "card.img", pattern(8192));
    struct Case {
        const char* what;
        std::uint64_t offset;
        std::size_t length;
        std::size_t bytes;
        int error;
    } cases[] = {
        {"inside the range", 512, 1024, 1024, 0},
        {"across the range's end: what is there", 3584, 1024, 512, 0},
        {"at the end: nothing, no error", 4096, 512, 0, 0},
        {"far past the end (64-bit)", 1ull << 40, 512, 0, 0},
    };
    int error = -1;
    // The drive is bytes 1024..5119 of the file: a partition.
    auto dev = FileDevice::open((tmp / "card.img").string(), 1024, 4096, false, error);
    ASSERT_TRUE(dev) << error;
    EXPECT_EQ(dev->size(), 4096u);
    EXPECT_EQ(dev->sectorCount(), 8u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Filled with 0xEE, so a first byte that was never read does not pass for file data.
        std::vector<std::uint8_t> buf(c.length, 0xEE);
        const IoResult r = dev->readAt(c.offset, buf);
        EXPECT_EQ(r.bytes, c.bytes);
        EXPECT_EQ(r.error, c.error);
        // Offsets count from the start of the range. A read at 3584 starts at byte 4608 of the
        // file and finds 4096 - 3584 = 512 bytes.
        if (c.bytes) EXPECT_EQ(buf[0], static_cast<std::uint8_t>((1024 + c.offset) & 0xFF));
    }
    const std::vector<std::uint8_t> data(16, 7);
    EXPECT_EQ(dev->writeAt(0, data).error, EACCES) << "a handle opened for reading never writes";

    // The extra flag separates a path that could not be opened from one that opened but was turned
    // down as a drive.
    int missing = 0;
    bool opened = true;
    EXPECT_FALSE(FileDevice::open((tmp / "none.img").string(), 0, std::nullopt, false, missing, &opened));
    EXPECT_EQ(missing, ENOENT);
    EXPECT_FALSE(opened);
    EXPECT_FALSE(FileDevice::open(tmp.path().string(), 0, std::nullopt, false, missing, &opened));
    EXPECT_EQ(missing, ENOTBLK) << "a folder opens but is no drive";
    EXPECT_TRUE(opened);
}

TEST(Device, FaultsFailTheirSectorsAndAPulledReaderFailsEverything) {
    int accesses = 0;
    FaultPlan plan;
    // First and last sector, both included: sectors 4 and 5 fail for reading, and only sector 1
    // for writing.
    plan.badReads = {{4, 5}};
    plan.badWrites = {{1, 1}};
    // Called once for each access, and a false result means that the reader is gone. The accesses
    // that fail with EIO count too: the five calls from readSectors(3, 1) to the write at 1024 use
    // up the allowance.
    plan.access = [&] { return ++accesses <= 5; };
    FaultInjectingDevice dev(std::make_unique<MemoryDevice>(pattern(4096), 512, true), plan);
    std::vector<std::uint8_t> sector(512), two(1024);
    EXPECT_EQ(dev.readSectors(3, 1, sector).bytes, 512u);
    EXPECT_EQ(dev.readSectors(3, 2, two).error, EIO) << "touches sector 4";
    // Two bytes from offset 3071: the last of sector 5 and the first of sector 6. A single bad
    // byte fails the whole read.
    EXPECT_EQ(dev.readAt(6 * 512 - 1, std::span(sector).first(2)).error, EIO) << "one byte of sector 5";
    EXPECT_EQ(dev.writeAt(512, sector).error, EIO);
    // Offset 1024 is sector 2, just past the bad one, so the write goes through.
    EXPECT_EQ(dev.writeAt(1024, sector).bytes, 512u);
    EXPECT_EQ(dev.readSectors(0, 1, sector).error, ENODEV) << "the sixth access: the reader is gone";
    EXPECT_EQ(dev.writeAt(0, sector).error, ENODEV);
}
