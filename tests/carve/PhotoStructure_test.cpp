// The picture and raw structure readers: from a file's first byte, with
// whatever the drive holds after the file (old data, zeros, the start of the
// next file), each returns the file's exact length, or nothing when the
// structure is broken or does not fit in the drive.

#include "camrescue/carve/Families.h"
#include "camrescue/carve/StructureReader.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

using camrescue::carve::Extent;
using camrescue::carve::MeasureFile;
using camrescue::carve::MemoryByteSource;
using camrescue::test::readFileBytes;
using camrescue::test::testDataDir;

namespace {

using Bytes = std::vector<std::uint8_t>;

std::optional<Extent> measure(const std::string& type, const Bytes& bytes) {
    MemoryByteSource src(bytes);
    return MeasureFile(type, src);
}

std::optional<std::uint64_t> lengthOf(const std::string& type, const Bytes& bytes) {
    const std::optional<Extent> e = measure(type, bytes);
    return e ? std::optional<std::uint64_t>(e->length) : std::nullopt;
}

Bytes randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    return b;
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes fileBytes(const std::string& relative) { return readFileBytes(testDataDir() / relative); }

// What a drive may hold after a file.
enum class After { Zeros, OldData, EndJunk, NextJpeg };
const After kAfter[] = {After::Zeros, After::OldData, After::EndJunk, After::NextJpeg};

const char* nameOf(After a) {
    switch (a) {
        case After::Zeros: return "zeros";
        case After::OldData: return "old data";
        case After::EndJunk: return "FF D9 FF junk";
        case After::NextJpeg: return "another JPEG";
    }
    return "";
}

Bytes followedBy(const Bytes& file, After a) {
    switch (a) {
        case After::Zeros: return file + Bytes(100000, 0);
        case After::OldData: return file + randomBytes(100000, 1);
        case After::EndJunk: return file + Bytes{0xFF, 0xD9, 0xFF, 0xE1, 0x00, 0x10} + randomBytes(100000, 2);
        case After::NextJpeg: return file + fileBytes("jpeg/Canon_PowerShot_G2__IMG_0308.JPG");
    }
    return file;
}

// ---- JPEG: real camera files ------------------------------------------------------------------

struct RealFile {
    const char* path;
    const char* type;
    std::uint64_t length;
    // Fill bytes (FF) the camera wrote after the FF D9: the file's when what
    // follows them is not the start of another JPEG structure.
    std::uint64_t fill = 0;
};

// The length is the file's size except where the camera wrote a byte after
// the picture's end that no structure accounts for: a reader cannot tell it
// from whatever the drive holds there, so it ends at the FF D9.
const RealFile kRealJpegs[] = {
    {"jpeg/Canon_EOS5D-MIII___K6A7946.JPG", "JPG", 98638},
    {"jpeg/Canon_EOS_RP___MG_0635.JPG", "JPG", 846836},  // MPF: a second picture after the first
    {"jpeg/Canon_PowerShot_G2__IMG_0308.JPG", "JPG", 49987},
    {"jpeg/Canon_Rebel_XT_350D___MG_9381.JPG", "JPG", 541735},
    {"jpeg/Epson_PhotoPC_3100Z__EPSN0001.JPG", "JPG", 76780},
    {"jpeg/GoPro_Hero7Black__GOPR8511.JPG", "JPG", 3235281},  // MPF as well
    {"jpeg/HP_C200__DSC00001.JPG", "JPG", 83745},
    {"jpeg/HP_Photosmart_M627__HPIM3418.JPG", "JPG", 1180911, 1},  // one FF byte after its FF D9
    {"jpeg/Kodak_DC210__DCP15614.JPG", "JPG", 68797},
    {"jpeg/Kodak_DC280__DCP_4385.JPG", "JPG", 38888},
    {"jpeg/Nikon_CoolPix_995__DSCN1325.JPG", "JPG", 368490},
    {"jpeg/Nikon_D3100__DSC_0008.JPG", "JPG", 716062},  // preview in APP1: its FF D9 is not the end
    {"jpeg/Nikon_D90__DSC_0003.JPG", "JPG", 674877},
    {"jpeg/Olympus_C-3000__PA250003.JPG", "JPG", 261808},
    {"jpeg/Pentax_ist_DL__IMGP6668.JPG", "JPG", 169185},
    {"jpeg/Polaroid_PDC_640M__POL_0136.JPG", "JPG", 20562},  // FF fill bytes between segments
    {"jpeg/Sony_DSC-P5__DSC00002.JPG", "JPG", 156300},
    // The camera fills its files with zeros to a multiple of 32 KiB after the
    // FF D9 (four of its files in the source corpus are all such multiples).
    {"jpeg/Sony_SLT-A57___DSC8833.JPG", "JPG", 589824},
    {"jpeg/exiforg__fujifilm-dx10.jpg", "JPG", 133074},
    {"jpeg/exiforg__nikon-e950.jpg", "JPG", 164151},
    {"jpeg/exiforg__ricoh-rdc5300.jpg", "JPG", 87626},
    {"jpeg/exiforg__sanyo-vpcsx550.jpg", "JPG", 102448},
    {"raw/Canon_PowerShot_G2__CRW_0305.THM", "THM", 5625},  // one zero byte after its FF D9
    {"video/Canon_PowerShot_S40__MVI_0121.THM", "THM", 7747},
};

TEST(JpegStructure, RealFilesMeasureExactlyWhateverFollows) {
    CAMRESCUE_REQUIRE_TESTDATA();
    for (const RealFile& f : kRealJpegs) {
        const Bytes file = fileBytes(f.path);
        ASSERT_FALSE(file.empty()) << f.path;
        for (After a : kAfter) {
            const bool fillKept = a == After::Zeros || a == After::OldData;
            EXPECT_EQ(lengthOf(f.type, followedBy(file, a)), f.length + (fillKept ? f.fill : 0))
                << f.path << " + " << nameOf(a);
        }
    }
}

// The drive as the scan lends it to a reader: two chunks in memory, apart
// (the one being scanned and the next), the rest only through reads.
class TwoChunkSource final : public camrescue::carve::ByteSource {
public:
    TwoChunkSource(const Bytes& bytes, std::size_t split, std::size_t secondEnd)
        : bytes_(bytes), split_(split), second_(bytes.begin() + static_cast<std::ptrdiff_t>(split),
                                                bytes.begin() + static_cast<std::ptrdiff_t>(secondEnd)) {}
    std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
        ++reads;
        if (offset >= bytes_.size()) return 0;
        const std::size_t n = std::min<std::size_t>(out.size(), bytes_.size() - offset);
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), n, out.begin());
        return n;
    }
    std::uint64_t size() const override { return bytes_.size(); }
    std::span<const std::uint8_t> view(std::uint64_t offset, std::size_t n) override {
        if (offset < split_) return std::span<const std::uint8_t>(bytes_).subspan(offset, std::min<std::size_t>(n, split_ - offset));
        const std::size_t at = offset - split_;
        if (at >= second_.size()) return {};
        return std::span<const std::uint8_t>(second_).subspan(at, std::min(n, second_.size() - at));
    }
    int reads = 0;

