// Structure readers for video, audio, PNG and GIF: the length each measures
// for a file followed by old data (random bytes, zeros, another recording),
// and "unknown" for broken or hostile headers.
#include "camrescue/carve/StructureReader.h"
#include "camrescue/carve/MovieSamples.h"

#include "support/TestSupport.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using camrescue::carve::ByteSource;
using camrescue::carve::MeasureFile;
using camrescue::carve::MemoryByteSource;
using camrescue::test::readFileBytes;
using camrescue::test::testDataDir;
using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------------------
// Helpers

Bytes randomBytes(std::size_t n, unsigned seed = 1) {
    // The generator's output is fixed by the standard, so a seed gives the same bytes on each run
    // and platform. With one seed, a shorter result is a prefix of a longer one; tests that need
    // unrelated data pass different seeds.
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    return b;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The copy stops at the first zero byte and leaves the terminator out, so tags of four characters
// give exactly four bytes. Bytes with zeros inside are written as braced lists instead.
Bytes text(const char* s) { return Bytes(s, s + std::strlen(s)); }
// The be helpers store the high byte first, as ISO media boxes and PNG do; the le helpers store
// the low byte first, for RIFF, ASF and APE fields. be32(0x01020304) gives 01 02 03 04, le32 of
// the same value gives 04 03 02 01.
Bytes be32(std::uint32_t v) { return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)}; }
Bytes be64(std::uint64_t v) { return cat({be32(std::uint32_t(v >> 32)), be32(std::uint32_t(v))}); }
Bytes le32(std::uint32_t v) { return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)}; }
Bytes le64(std::uint64_t v) { return cat({le32(std::uint32_t(v)), le32(std::uint32_t(v >> 32))}); }
// Takes the half-open range from..to without checking it: from <= to <= b.size() is up to the
// caller.
Bytes slice(const Bytes& b, std::size_t from, std::size_t to) { return Bytes(b.begin() + from, b.begin() + to); }

// Overwrites in place and does not grow b, so at + value.size() must not pass its end. The damage
// test asserts this before it calls.
void put(Bytes& b, std::size_t at, const Bytes& value) { std::copy(value.begin(), value.end(), b.begin() + at); }

// What the reader for `ext` says: the length, or nullopt.
std::optional<std::uint64_t> measure(const std::string& ext, const Bytes& bytes) {
    MemoryByteSource src(bytes);
    std::optional<camrescue::carve::Extent> e = MeasureFile(ext, src);
    if (e) {
        // Checked here so that each test going through this helper also proves that a measured
        // length stays within the bytes the reader was given. It is a non-fatal check, and the
        // length is still returned for comparison.
        EXPECT_LE(e->length, bytes.size());
    }
    return e ? std::optional<std::uint64_t>(e->length) : std::nullopt;
}

// Old data a file can be followed by on a card.
enum class Tail { Random, Zeros, SameAgain };
const char* tailName(Tail t) { return t == Tail::Random ? "random old data" : t == Tail::Zeros ? "zeros" : "another copy"; }

Bytes withTail(const Bytes& file, Tail tail) {
    switch (tail) {
        // 96 KiB (98304 bytes) of old data, from the default seed. Tests that compare with other
        // noise choose another seed.
        case Tail::Random: return cat({file, randomBytes(96 << 10)});
        case Tail::Zeros: return cat({file, Bytes(96 << 10, 0)});
        // The second copy follows without a gap, so a complete, valid header stands right where
        // the first file ends. A reader that goes on as long as the data looks right would return
        // twice the length.
        case Tail::SameAgain: return cat({file, file});
    }
    return file;
}

// A drive of any size: the given bytes first, then endless pseudo-random old
// data; counts what a reader asks for.
class OldDataSource final : public ByteSource {
public:
    // The drive size is independent of head, so a drive of 1 TiB costs no more memory than its
    // first few bytes.
    OldDataSource(Bytes head, std::uint64_t size) : head_(std::move(head)), size_(size) {}
    std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
        // Counts calls, including those that return 0 at the end of the drive, whereas bytesRead
        // below adds up the bytes really delivered.
        ++reads;
        // Must come before the subtraction below, which would wrap to a huge unsigned value for an
        // offset past the end.
        if (offset >= size_) return 0;
        // The minimum is taken in 64 bits and narrowed afterwards; narrowing a size such as 2^40
        // first could lose its high bits where size_t is 32 bits wide.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size_ - offset));
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint64_t at = offset + i;
            if (at < head_.size()) {
                out[i] = head_[at];
            } else {
                // The byte depends on its offset alone, so overlapping or repeated reads agree, in
                // whatever order they come, without the data being stored. The multiplication
                // below binds tighter than the shift, so the top eight bits of the product become
                // the byte.
                std::uint64_t x = at * 0x9E3779B97F4A7C15ull;
                x ^= x >> 29;
                out[i] = static_cast<std::uint8_t>(x * 0xBF58476D1CE4E5B9ull >> 56);
            }
        }
        bytesRead += n;
        return n;
    }
    std::uint64_t size() const override { return size_; }
    std::uint64_t reads = 0;
    std::uint64_t bytesRead = 0;

private:
    Bytes head_;
    std::uint64_t size_;
};

// ---------------------------------------------------------------------------
// Real camera and encoder files

struct RealFile {
    const char* path;
    const char* ext;
    std::uint64_t length;  // 0: the whole file
};

const RealFile kRealFiles[] = {
    {"video/Canon_PowerShot_S40__MVI_0121.AVI", "AVI", 0},
    {"video/Sony_DSC-P5__DSC00010.MPG", "MPG", 0},
    {"video/Sony_ILCE-7M3__A7M3.mts", "MTS", 0},
    {"video/mei__with-gps.mp4", "MP4", 0},
    {"video/mei__xmp480qt.mov", "MOV", 0},
    {"audio/alsa__Front_Center.wav", "WAV", 0},
    // The recorder wrote 4 bytes behind the RIFF chunk that nothing in the
    // file accounts for: the file is what its RIFF size says.
    {"audio/Olympus_C-3000__P1010006.WAV", "WAV", 32216},
    {"audio/mei__chirp-3.mp3", "MP3", 0},
    {"audio/mei__chirp-5-id3.mp3", "MP3", 0},
};