private:
    const Bytes& bytes_;
    std::size_t split_;
    Bytes second_;
};

TEST(JpegStructure, ReadersTakeTheScansChunksFromMemoryAcrossTheirBoundary) {
    CAMRESCUE_REQUIRE_TESTDATA();
    const Bytes jpeg = fileBytes("jpeg/Nikon_D90__DSC_0003.JPG") + randomBytes(70000, 5);
    const Bytes crw = fileBytes("raw/Canon_PowerShot_G2__CRW_0305.CRW") + randomBytes(70000, 6);
    const struct {
        const char* type;
        const Bytes& bytes;
        std::uint64_t length;
    } files[] = {{"JPG", jpeg, 674877}, {"CRW", crw, crw.size() - 70000}};
    for (const auto& f : files) {
        for (std::size_t split : {std::size_t{4096}, std::size_t{262143}, std::size_t{262151}, std::size_t{600001}}) {
            SCOPED_TRACE(std::string(f.type) + " split at " + std::to_string(split));
            // Both chunks held: the reader measures without reading the drive.
            TwoChunkSource both(f.bytes, std::min(split, f.bytes.size()), f.bytes.size());
            const std::optional<Extent> e = MeasureFile(f.type, both);
            ASSERT_TRUE(e.has_value());
            EXPECT_EQ(e->length, f.length);
            if (std::string(f.type) == "JPG") {
                EXPECT_EQ(both.reads, 0);
            }
            // Only part of the second chunk held: the rest is read, the length is the same.
            TwoChunkSource part(f.bytes, std::min(split, f.bytes.size()), std::min(split + 5000, f.bytes.size()));
            const std::optional<Extent> p = MeasureFile(f.type, part);
            ASSERT_TRUE(p.has_value());
            EXPECT_EQ(p->length, f.length);
        }
    }
}

TEST(JpegStructure, FillIsTakenOnlyWhereTheCameraWritesIt) {
    CAMRESCUE_REQUIRE_TESTDATA();
    // The Sony picture cut at its FF D9: zeros up to the next 32 KiB are its
    // fill; old data there means the file ended at the FF D9.
    const Bytes sony = fileBytes("jpeg/Sony_SLT-A57___DSC8833.JPG");
    const Bytes picture(sony.begin(), sony.begin() + 573067);
    EXPECT_EQ(lengthOf("JPG", picture + Bytes(40000, 0)), 589824u);
    EXPECT_EQ(lengthOf("JPG", picture + Bytes(1000, 0) + randomBytes(40000, 3)), 573067u);
    // A camera that does not fill (no multi-picture index) keeps ending at FF D9.
    EXPECT_EQ(lengthOf("JPG", fileBytes("jpeg/Sony_DSC-P5__DSC00002.JPG") + Bytes(40000, 0)), 156300u);
    // FF fill: the HP camera's one byte is the file's; a long run of FF
    // before old data (here a TIFF directory) is not.
    const Bytes hp = fileBytes("jpeg/HP_Photosmart_M627__HPIM3418.JPG");
    const Bytes hpPicture(hp.begin(), hp.end() - 1);
    const Bytes oldDirectory = {0x07, 0x00, 0x03, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x00};
    EXPECT_EQ(lengthOf("JPG", hpPicture + Bytes(1, 0xFF) + oldDirectory), 1180912u);
    EXPECT_EQ(lengthOf("JPG", hpPicture + Bytes(200, 0xFF) + oldDirectory), 1180911u);
}

TEST(JpegStructure, MavicaPicturesStartingWithTheirTablesAreCutOutWhole) {
    CAMRESCUE_REQUIRE_TESTDATA();
    // The MVC-FD5 floppy: six contiguous pictures starting FF D8 FF DB, at
    // these offsets, with the sizes The Sleuth Kit lists; the rest of the disk
    // (thumbnails, other pictures, free space) follows each.
    const Bytes disk = fileBytes("fat/real_camera/sony_mavica_mvc-fd5.img");
    ASSERT_EQ(disk.size(), 1474560u);
    const std::pair<std::size_t, std::uint64_t> pictures[] = {
        {16896, 19128}, {36352, 35817}, {72192, 29254}, {101888, 14460}, {116736, 14534}, {131584, 14170}};
    for (const auto& [offset, size] : pictures) {
        const Bytes rest(disk.begin() + static_cast<std::ptrdiff_t>(offset), disk.end());
        ASSERT_EQ(rest[3], 0xDB);
        EXPECT_EQ(lengthOf("JPG", rest), size) << "picture at " << offset;
    }
}

TEST(JpegStructure, TruncatedRealFileIsNotMeasured) {
    CAMRESCUE_REQUIRE_TESTDATA();
    const Bytes file = fileBytes("jpeg/Nikon_D90__DSC_0003.JPG");
    for (std::size_t cut : {std::size_t{1000}, std::size_t{37995}, std::size_t{400000}, file.size() - 1}) {
        const Bytes head(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_EQ(lengthOf("JPG", head), std::nullopt) << "cut at " << cut;
    }
}

// ---- JPEG: built structures -------------------------------------------------------------------

class JpegBuilder {
public:
    JpegBuilder() : b_{0xFF, 0xD8} {}
    JpegBuilder& segment(std::uint8_t marker, const Bytes& payload) {
        const std::size_t len = payload.size() + 2;
        b_.insert(b_.end(), {0xFF, marker, static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len)});
        b_.insert(b_.end(), payload.begin(), payload.end());
        return *this;
    }
    JpegBuilder& tables() { return segment(0xDB, Bytes(65, 1)).segment(0xC4, Bytes(30, 2)); }
    JpegBuilder& frame(std::uint8_t sof = 0xC0) { return segment(sof, Bytes(15, 3)); }
    // A scan header and entropy-coded data: FF only as FF 00, with restart markers.
    JpegBuilder& scan(std::size_t n, unsigned seed) {
        segment(0xDA, Bytes(10, 4));
        std::mt19937 rng(seed);
        for (std::size_t i = 0; i < n; ++i) {
            const auto v = static_cast<std::uint8_t>(rng());
            b_.push_back(v);
            if (v == 0xFF) b_.push_back(0x00);
            if (i % 1000 == 999) b_.insert(b_.end(), {0xFF, static_cast<std::uint8_t>(0xD0 + (i / 1000) % 8)});
        }
        return *this;
    }
    JpegBuilder& raw(const Bytes& bytes) {
        b_.insert(b_.end(), bytes.begin(), bytes.end());
        return *this;
    }
    JpegBuilder& end() { return raw({0xFF, 0xD9}); }
    const Bytes& bytes() const { return b_; }
    std::size_t size() const { return b_.size(); }

private:
    Bytes b_;
};

Bytes baselineJpeg(unsigned seed = 1) { return JpegBuilder().tables().frame().scan(5000, seed).end().bytes(); }