TEST(MediaStructure, RealFilesMeasureExactlyWhateverFollowsThem) {
    CAMRESCUE_REQUIRE_TESTDATA();
    for (const RealFile& f : kRealFiles) {
        SCOPED_TRACE(f.path);
        const Bytes file = readFileBytes(testDataDir() / f.path);
        ASSERT_FALSE(file.empty());
        // A length of 0 in the table stands for the size on disk. One row states 32216 instead,
        // and there the bytes behind the RIFF chunk must be left out even with nothing else
        // following.
        const std::uint64_t expected = f.length ? f.length : file.size();
        // With no tail the end of the source coincides with the end of the file, or lies 4 bytes
        // behind it for the row with its own length, so a reader may not depend on finding
        // something after the file.
        EXPECT_EQ(measure(f.ext, file), expected) << "at the end of the drive";
        for (Tail tail : {Tail::Random, Tail::Zeros, Tail::SameAgain})
            EXPECT_EQ(measure(f.ext, withTail(file, tail)), expected) << tailName(tail);
    }
}

TEST(MediaStructure, ContainersAreMeasuredInAFewReads) {
    CAMRESCUE_REQUIRE_TESTDATA();
    for (const RealFile& f : kRealFiles) {
        const std::string ext = f.ext;
        // The rows kept are the formats whose boxes or chunks state their own sizes, which lets a
        // reader jump over the media data. The MPG, MTS and MP3 rows are skipped.
        if (ext != "AVI" && ext != "WAV" && ext != "MP4" && ext != "MOV") continue;
        SCOPED_TRACE(f.path);
        const Bytes file = readFileBytes(testDataDir() / f.path);
        OldDataSource src(file, file.size() + (1 << 20));
        // Asserted before the limits, because a reader that gives up at once would meet them
        // without having measured anything.
        ASSERT_TRUE(MeasureFile(ext, src).has_value());
        // The limits are fixed numbers, 64 calls and 256 KiB (262144 bytes), and do not grow with
        // the file: reading through the media would break them for a large recording.
        EXPECT_LE(src.reads, 64u);
        EXPECT_LE(src.bytesRead, 256u << 10);
    }
}

// A drive read in whole requests that fail when any sector in them cannot be
// read; a bad sector just behind the file must not cut the file short.
class BadSectorSource final : public ByteSource {
public:
    BadSectorSource(const Bytes& bytes, std::uint64_t badFrom) : bytes_(bytes), badFrom_(badFrom) {}
    std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
        // Keeps the subtraction below from wrapping when a read starts at or behind the end.
        if (offset >= bytes_.size()) return 0;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), bytes_.size() - offset));
        // True when the request [offset, offset + n) overlaps the bad sector [badFrom_, badFrom_ +
        // 512). The whole request then fails, good bytes included: with badFrom_ at 1024, 4096
        // bytes at 0 give nothing while 1024 bytes at 0 succeed. The 0 returned here is not the
        // end of the drive, which size() still reports in full.
        if (offset + n > badFrom_ && offset < badFrom_ + 512) return 0;
        std::memcpy(out.data(), bytes_.data() + offset, n);
        return n;
    }
    std::uint64_t size() const override { return bytes_.size(); }

private:
    // A reference, not a copy: the vector must outlive this source, so a temporary must not be
    // passed to the constructor.
    const Bytes& bytes_;
    std::uint64_t badFrom_;
};

TEST(MediaStructure, BadSectorBehindTheFileDoesNotCutItShort) {
    CAMRESCUE_REQUIRE_TESTDATA();
    for (const RealFile& f : kRealFiles) {
        SCOPED_TRACE(f.path);
        const Bytes file = readFileBytes(testDataDir() / f.path);
        const std::uint64_t expected = f.length ? f.length : file.size();
        const Bytes drive = withTail(file, Tail::Random);
        // Rounds down to a sector start that lies 513 to 1024 bytes behind the file. For 32216
        // that is 33240 / 512 * 512 = 32768, 552 bytes behind. The sector holding the file's last
        // byte stays readable, and the bad one falls well inside the 96 KiB tail.
        BadSectorSource src(drive, (expected + 1024) / 512 * 512);
        const std::optional<camrescue::carve::Extent> e = MeasureFile(f.ext, src);
        ASSERT_TRUE(e.has_value());
        EXPECT_EQ(e->length, expected);
    }
}

// The cut-down files keep headers whose media data was removed: whatever
// follows them, a reader says "unknown" or gives the file's own length.
TEST(MediaStructure, CutDownFilesGiveUnknownOrTheirOwnLength) {
    CAMRESCUE_REQUIRE_TESTDATA();
    const std::pair<const char*, const char*> files[] = {
        {"video/exiftool_stripped__QuickTime.mov", "MOV"}, {"video/exiftool_stripped__RIFF.avi", "AVI"},
        {"video/exiftool_stripped__M2TS.mts", "MTS"},      {"audio/exiftool_stripped__MP3.mp3", "MP3"},
        {"audio/exiftool_stripped__RIFF.wav", "WAV"},      {"raw/exiftool_stripped__CanonRaw.cr3", "CR3"},
    };
    for (const auto& [path, ext] : files) {
        SCOPED_TRACE(path);
        const Bytes file = readFileBytes(testDataDir() / path);
        ASSERT_FALSE(file.empty());
        // The last variant is 4 MiB of noise from another seed: different bytes from the 96 KiB
        // tail, and many more places where something could be mistaken for a continuation.
        for (const Bytes& bytes : {file, withTail(file, Tail::Random), withTail(file, Tail::Zeros),
                                   cat({file, randomBytes(4 << 20, 9)})}) {
            const std::optional<std::uint64_t> length = measure(ext, bytes);
            // An unknown length is accepted for these files; what is ruled out is a length that
            // takes in some of the tail or stops short of the file.
            if (length) {
                EXPECT_EQ(*length, file.size());
            }
        }
    }
}

// A real file with a few bytes changed, followed by random old data.
struct Damage {
    const char* what;
    const char* path;
    const char* ext;
    // Counted from the start of the file; the bytes found there are replaced, so the file keeps
    // its size.
    std::size_t offset;
    Bytes bytes;
    std::optional<std::uint64_t> length;  // 0: the whole file
};

TEST(MediaStructure, DamagedHeadersAreUnknown) {
    CAMRESCUE_REQUIRE_TESTDATA();
    // The offsets address header fields. In RIFF files 4 is the size and 8 the form type. A box
    // has its type 4 bytes behind its size, hence 241428 and 241432 for the movie box. The MTS
    // offset 196 is one 192-byte packet plus the 4 bytes in front of the next packet's sync byte.
    // ID3 keeps its size in bytes 6 to 9, seven bits in each, so 0x80 is not a valid size byte.
    const Damage cases[] = {
        {"RIFF size zeroed", "video/Canon_PowerShot_S40__MVI_0121.AVI", "AVI", 4, le32(0), std::nullopt},
        {"RIFF size past the drive", "video/Canon_PowerShot_S40__MVI_0121.AVI", "AVI", 4, le32(0x7FFFFFF0), std::nullopt},
        {"RIFF size ending inside the index", "video/Canon_PowerShot_S40__MVI_0121.AVI", "AVI", 4, le32(796662), std::nullopt},
        {"WAVE size zeroed", "audio/alsa__Front_Center.wav", "WAV", 4, le32(0), std::nullopt},
        {"WAVE size at the maximum", "audio/alsa__Front_Center.wav", "WAV", 4, le32(0xFFFFFFFF), std::nullopt},
        {"WAVE form type", "audio/alsa__Front_Center.wav", "WAV", 8, text("WAVX"), std::nullopt},
        {"file type box size zeroed", "video/mei__with-gps.mp4", "MP4", 0, be32(0), std::nullopt},
        {"movie box size past the drive", "video/mei__with-gps.mp4", "MP4", 241428, be32(0xFFFFFFF0), std::nullopt},
        {"movie box type not printable", "video/mei__with-gps.mp4", "MP4", 241432, be32(0x01020304), std::nullopt},
        // Media data "to the end": the movie box in front says where its samples end.
        {"media data size zeroed, movie behind it", "video/mei__xmp480qt.mov", "MOV", 28, be32(0), std::nullopt},
        {"first pack marker bits", "video/Sony_DSC-P5__DSC00010.MPG", "MPG", 4, {0x00}, std::nullopt},
        {"second packet sync byte", "video/Sony_ILCE-7M3__A7M3.mts", "MTS", 196, {0x00}, std::nullopt},
        {"first frame sync", "audio/mei__chirp-3.mp3", "MP3", 1, {0x00}, std::nullopt},
        {"ID3 size byte with its top bit", "audio/mei__chirp-5-id3.mp3", "MP3", 6, {0x80}, std::nullopt},
        {"ID3 size one byte short", "audio/mei__chirp-5-id3.mp3", "MP3", 9, {0x07}, std::nullopt},
    };
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.what);
        // Read afresh for each case, so that the damage of one row does not carry over into the
        // next.
        Bytes file = readFileBytes(testDataDir() / d.path);
        // put does not check its range. A sample file shorter than the patched field stops the
        // test here instead of being written past its end.
        ASSERT_GE(file.size(), d.offset + d.bytes.size());
        put(file, d.offset, d.bytes);
        EXPECT_EQ(measure(d.ext, withTail(file, Tail::Random)), d.length);
    }
}

// ---------------------------------------------------------------------------
// ISO media built box by box

Bytes box(const char* type, const Bytes& payload) {
    // The size field counts its own 8 header bytes: 3000 bytes of payload give 3008. The type has
    // to be four characters, since text() copies whatever length it finds.
    return cat({be32(static_cast<std::uint32_t>(8 + payload.size())), text(type), payload});
}
// The four zero bytes in front of the payload are version 0 and empty flags.
Bytes fullBox(const char* type, const Bytes& payload) { return box(type, cat({be32(0), payload})); }
Bytes largeBox(const char* type, const Bytes& payload) {
    // A 32-bit size of 1 announces a 64-bit size behind the type. The header is then 16 bytes, so
    // 3000 bytes of payload give 3016.
    return cat({be32(1), text(type), be64(16 + payload.size()), payload});
}
// Writes the size as given with no payload behind it, which allows a header that contradicts
// itself, such as a size of 4 for a header of 8 bytes.
Bytes headerOnlyBox(const char* type, std::uint32_t size) { return cat({be32(size), text(type)}); }

// A movie of one track: chunks at the given offsets, each holding
// samplesPerChunk samples of sampleSize bytes. With fragments: an empty
// track and a movie-extends box.
Bytes movie(const std::vector<std::uint64_t>& chunks, std::uint32_t samplesPerChunk, std::uint32_t sampleSize,
            bool wide = false, bool fragments = false) {
    // The table starts with its entry count, followed by one offset per chunk: 8 bytes each in
    // co64, 4 bytes each in stco. An empty chunk list leaves just a count of 0.
    Bytes offsets = be32(static_cast<std::uint32_t>(chunks.size()));
    for (std::uint64_t c : chunks) offsets = cat({offsets, wide ? be64(c) : be32(static_cast<std::uint32_t>(c))});
    // One stsc entry, starting at chunk 1, applies to all the chunks, and a non-zero size in stsz
    // applies to all the samples, so neither needs a longer table. A chunk's data ends at its
    // offset + samplesPerChunk * sampleSize: 10 samples of 100 bytes at mdat + 1008 end at mdat +
    // 2008.
    const Bytes stbl = box("stbl", cat({fullBox("stsd", be32(0)),
                                        fullBox("stsc", cat({be32(1), be32(1), be32(samplesPerChunk), be32(1)})),
                                        fullBox("stsz", cat({be32(sampleSize),
                                                             be32(static_cast<std::uint32_t>(chunks.size()) * samplesPerChunk)})),
                                        fullBox(wide ? "co64" : "stco", offsets)}));
    // The header boxes are filled with zeros to their version 0 sizes. What tells the test movies
    // apart is the sample tables.
    const Bytes trak = box("trak", cat({fullBox("tkhd", Bytes(80, 0)),
                                        box("mdia", cat({fullBox("mdhd", Bytes(20, 0)), box("minf", stbl)}))}));
    return box("moov", cat({fullBox("mvhd", Bytes(96, 0)), trak, fragments ? box("mvex", fullBox("trex", Bytes(20, 0))) : Bytes{}}));
}