// An APP2 multi-picture index listing the primary picture and one more at
// `offset` (from the index's TIFF header) of `size` bytes.
Bytes mpfPayload(bool bigEndian, std::uint32_t offset, std::uint32_t size) {
    Bytes p{'M', 'P', 'F', 0};
    auto u16 = [&](std::uint16_t v) {
        if (bigEndian) p.insert(p.end(), {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
        else p.insert(p.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
    };
    auto u32 = [&](std::uint32_t v) {
        if (bigEndian) { u16(static_cast<std::uint16_t>(v >> 16)); u16(static_cast<std::uint16_t>(v)); }
        else { u16(static_cast<std::uint16_t>(v)); u16(static_cast<std::uint16_t>(v >> 16)); }
    };
    p = p + (bigEndian ? Bytes{'M', 'M', 0, 42} : Bytes{'I', 'I', 42, 0});
    u32(8);  // the index directory right after the header
    u16(2);
    u16(0xB001); u16(4); u32(1); u32(2);       // number of pictures
    u16(0xB002); u16(7); u32(32); u32(8 + 2 + 24 + 4);  // the picture list after the directory
    u32(0);
    u32(0x20030000); u32(0); u32(0); u32(0);    // primary: offset 0
    u32(0x00010002); u32(size); u32(offset); u32(0);
    return p;
}

// A primary picture with an index, then `gap` bytes, then a second picture.
// Returns the bytes and the whole file's length.
std::pair<Bytes, std::uint64_t> multiPicture(bool bigEndian, std::size_t gap, bool secondThere) {
    const Bytes second = baselineJpeg(7);
    // Index: SOI (2) + FF E2 + length (4) + "MPF\0" (4): its TIFF header is at 10.
    auto primaryListing = [&](std::uint32_t offset, std::uint32_t size) {
        JpegBuilder b;
        return b.segment(0xE2, mpfPayload(bigEndian, offset, size)).tables().frame().scan(3000, 5).end().bytes();
    };
    const std::uint32_t secondAt = static_cast<std::uint32_t>(primaryListing(0, 0).size() + gap);
    const Bytes primary = primaryListing(secondAt - 10, static_cast<std::uint32_t>(second.size()));
    Bytes file = primary + Bytes(gap, 0) + (secondThere ? second : randomBytes(second.size(), 9));
    return {file, secondThere ? file.size() : primary.size()};
}

TEST(JpegStructure, BuiltStructuresMeasureToTheirLastPicture) {
    // Thumbnail inside APP1 whose FF D9 comes first.
    JpegBuilder thumb;
    thumb.segment(0xE1, Bytes{'E', 'x', 'i', 'f', 0, 0} + baselineJpeg(3)).tables().frame().scan(4000, 4).end();
    // Progressive: several scans with tables between them, fill bytes before markers.
    JpegBuilder progressive;
    progressive.tables().frame(0xC2).scan(2000, 1).segment(0xC4, Bytes(20, 5)).scan(2000, 2)
        .raw({0xFF, 0xFF, 0xFF}).segment(0xC4, Bytes(20, 6)).scan(2000, 3).raw({0xFF, 0xFF}).end();
    // The old Mavica start: tables straight after FF D8, no application segment.
    JpegBuilder mavica;
    mavica.segment(0xDB, Bytes(65, 1)).frame().segment(0xC4, Bytes(30, 2)).scan(3000, 8).end();
    const auto [mpfLittle, mpfLittleLength] = multiPicture(false, 300, true);
    const auto [mpfBig, mpfBigLength] = multiPicture(true, 0, true);
    const auto [mpfGone, mpfGoneLength] = multiPicture(false, 512, false);

    const struct {
        const char* name;
        Bytes file;
        std::uint64_t length;
    } cases[] = {
        {"embedded thumbnail", thumb.bytes(), thumb.size()},
        {"progressive scans", progressive.bytes(), progressive.size()},
        {"tables first", mavica.bytes(), mavica.size()},
        {"multi-picture, Intel order, gap", mpfLittle, mpfLittleLength},
        {"multi-picture, Motorola order", mpfBig, mpfBigLength},
        {"multi-picture, second overwritten", mpfGone, mpfGoneLength},
    };
    for (const auto& c : cases)
        for (After a : kAfter) {
            if (a == After::NextJpeg) continue;  // needs the test data; the others show the same
            EXPECT_EQ(lengthOf("JPG", followedBy(c.file, a)), c.length) << c.name << " + " << nameOf(a);
        }
}

TEST(JpegStructure, BrokenStructuresAreNotMeasured) {
    const Bytes good = baselineJpeg();
    const std::size_t dht = 2 + 4 + 65;  // after FF D8 and the quantisation table segment
    auto with = [](Bytes b, std::size_t at, std::initializer_list<std::uint8_t> bytes) {
        std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
        return b;
    };
    const Bytes zeros(1000, 0);  // what follows cannot repair a broken structure
    const struct {
        const char* name;
        Bytes drive;
    } cases[] = {
        {"segment length below 2", with(good, 4, {0x00, 0x01}) + zeros},
        {"segment length one short", with(good, 4, {0x00, 0x42}) + zeros},
        {"reserved marker", with(good, dht, {0xFF, 0x02}) + zeros},
        {"stuffing where a marker must be", with(good, dht, {0xFF, 0x00}) + zeros},
        {"second start of image", with(good, dht, {0xFF, 0xD8}) + zeros},
        {"end before any scan", JpegBuilder().tables().frame().end().bytes() + zeros},
        {"scan without a frame", JpegBuilder().tables().scan(100, 1).end().bytes() + zeros},
        {"unknown marker after the scan", Bytes(good.begin(), good.end() - 2) + Bytes{0xFF, 0x4F} + zeros},
        {"segment running past the drive", Bytes(good.begin(), good.begin() + 50)},
        {"entropy data running past the drive", Bytes(good.begin(), good.end() - 2)},
        {"drive of FF bytes after the header", Bytes{0xFF, 0xD8} + Bytes(200000, 0xFF)},
    };
    ASSERT_EQ(lengthOf("JPG", good), good.size());
    ASSERT_EQ(good[dht + 1], 0xC4);
    for (const auto& c : cases) EXPECT_EQ(lengthOf("JPG", c.drive), std::nullopt) << c.name;
}

// ---- TIFF and TIFF-based raws -----------------------------------------------------------------

// Writes TIFF fields at fixed places, either byte order.
class TiffWriter {
public:
    struct Field {
        std::uint16_t tag, type;
        std::uint32_t count, value;
    };
    TiffWriter(bool bigEndian, std::uint32_t firstDirectory, const char* magic = nullptr) : big_(bigEndian) {
        if (magic) {
            put(0, Bytes(magic, magic + 4));
        } else {
            put(0, big_ ? Bytes{'M', 'M'} : Bytes{'I', 'I'});
            u16(2, 42);
        }
        u32(4, firstDirectory);
    }
    TiffWriter& u16(std::size_t at, std::uint16_t v) {
        const std::uint8_t hi = std::uint8_t(v >> 8), lo = std::uint8_t(v);
        return put(at, big_ ? Bytes{hi, lo} : Bytes{lo, hi});
    }
    TiffWriter& u32(std::size_t at, std::uint32_t v) {
        return big_ ? u16(at, std::uint16_t(v >> 16)).u16(at + 2, std::uint16_t(v))
                    : u16(at, std::uint16_t(v)).u16(at + 2, std::uint16_t(v >> 16));
    }
    TiffWriter& put(std::size_t at, const Bytes& bytes) {
        if (b_.size() < at + bytes.size()) b_.resize(at + bytes.size(), 0);
        std::copy(bytes.begin(), bytes.end(), b_.begin() + static_cast<std::ptrdiff_t>(at));
        return *this;
    }
    TiffWriter& fill(std::size_t at, std::size_t n, std::uint8_t v = 0x5A) { return put(at, Bytes(n, v)); }
    TiffWriter& directory(std::size_t at, const std::vector<Field>& fields, std::uint32_t next = 0) {
        u16(at, static_cast<std::uint16_t>(fields.size()));
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const Field& f = fields[i];
            const std::size_t e = at + 2 + 12 * i;
            u16(e, f.tag).u16(e + 2, f.type).u32(e + 4, f.count);
            if (f.type == 3 && f.count == 1) u16(e + 8, static_cast<std::uint16_t>(f.value)).u16(e + 10, 0);
            else u32(e + 8, f.value);
        }
        return u32(at + 2 + 12 * fields.size(), next);
    }
    const Bytes& bytes() const { return b_; }

private:
    bool big_;
    Bytes b_;
};

using F = TiffWriter::Field;
constexpr std::uint16_t kShort = 3, kLong = 4, kAscii = 2;

struct TiffCase {
    const char* name;
    Bytes file;
    std::uint64_t length;
    const char* extension;
};

std::vector<TiffCase> tiffLayouts() {
    std::vector<TiffCase> cases;
    // IFD0 at 8 (1 entry... n entries: 2 + 12n + 4 bytes), image data after it.
    cases.push_back({"strip after the directory",
                     TiffWriter(false, 8)
                         .directory(8, {{0x100, kShort, 1, 64}, {0x111, kLong, 1, 100}, {0x117, kLong, 1, 4000}})
                         .fill(100, 4000).bytes(),
                     4100, ""});
    cases.push_back({"directory after the strip",
                     TiffWriter(false, 4008)
                         .fill(8, 4000)
                         .directory(4008, {{0x111, kLong, 1, 8}, {0x117, kLong, 1, 4000}, {0x10F, kAscii, 6, 4050}})
                         .put(4050, {'C', 'a', 'n', 'o', 'n', 0}).bytes(),
                     4056, ""});
    cases.push_back({"SubIFD furthest, big-endian, strips as arrays",
                     TiffWriter(true, 8)
                         .directory(8, {{0x111, kLong, 2, 200},
                                        {0x117, kShort, 2, 0x01000200},  // 256 and 512, in line
                                        {0x14A, kLong, 1, 3000}})
                         .u32(200, 300).u32(204, 600)  // strips at 300 (256 bytes) and 600 (512 bytes)
                         .fill(300, 256).fill(600, 512)
                         .directory(3000, {{0x111, kLong, 1, 3100}, {0x117, kLong, 1, 20000}})
                         .fill(3100, 20000).bytes(),
                     23100, ""});
    cases.push_back({"JPEG in the second directory of the chain",
                     TiffWriter(false, 8)
                         .directory(8, {{0x111, kLong, 1, 64}, {0x117, kLong, 1, 100}}, 200)
                         .fill(64, 100)
                         .directory(200, {{0x201, kLong, 1, 300}, {0x202, kLong, 1, 5000}})
                         .put(300, {0xFF, 0xD8}).fill(302, 4998).bytes(),
                     5300, ""});
    cases.push_back({"tiles and an Exif directory",
                     TiffWriter(false, 8)
                         .directory(8, {{0x144, kLong, 2, 100}, {0x145, kLong, 2, 108}, {0x8769, kLong, 1, 2000}})
                         .u32(100, 200).u32(104, 700).u32(108, 500).u32(112, 500)
                         .fill(200, 1000)
                         .directory(2000, {{0x927C, 7, 900, 2100}})  // a maker note as a block of bytes
                         .fill(2100, 900).bytes(),
                     3000, ""});
    const std::vector<F> cfa = {{0x106, kShort, 1, 32803}, {0x111, kLong, 1, 300}, {0x117, kLong, 1, 1000}};
    auto named = [&](const char* make, const char* model, std::vector<F> extra) {
        std::vector<F> fields = cfa;
        fields.push_back({0x10F, kAscii, 32, 150});
        fields.push_back({0x110, kAscii, 32, 200});
        fields.insert(fields.end(), extra.begin(), extra.end());
        TiffWriter w(false, 8);
        w.directory(8, fields).fill(150, 100, 0).fill(300, 1000);
        w.put(150, Bytes(make, make + std::strlen(make))).put(200, Bytes(model, model + std::strlen(model)));
        return w.bytes();
    };
    cases.push_back({"Nikon raw", named("NIKON CORPORATION", "NIKON D90", {}), 1300, "NEF"});
    cases.push_back({"Nikon compact raw", named("NIKON", "COOLPIX P7000", {}), 1300, "NRW"});
    cases.push_back({"Sony raw", named("SONY", "DSLR-A700", {}), 1300, "ARW"});
    cases.push_back({"Pentax raw", named("PENTAX Corporation", "PENTAX K10D", {}), 1300, "PEF"});
    cases.push_back({"Kodak professional raw", named("Kodak", "DCS Pro 14N", {}), 1300, "DCR"});
    cases.push_back({"DNG", named("Canon", "Canon EOS 350D", {{0xC612, 1, 4, 0x00000101}}), 1300, "DNG"});
    {
        TiffWriter w(false, 8);
        w.directory(8, {{0x106, kShort, 1, 2}, {0x10F, kAscii, 6, 100}, {0x111, kLong, 1, 200}, {0x117, kLong, 1, 300}})
            .put(100, {'N', 'I', 'K', 'O', 'N', 0}).fill(200, 300);
        cases.push_back({"Nikon RGB picture stays a TIFF", w.bytes(), 500, ""});
    }
    cases.push_back({"Olympus start",
                     TiffWriter(false, 8, "IIRO")
                         .directory(8, {{0x111, kLong, 1, 64}, {0x117, kLong, 1, 700}})
                         .fill(64, 700).bytes(),
                     764, "ORF"});
    // Olympus: the preview sits in the maker note's camera settings, at an
    // offset from the maker note's start, after the raw data.
    auto olympus = [](std::uint32_t previewLength) {
        TiffWriter w(false, 8, "IIRO");
        w.directory(8, {{0x111, kLong, 1, 100}, {0x117, kLong, 1, 1000}, {0x8769, kLong, 1, 1200}}).fill(100, 1000);
        w.directory(1200, {{0x927C, 7, 200, 1300}});
        w.put(1300, {'O', 'L', 'Y', 'M', 'P', 'U', 'S', 0, 'I', 'I', 3, 0});
        w.directory(1312, {{0x2020, 13, 1, 100}});
        w.directory(1400, {{0x101, kLong, 1, 900}, {0x102, kLong, 1, previewLength}}).fill(1430, 70, 0);
        return w.fill(2200, 3000).bytes();
    };
    cases.push_back({"Olympus preview in the maker note", olympus(3000), 5200, "ORF"});
    cases.push_back({"Olympus maker note naming bytes beyond the drive", olympus(1u << 30), 1500, "ORF"});
    cases.push_back({"Panasonic start: raw data at its own offset",
                     TiffWriter(false, 24, "IIU\0")
                         .directory(24, {{0x111, kLong, 1, 400}, {0x117, kLong, 1, 6000}, {0x118, kLong, 1, 400}})
                         .fill(400, 6000).bytes(),
                     6400, "RW2"});
    return cases;
}

TEST(TiffStructure, LayoutsMeasureToTheirFurthestByte) {
    for (const TiffCase& c : tiffLayouts()) {
        for (const Bytes& after : {Bytes(5000, 0), randomBytes(5000, 11)}) {
            const std::optional<Extent> e = measure("TIF", c.file + after);
            ASSERT_TRUE(e) << c.name;
            EXPECT_EQ(e->length, c.length) << c.name;
            EXPECT_EQ(e->extension, c.extension) << c.name;
        }
    }
}

TEST(TiffStructure, BrokenOrHostileDirectoriesAreNotMeasured) {
    // IFD0 at 8 with these fields, 400 bytes of data at 100.
    auto oneDirectory = [](const std::vector<F>& fields, std::uint32_t next = 0) {
        return TiffWriter(false, 8).directory(8, fields, next).fill(100, 400);
    };
    const std::vector<F> strip = {{0x111, kLong, 1, 100}, {0x117, kLong, 1, 400}};
    std::vector<F> farValue = strip;
    farValue.push_back({0x10F, kAscii, 100, 0x7FFFFFF0});
    const struct {
        const char* name;
        Bytes file;
    } cases[] = {
        {"directory pointing at itself", oneDirectory(strip, 8).bytes()},
        {"chain looping back", oneDirectory(strip, 600).directory(600, strip, 8).bytes()},
        {"strip beyond the drive", oneDirectory({{0x111, kLong, 1, 100}, {0x117, kLong, 1, 1u << 30}}).bytes()},
        {"value beyond the drive", oneDirectory(farValue).bytes()},
        {"next directory beyond the drive", oneDirectory(strip, 0x40000000).bytes()},
        {"strip arrays of different lengths",
         oneDirectory({{0x111, kLong, 2, 100}, {0x117, kLong, 1, 50}}).u32(100, 200).u32(104, 300).bytes()},
        {"first directory inside the header", TiffWriter(false, 4).bytes() + Bytes(100, 0)},
        {"empty first directory", TiffWriter(false, 8).directory(8, {}).bytes()},
        {"entry count past the drive", TiffWriter(false, 8).u16(8, 0xFFFF).bytes() + Bytes(1000, 0)},
        {"not a TIFF", Bytes{'I', 'I', 43, 0, 8, 0, 0, 0} + Bytes(100, 0)},
    };
    for (const auto& c : cases) EXPECT_EQ(lengthOf("TIF", c.file), std::nullopt) << c.name;
}

TEST(TiffStructure, DirectoriesNamedManyTimesAreReadOnce) {
    // IFD0's 64 SubIFDs and the SubIFD's own 64 all name the same directory.
    TiffWriter w(false, 8);
    w.directory(8, {{0x14A, kLong, 64, 1000}});
    for (std::uint32_t i = 0; i < 64; ++i) w.u32(1000 + 4 * i, 2000);
    w.directory(2000, {{0x14A, kLong, 64, 1000}, {0x111, kLong, 1, 3000}, {0x117, kLong, 1, 10}}).fill(3000, 10);
    EXPECT_EQ(lengthOf("TIF", w.bytes()), 3010u);
}

TEST(TiffStructure, EndlessChainOfDistinctDirectoriesIsCut) {
    TiffWriter w(false, 8);
    for (std::uint32_t i = 0; i < 5000; ++i) {
        const std::uint32_t at = 8 + 18 * i;
        w.directory(at, {{0x100, kShort, 1, 1}}, at + 18);
    }
    EXPECT_EQ(lengthOf("TIF", w.bytes() + Bytes(1000, 0)), std::nullopt);
}

// ---- Raws from the test data (cut-down ones have their image data removed) --------------------

struct RawFile {
    const char* path;
    const char* type;
    std::optional<std::uint64_t> length;  // nullopt: the structure names data the file no longer has
    const char* extension;
};

const RawFile kRaws[] = {
    {"raw/Canon_PowerShot_G2__CRW_0305.CRW", "CRW", 2619036, ""},
    // 6256 bytes of heap, then a 560-byte "CANON OPTIONAL DATA" trailer.
    {"raw/exiftool_stripped__CanonRaw.crw", "CRW", 6816, ""},
    {"raw/Kodak_DC120__P003913.KDC", "TIF", 43020, "KDC"},
    {"raw/Kodak_DC50__DC0010S.KDC", "TIF", 52506, "KDC"},
    // The directories end at 8706; the last 18 bytes are a "Non-TIFF data test" trailer.
    {"raw/exiftool_stripped__CanonRaw.cr2", "CR2", 8706, "CR2"},
    {"raw/exiftool_stripped__DNG.dng", "TIF", 13662, "DNG"},
    {"raw/exiftool_stripped__Nikon.nef", "TIF", 6188, "NEF"},
    {"raw/exiftool_stripped__Panasonic.rw2", "RW2", std::nullopt, ""},
    // A Leaf/Phase One file with TIFF directories; one pad byte after the last value.
    {"raw/exiftool_stripped__PhaseOne.iiq", "TIF", 3363, ""},
    {"raw/exiftool_stripped__FujiFilm.raf", "RAF", 38452, ""},  // two CFA pairs (S5Pro)
    {"raw/exiftool_stripped__Sigma.x3f", "X3F", 1464, ""},
    {"raw/exiftool_stripped__SigmaDP2.x3f", "X3F", 4364, ""},
    {"raw/exiftool_stripped__Minolta.mrw", "MRW", std::nullopt, ""},
};

TEST(RawStructure, TestDataRawsMeasureToTheirStructure) {
    CAMRESCUE_REQUIRE_TESTDATA();
    for (const RawFile& f : kRaws) {
        const Bytes file = fileBytes(f.path);
        ASSERT_FALSE(file.empty()) << f.path;
        for (const Bytes& after : {Bytes{}, Bytes(300000, 0), randomBytes(300000, 13)}) {
            const std::optional<Extent> e = measure(f.type, file + after);
            ASSERT_EQ(e.has_value(), f.length.has_value()) << f.path << " + " << after.size();
            if (!e) continue;
            EXPECT_EQ(e->length, *f.length) << f.path << " + " << after.size();
            EXPECT_EQ(e->extension, f.extension) << f.path;
        }
    }
}

TEST(RawStructure, TruncatedCrwIsNotMeasured) {
    CAMRESCUE_REQUIRE_TESTDATA();
    const Bytes file = fileBytes("raw/Canon_PowerShot_G2__CRW_0305.CRW");
    const Bytes head(file.begin(), file.end() - 10);  // the root table's trailer is gone
    EXPECT_EQ(lengthOf("CRW", head), std::nullopt);
    EXPECT_EQ(lengthOf("CRW", head + Bytes(100000, 0)), std::nullopt);
}

Bytes be32(std::uint32_t v) {
    return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}

Bytes rafHeader(std::uint32_t jpeg, std::uint32_t jpegLength, std::uint32_t cfa, std::uint32_t cfaLength) {
    Bytes h(0x94, 0);
    const char magic[] = "FUJIFILMCCD-RAW 0201FF383501";
    std::copy(magic, magic + 28, h.begin());
    auto at = [&](std::size_t off, std::uint32_t v) {
        const Bytes b = be32(v);
        std::copy(b.begin(), b.end(), h.begin() + static_cast<std::ptrdiff_t>(off));
    };
    at(0x54, jpeg); at(0x58, jpegLength); at(0x5C, 0x100); at(0x60, 0x20); at(0x64, cfa); at(0x68, cfaLength);
    return h;
}

TEST(RawStructure, BuiltRawHeaders) {
    // RAF: header, JPEG at 0x94, CFA header, CFA data last.
    Bytes raf = rafHeader(0x94, 0x6C, 0x200, 5000);
    raf.resize(0x200 + 5000, 0x33);
    raf[0x94] = 0xFF;
    raf[0x95] = 0xD8;
    Bytes rafBeyond = rafHeader(0x94, 0x6C, 0x200, 1u << 29);
    rafBeyond.resize(0x300, 0x33);
    rafBeyond[0x94] = 0xFF;
    rafBeyond[0x95] = 0xD8;

    // MRW: header blocks, then 10 rows of 20 packed 12-bit pixels (30 bytes a row).
    Bytes prd = Bytes{0, 'P', 'R', 'D'} + be32(24) + Bytes{'2', '1', '0', '1', '0', '0', '0', '1'} +
                Bytes{0, 10, 0, 20, 0, 10, 0, 20, 12, 12, 0x59, 0, 0, 0, 0, 0};
    Bytes mrw = Bytes{0, 'M', 'R', 'M'} + be32(static_cast<std::uint32_t>(prd.size())) + prd + Bytes(300, 0x44);
    Bytes mrwOdd = mrw;
    mrwOdd[8 + 8 + 16] = 14;  // a bit depth the reader does not know

    // X3F: header, one section, the directory and its trailer pointing back at it.
    Bytes x3f = Bytes{'F', 'O', 'V', 'b'} + Bytes(60, 0) + Bytes{'S', 'E', 'C', 'p'} + Bytes(96, 1);
    auto le32 = [](std::uint32_t v) {
        return Bytes{std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
    };
    const std::uint32_t dir = static_cast<std::uint32_t>(x3f.size());
    x3f = x3f + Bytes{'S', 'E', 'C', 'd'} + le32(0x00020000) + le32(1)  // version, one entry
          + le32(64) + le32(100) + Bytes{'P', 'R', 'O', 'P'} + le32(dir);
    Bytes x3fNoTrailer = x3f;
    x3fNoTrailer.back() ^= 1;

    const struct {
        const char* name;
        const char* type;
        Bytes file;
        std::optional<std::uint64_t> length;
    } cases[] = {
        {"RAF", "RAF", raf, raf.size()},
        {"RAF data beyond the drive", "RAF", rafBeyond, std::nullopt},
        {"MRW packed 12-bit", "MRW", mrw, mrw.size()},
        {"MRW unknown bit depth", "MRW", mrwOdd, std::nullopt},
        {"X3F", "X3F", x3f, x3f.size()},
        {"X3F directory not pointed at", "X3F", x3fNoTrailer, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lengthOf(c.type, c.file + randomBytes(20000, 17)), c.length) << c.name;
}

}  // namespace

// The entropy-data search looks at 64 bytes at a time: a marker is found
// wherever it lies in or across those groups, stuffed bytes, restart markers
// and fill never end the data, and an FF as the very last byte is left to the
// caller (its next byte is not there).
TEST(JpegEntropySearch, FindsTheFirstEndingMarkerWhereverItLies) {
    const auto reference = [](const Bytes& b) {
        for (std::size_t i = 0; i + 1 < b.size(); ++i)
            if (b[i] == 0xFF && b[i + 1] != 0x00 && b[i + 1] != 0xFF && (b[i + 1] & 0xF8) != 0xD0) return i;
        return b.size();
    };
    struct Pair {
        std::uint8_t next;
        bool ends;
    };
    const Pair pairs[] = {{0x00, false}, {0xD0, false}, {0xD7, false}, {0xD8, true}, {0xD9, true}, {0xC4, true}, {0x01, true}};
    for (const std::size_t size : {std::size_t{1}, std::size_t{2}, std::size_t{63}, std::size_t{64}, std::size_t{65},
                                   std::size_t{129}, std::size_t{200}}) {
        // Entropy-like bytes without any FF, then one pair at every position.
        Bytes plain = randomBytes(size, static_cast<unsigned>(size));
        for (auto& x : plain)
            if (x == 0xFF) x = 0x7F;
        EXPECT_EQ(camrescue::carve::FirstEntropyEnd(plain.data(), plain.size()), plain.size());
        for (std::size_t at = 0; at < size; ++at) {
            for (const Pair& p : pairs) {
                Bytes b = plain;
                b[at] = 0xFF;
                if (at + 1 < size) b[at + 1] = p.next;
                const std::size_t want = p.ends && at + 1 < size ? at : size;
                ASSERT_EQ(reference(b), want) << "size " << size << " at " << at;
                EXPECT_EQ(camrescue::carve::FirstEntropyEnd(b.data(), b.size()), want)
                    << "size " << size << " at " << at << " next " << int(p.next);
            }
            // Fill: FF FF FF D9 ends at its last FF.
            Bytes fill = plain;
            for (std::size_t k = at; k < std::min(at + 3, size); ++k) fill[k] = 0xFF;
            if (at + 3 < size) fill[at + 3] = 0xD9;
            const std::size_t want = at + 3 < size ? at + 2 : size;
            EXPECT_EQ(camrescue::carve::FirstEntropyEnd(fill.data(), fill.size()), want) << "fill, size " << size << " at " << at;
        }
    }
    // Many stuffed bytes and restart markers before the end, as in a picture.
    Bytes busy = randomBytes(100000, 7);
    for (std::size_t i = 0; i + 1 < busy.size(); ++i)
        if (busy[i] == 0xFF) busy[i + 1] = (i % 3 == 0) ? 0xD3 : 0x00;
    EXPECT_EQ(camrescue::carve::FirstEntropyEnd(busy.data(), busy.size()), reference(busy));
    busy[77777] = 0xFF;
    busy[77778] = 0xD9;
    EXPECT_EQ(camrescue::carve::FirstEntropyEnd(busy.data(), busy.size()), reference(busy));
}