// Major brand, minor version 0 and one compatible brand: 20 bytes with the box header, for a
// four-character brand.
Bytes ftyp(const char* brand = "isom") { return box("ftyp", cat({text(brand), be32(0), text(brand)})); }

struct Built {
    Bytes bytes;                          // the file and what follows it
    std::optional<std::uint64_t> length;  // expected
};

struct IsoCase {
    const char* what;
    // A function, so that a case can work out its media offset in local variables first. The
    // lambdas capture the test's media, oldData and strayBox by reference and must run while those
    // exist.
    std::function<Built()> build;
};

TEST(MediaStructure, IsoMediaBoxes) {
    const Bytes media = randomBytes(3000, 5);
    const Bytes oldData = randomBytes(8192, 6);
    // A box an old file left behind, plausible to a reader that only checks boxes.
    const Bytes strayBox = box("abcd", Bytes(40, 0x11));
    const IsoCase cases[] = {
        {"movie first, then its media, then a plausible stray box",
         [&] {
             // The movie is in front of the media, so its own size decides the offsets it has to
             // hold. That size depends on the number of chunks and the offset width, not on the
             // values, so a trial movie with zero offsets measures it.
             const std::size_t mdat = ftyp().size() + movie({0, 0}, 10, 100).size();
             // The + 8 steps over the mdat header. The last sample ends at mdat + 2008 but the box
             // at mdat + 3008; the box's end counts, since it states its size.
             const Bytes file = cat({ftyp(), movie({mdat + 8, mdat + 1008}, 10, 100), box("mdat", media)});
             return Built{cat({file, strayBox, oldData}), file.size()};
         }},
        {"media first, then the movie and a free box",
         [&] {
             const std::size_t mdat = ftyp().size();
             // Here the media comes before the movie, so its offsets are known without a trial
             // build. The second chunk ends at mdat + 1508 + 3 * 500 = mdat + 3008, exactly the
             // end of the box. The free box holds no samples, yet it belongs to the file.
             const Bytes file = cat({ftyp(), box("mdat", media), movie({mdat + 8, mdat + 1508}, 3, 500), box("free", Bytes(100, 0))});
             return Built{cat({file, strayBox, oldData}), file.size()};
         }},
        {"a second file behind the first",
         [&] {
             const std::size_t mdat = ftyp().size();
             const Bytes file = cat({ftyp(), box("mdat", media), movie({mdat + 8}, 1, 2000)});
             return Built{cat({file, file, oldData}), file.size()};
         }},
        {"media with a 64-bit size",
         [&] {
             const std::size_t mdat = ftyp().size();
             // The samples start at mdat + 16 because of the longer header, and 30 samples of 100
             // bytes fill the 3000 bytes. The last argument selects co64 offsets.
             const Bytes file = cat({ftyp(), largeBox("mdat", media), movie({mdat + 16}, 30, 100, true)});
             return Built{cat({file, oldData}), file.size()};
         }},
        {"media running to the end: the last sample ends it",
         [&] {
             const std::size_t mdat = ftyp().size() + movie({0, 0}, 1, 1000).size();
             // A size of 0 means that the box runs to the end of the file, which on a card is not
             // marked. The last chunk gives the answer: mdat + 2008 + 1000 = mdat + 3008, the
             // 8-byte header plus 3000 bytes of media.
             const Bytes file = cat({ftyp(), movie({mdat + 8, mdat + 2008}, 1, 1000), be32(0), text("mdat"), media});
             return Built{cat({file, oldData}), mdat + 3008};
         }},
        {"media running to the end without samples",
         [&] { return Built{cat({ftyp(), movie({}, 1, 1000), be32(0), text("mdat"), media, oldData}), std::nullopt}; }},
        {"media running to the end with the movie behind it",
         [&] { return Built{cat({ftyp(), be32(0), text("mdat"), media, movie({40}, 1, 100), oldData}), std::nullopt}; }},
        {"samples past the last box",
         [&] {
             const std::size_t mdat = ftyp().size() + movie({0}, 1, 1).size();
             // The one sample would end at mdat + 5008, while the box ends at mdat + 3008 and the
             // drive at mdat + 3072. Tables and boxes contradict each other, so no length is
             // given.
             return Built{cat({ftyp(), movie({mdat + 8}, 1, 5000), box("mdat", media), Bytes(64, 0)}), std::nullopt};
         }},
        {"no movie: media alone",
         [&] { return Built{cat({ftyp(), box("mdat", media), Bytes(64, 0)}), std::nullopt}; }},
        {"old QuickTime: movie first, no file type",
         [&] {
             const std::size_t mdat = movie({0}, 1, 1).size();
             const Bytes file = cat({movie({mdat + 8}, 1, 3000), box("mdat", media)});
             return Built{cat({file, oldData}), file.size()};
         }},
        {"fragmented movie up to its fragment index",
         [&] {
             const Bytes fragment = cat({box("moof", fullBox("mfhd", be32(1))), box("mdat", media)});
             // The movie box has no samples itself; mvex announces that they come in fragments.
             // Both moof and mdat pairs count, and the mfra index closes the file, so the stray
             // box behind it is not taken in although its header is well formed.
             const Bytes file = cat({ftyp(), movie({}, 1, 1, false, true), fragment, fragment, box("mfra", fullBox("mfro", be32(16)))});
             return Built{cat({file, strayBox, oldData}), file.size()};
         }},
        {"box size below its header", [&] { return Built{cat({ftyp(), headerOnlyBox("mdat", 4), oldData}), std::nullopt}; }},
        {"64-bit size past any drive",
         [&] { return Built{cat({ftyp(), be32(1), text("mdat"), be64(0x7FFFFFFFFFFFFFF0ull), media}), std::nullopt}; }},
        {"64-bit size below its header",
         [&] { return Built{cat({ftyp(), be32(1), text("mdat"), be64(8), media}), std::nullopt}; }},
        {"not a box at the start", [&] { return Built{cat({box("abcd", media), oldData}), std::nullopt}; }},
    };
    for (const IsoCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Built b = c.build();
        EXPECT_EQ(measure("MP4", b.bytes), b.length);
    }
}

// A HEIF picture: the meta box's item locations say where the image data ends.
TEST(MediaStructure, IsoMediaItemLocations) {
    const Bytes data = randomBytes(2000, 7);
    // Builds the whole picture for a given length of the first item. The data stays 2000 bytes
    // long, so a larger itemLength makes the table point behind it.
    auto heif = [&](std::uint32_t itemLength) {
        auto meta = [&](std::uint32_t offset) {
            // version 0: offset, length and base offset 4 bytes each; two items, one extent each
            const Bytes iloc = fullBox("iloc", cat({{0x44, 0x40}, {0x00, 0x02},
                                                   {0x00, 0x01}, {0x00, 0x00}, be32(0), {0x00, 0x01}, be32(offset), be32(itemLength),
                                                   {0x00, 0x02}, {0x00, 0x00}, be32(offset), {0x00, 0x01}, be32(0), be32(100)}));
            return fullBox("meta", cat({fullBox("hdlr", cat({be32(0), text("pict"), Bytes(13, 0)})), iloc}));
        };
        // meta(0) has the same size as the final box, because the offset takes 4 bytes whatever
        // its value, so it can be used to find where mdat starts. Both items begin at that data:
        // the first by its extent offset, the second by its base offset.
        const std::size_t mdat = ftyp("heic").size() + meta(0).size();
        return cat({ftyp("heic"), meta(static_cast<std::uint32_t>(mdat + 8)), box("mdat", data)});
    };
    const Bytes whole = heif(2000);
    EXPECT_EQ(measure("HEIC", cat({whole, box("abcd", Bytes(40, 1)), randomBytes(5000)})), whole.size());
    // The item would end 2500 bytes into data that holds 2000, and the 100 zeros behind do not
    // reach that far either.
    EXPECT_EQ(measure("HEIC", cat({heif(2500), Bytes(100, 0)})), std::nullopt) << "an item past the media box";
}

// ---------------------------------------------------------------------------
// RIFF

Bytes chunk(const char* id, const Bytes& data) {
    Bytes c = cat({text(id), le32(static_cast<std::uint32_t>(data.size())), data});
    // An odd chunk gets a pad byte that its size field does not count: 3001 bytes of data are
    // stored as 3001 and take up 8 + 3001 + 1 = 3010.
    if (data.size() & 1) c.push_back(0);
    return c;
}
Bytes riff(const char* form, const Bytes& chunks) {
    // The RIFF size counts the form type and the chunks but not the 8 bytes in front, so the file
    // is the stated size + 8 bytes long.
    return cat({text("RIFF"), le32(static_cast<std::uint32_t>(4 + chunks.size())), text(form), chunks});
}

TEST(MediaStructure, RiffChunks) {
    // 16 bytes of format data, 24 with the chunk header. The hand-built RIFF size below relies on
    // that 24.
    const Bytes fmt = chunk("fmt ", cat({{1, 0, 1, 0}, le32(8000), le32(8000), {1, 0, 8, 0}}));
    const Bytes avi = riff("AVI ", cat({chunk("LIST", cat({text("hdrl"), chunk("avih", Bytes(56, 0))})),
                                         chunk("LIST", cat({text("movi"), chunk("00dc", randomBytes(3001))})),
                                         chunk("idx1", Bytes(16, 0))}));
    // An AVI may go on in further RIFF chunks of form AVIX behind the first one, whose size does
    // not include them. The file's length is then the sum of all its RIFF chunks.
    const Bytes avix = riff("AVIX", chunk("LIST", cat({text("movi"), chunk("00dc", randomBytes(5000))})));
    const Bytes oddData = randomBytes(301);
    // RIFF size counts the data chunk without its pad byte: none is written.
    Bytes unpadded = cat({text("RIFF"), le32(4 + 24 + 8 + 301), text("WAVE"), fmt, text("data"), le32(301), oddData});
    const Bytes padded = riff("WAVE", cat({fmt, chunk("data", oddData)}));
    // Guards the hand-built header: the RIFF sizes are 4 + 24 + 8 + 301 = 337 and 338, and the two
    // files may differ by the pad byte alone.
    ASSERT_EQ(padded.size(), unpadded.size() + 1);

    struct Case {
        const char* what;
        const char* ext;
        Built built;
    };
    // The cut-off extension is left out whole, because its stated size passes the drive's end. In
    // the unpadded WAV the next byte is 0xAA and lies behind the stated RIFF size, so it must not
    // be taken for padding. A data chunk behind the RIFF size does not make up for one missing
    // inside it.
    const Case cases[] = {
        {"AVI", "AVI", {cat({avi, randomBytes(4096)}), avi.size()}},
        {"AVI with two extensions", "AVI", {cat({avi, avix, avix, randomBytes(4096)}), avi.size() + 2 * avix.size()}},
        {"AVI with an extension cut off by the end of the drive", "AVI",
         {cat({avi, slice(avix, 0, avix.size() - 10)}), avi.size()}},
        {"WAV with its last chunk unpadded", "WAV", {cat({unpadded, Bytes{0xAA}, randomBytes(4096)}), unpadded.size()}},
        {"WAV with its last chunk padded", "WAV", {cat({padded, randomBytes(4096)}), padded.size()}},
        {"WAV without data", "WAV", {cat({riff("WAVE", cat({fmt, chunk("LIST", Bytes(20, 0))})), randomBytes(4096)}), std::nullopt}},
        {"WAV whose data chunk lies behind the RIFF size", "WAV",
         {cat({riff("WAVE", fmt), chunk("data", oddData), randomBytes(4096)}), std::nullopt}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(measure(c.ext, c.built.bytes), c.built.length);
    }
}

// ---------------------------------------------------------------------------
// MPEG streams

TEST(MediaStructure, MpegProgramStreamWithoutEndCode) {
    CAMRESCUE_REQUIRE_TESTDATA();
    const Bytes file = readFileBytes(testDataDir() / "video/Sony_DSC-P5__DSC00010.MPG");
    // Makes sure that the four bytes cut off next really are the program end code; otherwise the
    // test would remove stream data.
    ASSERT_EQ(slice(file, file.size() - 4, file.size()), (Bytes{0, 0, 1, 0xB9}));
    const Bytes open = slice(file, 0, file.size() - 4);
    // With the same recording behind it, the next bytes are a valid pack start. The reader has to
    // see that a new stream begins there although no end code says so.
    for (Tail tail : {Tail::Random, Tail::Zeros, Tail::SameAgain})
        EXPECT_EQ(measure("MPG", withTail(open, tail)), open.size()) << tailName(tail);
}

// Program streams on a Mavica floppy, found at sector starts and cut where the
// reader says: each must be the file the camera wrote.
TEST(MediaStructure, MpegProgramStreamsCarvedFromACameraFloppy) {
    CAMRESCUE_REQUIRE_TESTDATA();
    const Bytes image = readFileBytes(testDataDir() / "fat/real_camera/sony_mavica_mvc-fd88.img");
    const std::vector<std::string> expected = {
        "fc4b5bd4454fd8a543a98af0870c5718d55cf518802098076ff6f87ee71665da",  // VOICE/MVC-007A.MPG
        "a1777b9bfc1fd408948918eb507d55de3c418fba7db0215d5a1c7deb7f694fd4",  // MVC-009W.MPG
    };
    camrescue::test::TempDir dir;
    std::vector<std::string> found;
    // The bound of 18 bytes covers the furthest comparison below, slice(s + 14, s + 18), since
    // slice does not check its range.
    for (std::size_t s = 0; s + 18 <= image.size(); s += 512) {
        // A pack header takes 12 bytes in MPEG-1 and at least 14 in MPEG-2, so the system header
        // is looked for at both places. Requiring it keeps a bare pack start in the middle of a
        // recording from being taken for a new file.
        const Bytes packStart = {0, 0, 1, 0xBA}, systemHeader = {0, 0, 1, 0xBB};
        if (slice(image, s, s + 4) != packStart ||
            (slice(image, s + 12, s + 16) != systemHeader && slice(image, s + 14, s + 18) != systemHeader))
            continue;
        // The reader gets everything up to the end of the image, so it has to find the end of the
        // recording by itself among the floppy's other data.
        const Bytes rest = slice(image, s, image.size());
        const std::optional<std::uint64_t> length = measure("MPG", rest);
        ASSERT_TRUE(length.has_value()) << "at " << s;
        // The same file name is used again for each find, so the hash must be taken before the
        // loop goes on.
        camrescue::test::writeFileBytes(dir / "carved.mpg", slice(rest, 0, *length));
        found.push_back(camrescue::test::sha256File(dir / "carved.mpg"));
    }
    // Comparing the whole lists also catches an extra find, a missing one and a changed order;
    // finds are recorded by rising sector.
    EXPECT_EQ(found, expected);
}

TEST(MediaStructure, TransportStreamOf188BytePackets) {
    CAMRESCUE_REQUIRE_TESTDATA();
    const Bytes mts = readFileBytes(testDataDir() / "video/Sony_ILCE-7M3__A7M3.mts");
    Bytes m2t;
    // Leaves out the 4 bytes in front of each packet, turning 192-byte packets into plain ones of
    // 188. An incomplete packet at the end is dropped.
    for (std::size_t p = 0; p + 192 <= mts.size(); p += 192) m2t.insert(m2t.end(), mts.begin() + p + 4, mts.begin() + p + 192);
    for (Tail tail : {Tail::Random, Tail::Zeros, Tail::SameAgain})
        EXPECT_EQ(measure("M2T", withTail(m2t, tail)), m2t.size()) << tailName(tail);
    EXPECT_EQ(measure("M2T", slice(m2t, 0, 2 * 188)), std::nullopt) << "two packets are not a stream";
}

// ---------------------------------------------------------------------------
// MP3

TEST(MediaStructure, Mp3FramesAndTags) {
    CAMRESCUE_REQUIRE_TESTDATA();
    // An encoder frame (its Xing header counts 3183 bytes), then five audio frames.
    const Bytes chirp = readFileBytes(testDataDir() / "audio/mei__chirp-3.mp3");
    // The offsets below are tied to this very sample: the encoder frame takes 417 bytes, which
    // leaves 3183 - 417 = 2766 bytes of audio frames.
    ASSERT_EQ(chirp.size(), 3183u);
    const Bytes audio = slice(chirp, 417, chirp.size());
    // ID3v2.4 with a footer: 10 + 20 + 10 bytes.
    const Bytes id3 = cat({text("ID3"), {4, 0, 0x10, 0, 0, 0, 20}, Bytes(20, 0), text("3DI"), {4, 0, 0x10, 0, 0, 0, 20}});
    // 4 bytes of value length, 4 of flags, the key with its closing zero and the value: 8 + 6 + 5
    // = 19 bytes.
    const Bytes apeItem = cat({le32(5), le32(0), text("Title"), {0}, text("chirp")});
    auto apeBlock = [&](std::uint32_t flags) {
        // Builds the 32-byte block that serves as both header and footer. Its size field counts
        // the items and the footer but not the header: 19 + 32 = 51, while the whole tag takes 32
        // + 19 + 32 = 83 bytes.
        return cat({text("APETAGEX"), le32(2000), le32(static_cast<std::uint32_t>(apeItem.size() + 32)), le32(1), le32(flags), Bytes(8, 0)});
    };
    // The top bit in both flag values says that the tag has a header; the extra bit in 0xA0000000
    // marks the block that is that header.
    const Bytes ape = cat({apeBlock(0xA0000000u), apeItem, apeBlock(0x80000000u)});
    // This tag has a fixed size of 128 bytes, 3 for its mark and 125 for its fields.
    const Bytes id3v1 = cat({text("TAG"), Bytes(125, ' ')});

    // Where the encoder header counts the bytes, its count wins over valid frames that follow.
    // Without it the frames are followed one by one: five are enough, while the two in the first
    // 1044 bytes are too few to tell a stream from chance.
    const std::pair<const char*, Built> cases[] = {
        {"tags in front and behind",
         {cat({id3, chirp, ape, id3v1, randomBytes(4096)}), id3.size() + chirp.size() + ape.size() + id3v1.size()}},
        {"frames of the same stream behind the counted bytes", {cat({chirp, audio, randomBytes(4096)}), chirp.size()}},
        {"five frames without an encoder header", {cat({audio, randomBytes(4096)}), audio.size()}},
        {"two frames only", {cat({slice(audio, 0, 1044), randomBytes(4096)}), std::nullopt}},
        {"a tag and no frames", {cat({id3, randomBytes(4096)}), std::nullopt}},
    };
    for (const auto& [what, c] : cases) {
        SCOPED_TRACE(what);
        EXPECT_EQ(measure("MP3", c.bytes), c.length);
    }
}

// ---------------------------------------------------------------------------
// PNG and GIF

// A 2x2 PNG.
const Bytes kPng = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52,
    0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x02, 0x00, 0x00, 0x00, 0xFD, 0xD4, 0x9A,
    0x73, 0x00, 0x00, 0x00, 0x16, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0xFC, 0xCF, 0xC0, 0xC0,
    0xC0, 0xC0, 0xC0, 0xC4, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0x00, 0x00, 0x0D, 0x1D, 0x01, 0x03, 0x6A,
    0xC2, 0x9B, 0xE9, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82,
};
// A 1x1 GIF: header, screen with a 2-colour table, graphic control extension, image, trailer.
const Bytes kGifStart = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00,
                         0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00};
const Bytes kGifImage = {0x2C, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00};

TEST(MediaStructure, PngAndGif) {
    // Takes its bytes by value, so the shared samples stay unchanged for the other cases.
    auto changed = [](Bytes b, std::size_t at, const Bytes& v) {
        put(b, at, v);
        return b;
    };
    const Bytes gif = cat({kGifStart, kGifImage, {0x3B}});
    // A comment, then a second image with a local 4-colour table.
    const Bytes comment = cat({{0x21, 0xFE, 0x05}, text("hello"), {0x03}, text("abc"), {0x00}});
    Bytes second = kGifImage;
    // The top bit announces a local colour table and the low three bits give its size: a value of
    // 1 means 2^(1+1) = 4 colours of 3 bytes. The 12 bytes inserted next are that table, which
    // belongs right behind the 10-byte image descriptor.
    second[9] = 0x81;
    second.insert(second.begin() + 10, 12, 0x7F);
    const Bytes animated = cat({kGifStart, kGifImage, comment, second, {0x3B}});
    const Bytes old = randomBytes(4096);

    struct Case {
        const char* what;
        const char* ext;
        Bytes bytes;
        std::optional<std::uint64_t> length;
    };
    // Offsets into the PNG: 8 signature bytes, 8 of chunk header and 13 of data put the header CRC
    // at 29, the next chunk's length at 33 and its type at 37 to 40. The end chunk is empty and
    // takes 12 bytes. Cutting 3 bytes off the GIF leaves a sub-block that states two bytes and has
    // one.
    const Case cases[] = {
        {"PNG", "PNG", cat({kPng, old}), kPng.size()},
        {"PNG followed by zeros", "PNG", cat({kPng, Bytes(512, 0)}), kPng.size()},
        {"PNG with a broken header CRC", "PNG", cat({changed(kPng, 29, {0}), old}), std::nullopt},
        {"PNG chunk type with a digit", "PNG", cat({changed(kPng, 38, {'1'}), old}), std::nullopt},
        {"PNG chunk running past the drive", "PNG", changed(kPng, 33, be32(0x7FFFFFFF)), std::nullopt},
        {"PNG without its end", "PNG", slice(kPng, 0, kPng.size() - 12), std::nullopt},
        {"GIF", "GIF", cat({gif, old}), gif.size()},
        {"GIF with a comment and a local colour table", "GIF", cat({animated, old}), animated.size()},
        {"GIF without a trailer", "GIF", cat({kGifStart, kGifImage, Bytes(512, 0)}), std::nullopt},
        {"GIF sub-blocks running past the drive", "GIF", slice(gif, 0, gif.size() - 3), std::nullopt},
        {"GIF version", "GIF", cat({changed(gif, 4, {'8'}), old}), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(measure(c.ext, c.bytes), c.length);
    }
}

// ---------------------------------------------------------------------------
// ASF

const Bytes kHeaderId = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const Bytes kDataId = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const Bytes kFilePropertiesId = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11, 0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const Bytes kSimpleIndexId = {0x90, 0x08, 0x00, 0x33, 0xB1, 0xE5, 0xCF, 0x11, 0x89, 0xF4, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB};

// The 64-bit size counts the 16-byte identifier and itself, hence the 24.
Bytes asfObject(const Bytes& id, const Bytes& body) { return cat({id, le64(24 + body.size()), body}); }

Bytes asfFile(std::uint64_t statedSize, std::uint32_t flags, const Bytes& trailing) {
    // The stated file size and the flags are the two fields the cases vary. The object takes 24 +
    // 16 + 8 + 40 + 4 + 12 = 104 bytes.
    const Bytes props = asfObject(kFilePropertiesId, cat({Bytes(16, 0), le64(statedSize), Bytes(40, 0), le32(flags), Bytes(12, 0)}));
    // 24 bytes of object header and 6 of fixed fields come before the properties, so the header
    // object is 30 + 104 = 134 bytes long.
    const Bytes header = asfObject(kHeaderId, cat({le32(1), {0x01, 0x02}, props}));
    // States four packets and holds 4 * 256 bytes for them. The object takes 24 + 26 + 1024 = 1074
    // bytes.
    const Bytes data = asfObject(kDataId, cat({Bytes(16, 0), le64(4), {0x01, 0x01}, randomBytes(4 * 256, 3)}));
    return cat({header, data, asfObject(kSimpleIndexId, Bytes(40, 0)), trailing});
}

TEST(MediaStructure, AsfObjects) {
    // 134 + 1074 + 64 for the index = 1272 bytes. The stated size and the flags have fixed widths,
    // so this length holds for their other values too.
    const std::size_t plain = asfFile(0, 2, {}).size();
    // 24 + 30 = 54 bytes, the 54 added to the stated size in the case that uses it.
    const Bytes unknownObject = asfObject(randomBytes(16, 8), Bytes(30, 0));
    const Bytes old = randomBytes(4096, 4);
    struct Case {
        const char* what;
        Bytes bytes;
        std::optional<std::uint64_t> length;
    };
    // The stated size is believed when it agrees with the objects: plain + 54 ends exactly behind
    // the unknown object. plain + 1000 = 2272 is still on the drive but ends in the middle of old
    // data, so the known objects decide. Flag 1 marks a broadcast, whose stated size of 0 means
    // nothing. The last case keeps the 134-byte header object alone.
    const Case cases[] = {
        {"stated size", cat({asfFile(plain, 2, {}), old}), plain},
        {"stated size past an object of an unknown kind", cat({asfFile(plain + 54, 2, unknownObject), old}), plain + 54},
        {"stated size into old data", cat({asfFile(plain + 1000, 2, {}), old}), plain},
        {"broadcast file", cat({asfFile(0, 1, {}), old}), plain},
        {"stated size past the drive", asfFile(~0ull, 2, {}), plain},
        {"header size past the drive", cat({kHeaderId, le64(0x7FFFFFFFFFFFFFFFull), old}), std::nullopt},
        {"no data object", cat({slice(asfFile(0, 2, {}), 0, 30 + 104), old}), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(measure("ASF", c.bytes), c.length);
    }
}

// ---------------------------------------------------------------------------
// Hostile headers on a huge drive: "unknown", after reading little.

TEST(MediaStructure, HostileSizesAreUnknownAfterFewReads) {
    // 1 TiB, generated on demand. Sizes such as 4 GB or 256 MB fit on it, so comparing with the
    // drive's end does not rule them out.
    const std::uint64_t drive = 1ull << 40;
    const Bytes ftypBox = ftyp();
    struct Case {
        const char* what;
        const char* ext;
        Bytes head;
    };
    // The 64-bit box starts behind the 20-byte ftyp box; 20 + (2^64 - 1) wraps round to 19, so an
    // end computed without an overflow check would look like a place on the drive. The ID3 size is
    // four groups of seven set bits, 2^28 - 1 = 268435455 bytes, which is a valid size with
    // nothing but noise behind it.
    const Case cases[] = {
        {"64-bit box size", "MP4", cat({ftypBox, be32(1), text("mdat"), be64(~0ull)})},
        {"movie box of 4 GB", "MP4", cat({ftypBox, be32(0xFFFFFFF0u), text("moov"), fullBox("mvhd", Bytes(96, 0))})},
        {"chunk count beyond the table", "MP4",
         cat({ftypBox, box("moov", box("trak", box("mdia", box("minf", box("stbl", fullBox("stco", be32(0xFFFFFFFFu)))))))})},
        {"RIFF size at the maximum", "AVI", cat({text("RIFF"), le32(0xFFFFFFFFu), text("AVI "), text("LIST"), le32(0xFFFFFFF0u)})},
        {"ASF header of 2^63 bytes", "ASF", cat({kHeaderId, le64(1ull << 63), le32(0xFFFFFFFFu), {1, 2}})},
        {"ID3 of 256 MB", "MP3", cat({text("ID3"), {3, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F}})},
        {"PNG chunk of 2 GB", "PNG", cat({slice(kPng, 0, 33), be32(0x7FFFFFFF), text("IDAT")})},
        {"MPEG pack and system header, then noise", "MPG",
         {0, 0, 1, 0xBA, 0x21, 0, 1, 0, 1, 0x80, 0x0E, 0x3B, 0, 0, 1, 0xBB, 0, 12, 0x80, 0x0E, 0x3B, 0x07, 0xE1, 0xFF,
          0xC0, 0xC0, 0x20, 0xE0, 0xE0, 0x2E}},
        {"MPEG system header of 64 KB", "MPG", {0, 0, 1, 0xBA, 0x21, 0, 1, 0, 1, 0x80, 0x0E, 0x3B, 0, 0, 1, 0xBB, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OldDataSource src(c.head, drive);
        EXPECT_FALSE(MeasureFile(c.ext, src).has_value());
        // At most 2 MiB may be read before giving up, whatever size the header claims.
        EXPECT_LE(src.bytesRead, 2u << 20);
    }
}

}  // namespace

namespace {

using camrescue::carve::CheckFrameStarts;
using camrescue::carve::FrameStarts;
using camrescue::carve::ReadMovieTracks;

}  // namespace

// A clip put back together from pieces is taken only when its frames start
// where its sample tables say: real camera clips do, a clip whose frame
// start was overwritten does not, and a movie with no video is not told.
TEST(MediaStructure, FramesStartWhereTheSampleTablesSay) {
    CAMRESCUE_REQUIRE_TESTDATA();
    struct Case {
        const char* path;
        // The verdict expected for the undamaged file.
        FrameStarts whole;
    } cases[] = {
        {"video/mei__with-gps.mp4", FrameStarts::Right},
        {"video/mei__xmp480qt.mov", FrameStarts::Right},
        {"video/exiftool_stripped__QuickTime.mov", FrameStarts::Untold},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Bytes file = readFileBytes(testDataDir() / c.path);
        ASSERT_FALSE(file.empty());
        MemoryByteSource src(file);
        const auto tracks = ReadMovieTracks(src);
        ASSERT_TRUE(tracks.has_value());
        EXPECT_EQ(CheckFrameStarts(src, *tracks).verdict, c.whole);
        // A file that is not told when whole has no verdict that damage could turn into Wrong.
        if (c.whole != FrameStarts::Right) continue;
        // The second frame of the first video track whose frames are told,
        // its start zeroed as a block of another file leaves it.
        for (const auto& t : *tracks) {
            // A track without NAL length prefixes gives nothing to check at a frame's start, and
            // the second frame needs at least two samples.
            if (t.nalLengthBytes == 0 || t.samples.size() < 2) continue;
            Bytes broken = file;
            std::fill_n(broken.begin() + static_cast<std::ptrdiff_t>(t.samples[1].offset), 4, 0);
            MemoryByteSource b(broken);
            // The tracks read from the intact file are used again: the damage is in the media
            // data, so the sample tables are still the same.
            const auto check = CheckFrameStarts(b, *tracks);
            EXPECT_EQ(check.verdict, FrameStarts::Wrong);
            // The check has to name the damaged frame itself and not just report that something is
            // wrong.
            EXPECT_EQ(check.badOffset, t.samples[1].offset);
            break;
        }
    }
    // No movie box: nothing to follow.
    const Bytes noMovie = cat({be32(16), text("ftypisom"), be32(0), be32(16), text("mdat"), randomBytes(8)});
    MemoryByteSource none(noMovie);
    EXPECT_FALSE(ReadMovieTracks(none).has_value());
}
