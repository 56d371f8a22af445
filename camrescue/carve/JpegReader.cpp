// JPEG: a marker walk from the start of image to its end. Segments are skipped
// by their lengths (so thumbnails and previews inside APPn blocks never end the
// walk), entropy-coded data is searched for its next marker 64 bytes at a time, and a
// multi-picture index (APP2 "MPF") extends the file over the pictures it lists
// after the first one.

#include "camrescue/carve/Families.h"
#include "camrescue/carve/TiffFields.h"

#include <sigcat/LittleEndianReader.h>

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace camrescue::carve {

// The first FF in p[0, n - 1) whose next byte ends entropy-coded data: not
// 00 (a stuffed byte), not D0-D7 (a restart marker) and not FF (fill); n when
// there is none. Stuffed FF bytes come every few hundred bytes of a picture,
// so the bytes are looked at 64 at a time rather than stopping at each FF.
std::size_t FirstEntropyEnd(const std::uint8_t* p, std::size_t n) {
    const auto ends = [](std::uint8_t next) { return next != 0x00 && next != 0xFF && (next & 0xF8) != 0xD0; };
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i ff = _mm_set1_epi8(static_cast<char>(0xFF));
    const __m128i zero = _mm_setzero_si128();
    const __m128i highFive = _mm_set1_epi8(static_cast<char>(0xF8));
    const __m128i restart = _mm_set1_epi8(static_cast<char>(0xD0));
    const auto load = [p](std::size_t at) {
        __m128i v;
        std::memcpy(&v, p + at, sizeof v);   // an unaligned 16-byte load
        return v;
    };
    for (; i + 64 < n; i += 64) {   // p[i + 64] is read as the last next byte
        const __m128i any = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(load(i), ff), _mm_cmpeq_epi8(load(i + 16), ff)),
                                         _mm_or_si128(_mm_cmpeq_epi8(load(i + 32), ff), _mm_cmpeq_epi8(load(i + 48), ff)));
        if (_mm_movemask_epi8(any) == 0) continue;
        for (std::size_t k = i; k < i + 64; k += 16) {
            const __m128i next = load(k + 1);
            const __m128i goesOn = _mm_or_si128(
                _mm_or_si128(_mm_cmpeq_epi8(next, zero), _mm_cmpeq_epi8(next, ff)),
                _mm_cmpeq_epi8(_mm_and_si128(next, highFive), restart));
            const int hits = _mm_movemask_epi8(_mm_andnot_si128(goesOn, _mm_cmpeq_epi8(load(k), ff)));
            if (hits != 0) return k + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
        }
    }
#endif
    while (i + 1 < n) {
        const void* hit = std::memchr(p + i, 0xFF, n - 1 - i);
        if (!hit) break;
        const std::size_t at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - p);
        if (ends(p[at + 1])) return at;
        i = at + 1;
    }
    return n;
}

namespace {

using sigcat::LittleEndianReader;

constexpr std::size_t kBlockBytes = 256 * 1024;
constexpr int kMaxSegments = 20000;             // markers outside entropy-coded data
constexpr std::uint64_t kMaxFillBytes = 65536;  // FF fill bytes before one marker
constexpr std::size_t kMaxPictures = 16;        // further pictures of a multi-picture file
constexpr std::uint32_t kMaxIndexEntries = 512; // entries of an Exif or MPF directory
// Some cameras (Sony's MPF-writing models) fill their JPEG files with zeros up
// to a multiple of this size; the zeros are part of the file they wrote.
constexpr std::uint64_t kZeroFillUnit = 32 * 1024;
// Files start on sector boundaries (512 bytes divides every sector size).
constexpr std::uint64_t kSectorUnit = 512;

// The bytes of the candidate through one reused buffer, up to a limit.
class Blocks {
public:
    Blocks(ByteSource& src, std::uint64_t limit) : src_(src), limit_(limit), buf_(kBlockBytes) {}

    std::uint64_t limit() const { return limit_; }

    // A reader over up to n bytes at pos: fewer where the limit is or the drive cannot be read.
    LittleEndianReader at(std::uint64_t pos, std::size_t n) {
        if (pos >= limit_) return {};
        n = static_cast<std::size_t>(std::min<std::uint64_t>({n, kBlockBytes, limit_ - pos}));
        if (pos < start_ || pos - start_ + n > filled_) refill(pos);
        return rest(pos, n);
    }

    // Whatever the buffer holds from pos on (refilled there when it holds nothing).
    LittleEndianReader from(std::uint64_t pos) {
        if (pos >= limit_) return {};
        if (pos < start_ || pos - start_ >= filled_) refill(pos);
        return rest(pos, kBlockBytes);
    }

    int byteAt(std::uint64_t pos) {
        const LittleEndianReader r = at(pos, 1);
        return r.size() ? r.u8At(0) : -1;
    }

    // Offset of the marker that ends the entropy-coded data from pos on: the
    // first FF followed by neither 00 (a stuffed byte), a restart marker nor
    // more fill; limit() when there is none. Most FF bytes are stuffed ones,
    // so the next byte is looked at in the buffer wherever it is there.
    std::uint64_t findScanEnd(std::uint64_t pos) {
        while (pos < limit_) {
            const LittleEndianReader r = from(pos);
            if (r.size() == 0) break;
            const std::span<const std::uint8_t> s = r.spanAt(0, r.size());
            const std::size_t n = s.size();
            const std::size_t end = FirstEntropyEnd(s.data(), n);
            if (end < n) return pos + end;
            // An FF as the block's last byte: its next byte is in the next block.
            if (s[n - 1] != 0xFF) {
                pos += n;
                continue;
            }
            const std::uint64_t at = pos + n - 1;
            const int next = byteAt(at + 1);
            if (next < 0) return limit_;
            if (next == 0x00 || (next >= 0xD0 && next <= 0xD7))
                pos = at + 2;
            else if (next == 0xFF)
                pos = at + 1;
            else
                return at;
        }
        return limit_;
    }

    bool allZero(std::uint64_t pos, std::uint64_t end) {
        while (pos < end) {
            const LittleEndianReader r = from(pos);
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(r.size(), end - pos));
            if (n == 0) return false;
            const std::span<const std::uint8_t> s = r.spanAt(0, n);
            if (std::any_of(s.begin(), s.end(), [](std::uint8_t b) { return b != 0; })) return false;
            pos += n;
        }
        return true;
    }

private:
    void refill(std::uint64_t pos) {
        start_ = pos;
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kBlockBytes, limit_ - pos));
        // Bytes the caller already holds in memory are looked at where they are.
        const std::span<const std::uint8_t> held = src_.view(pos, want);
        if (held.size() == want) {
            data_ = held.data();
            filled_ = held.size();
            return;
        }
        // A block that runs over the end of what is held is put together in
        // the buffer: the held part, what is held after it (the next chunk),
        // and only the rest read.
        data_ = buf_.data();
        std::size_t got = 0;
        for (std::span<const std::uint8_t> part = held; !part.empty() && got < want;
             part = src_.view(pos + got, want - got)) {
            const std::size_t n = std::min(part.size(), want - got);
            std::memcpy(buf_.data() + got, part.data(), n);
            got += n;
        }
        if (got < want) got += src_.readAt(pos + got, std::span<std::uint8_t>(buf_.data() + got, want - got));
        filled_ = got;
    }
    LittleEndianReader rest(std::uint64_t pos, std::size_t n) const {
        if (pos < start_ || pos - start_ >= filled_) return {};
        const std::size_t at = static_cast<std::size_t>(pos - start_);
        return LittleEndianReader(data_ + at, std::min(n, filled_ - at));
    }

    ByteSource& src_;
    std::uint64_t limit_;
    std::vector<std::uint8_t> buf_;
    const std::uint8_t* data_ = nullptr;  // buf_, or bytes the source holds
    std::uint64_t start_ = 0;
    std::size_t filled_ = 0;
};

std::uint16_t be16(const LittleEndianReader& r, std::size_t off) {
    return tiff::ByteOrder{true}.u16(r, off);
}

bool isFrameMarker(int m) {  // SOF0..SOF15 (C4 DHT, C8 JPG, CC DAC are not frames)
    return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

// What the primary picture's headers say about the rest of the file.
struct FileFacts {
    bool multiPicture = false;  // an MPF index was there
    bool sonyMake = false;
    struct Picture {
        std::uint64_t offset;
        std::uint64_t size;
    };
    std::vector<Picture> pictures;  // further pictures the index lists
};

// IFD0 of the TIFF block at `tiff` of r: its entry count and where its entries start.
bool firstDirectory(const LittleEndianReader& r, std::size_t tiff, tiff::ByteOrder bo, std::size_t& entries,
                    std::uint16_t& count) {
    if (bo.u16(r, tiff + 2) != 42) return false;
    const std::uint64_t ifd = static_cast<std::uint64_t>(tiff) + bo.u32(r, tiff + 4);
    if (ifd + 2 > r.size()) return false;
    count = bo.u16(r, static_cast<std::size_t>(ifd));
    entries = static_cast<std::size_t>(ifd) + 2;
    return count <= kMaxIndexEntries && r.has(entries, 12u * count);
}

// APP1 Exif: the camera's maker from IFD0.
void readExif(const LittleEndianReader& r, FileFacts& facts) {
    static constexpr std::uint8_t kExif[6] = {'E', 'x', 'i', 'f', 0, 0};
    if (!r.bytesEqualAt(0, kExif, sizeof kExif)) return;
    const auto bo = tiff::byteOrderAt(r, 6);
    std::size_t entries = 0;
    std::uint16_t count = 0;
    if (!bo || !firstDirectory(r, 6, *bo, entries, count)) return;
    for (std::uint16_t i = 0; i < count; ++i) {
        const tiff::Entry e = tiff::entryAt(r, entries + 12u * i, *bo);
        if (e.tag != 0x10F || e.type != 2 || e.count < 4) continue;
        const std::size_t at = e.inLine() ? e.valueAt : 6 + static_cast<std::size_t>(e.value);
        facts.sonyMake = r.textAt(at, "SONY");
        return;
    }
}

// APP2 MPF: the pictures of a multi-picture file. Offsets count from the
// index's own TIFF header, which starts 4 bytes into the segment data at
// file offset `tiffAt`.
void readMultiPicture(const LittleEndianReader& r, std::uint64_t tiffAt, FileFacts& facts) {
    static constexpr std::uint8_t kMpf[4] = {'M', 'P', 'F', 0};
    if (!r.bytesEqualAt(0, kMpf, sizeof kMpf)) return;
    const auto bo = tiff::byteOrderAt(r, 4);
    std::size_t entries = 0;
    std::uint16_t count = 0;
    if (!bo || !firstDirectory(r, 4, *bo, entries, count)) return;
    facts.multiPicture = true;
    for (std::uint16_t i = 0; i < count; ++i) {
        const tiff::Entry e = tiff::entryAt(r, entries + 12u * i, *bo);
        if (e.tag != 0xB002 || e.type != 7 || e.count < 16) continue;
        // 16 bytes a picture: attributes, size, offset, two dependent-picture numbers.
        const std::size_t list = 4 + static_cast<std::size_t>(e.value);
        const std::size_t n = std::min<std::size_t>(e.count / 16, kMaxPictures + 1);
        if (!r.has(list, 16 * n)) return;
        for (std::size_t k = 0; k < n; ++k) {
            const std::uint32_t size = bo->u32(r, list + 16 * k + 4);
            const std::uint32_t offset = bo->u32(r, list + 16 * k + 8);
            if (offset != 0 && size != 0) facts.pictures.push_back({tiffAt + offset, size});
        }
        return;
    }
}

// A byte after FF that begins a JPEG structure (a start, an end, a table,
// a frame, a scan, an application segment or a comment).
bool startsStructure(int code) {
    return code == 0xD8 || code == 0xD9 || code == 0xDA || code == 0xDB || code == 0xDD || code == 0xFE ||
           (code >= 0xC0 && code <= 0xCF) || (code >= 0xE0 && code <= 0xEF);
}

// The marker walk of one picture from its FF D8 at `start`: the offset just
// past its FF D9, or nullopt when the structure is broken or runs past the
// limit. `facts` (primary picture only) collects what the headers say.
std::optional<std::uint64_t> walkPicture(Blocks& b, std::uint64_t start, FileFacts* facts) {
    if (b.byteAt(start) != 0xFF || b.byteAt(start + 1) != 0xD8) return std::nullopt;
    std::uint64_t pos = start + 2;
    bool frame = false;
    bool scan = false;
    for (int segment = 0; segment < kMaxSegments; ++segment) {
        if (b.byteAt(pos) != 0xFF) return std::nullopt;
        std::uint64_t codeAt = pos + 1;
        int code = b.byteAt(codeAt);
        while (code == 0xFF) {  // fill bytes before the marker
            if (++codeAt - pos > kMaxFillBytes) return std::nullopt;
            code = b.byteAt(codeAt);
        }
        if (code < 0) return std::nullopt;
        pos = codeAt - 1;
        if (code == 0xD9) {
            if (!scan) return std::nullopt;
            return pos + 2;
        }
        if (code == 0x01 || (code >= 0xD0 && code <= 0xD7)) {  // markers without a length
            pos += 2;
            continue;
        }
        if (code < 0xC0 || code == 0xD8) return std::nullopt;  // reserved, stuffing, or a nested start
        const LittleEndianReader lenBytes = b.at(pos + 2, 2);
        if (lenBytes.size() < 2) return std::nullopt;
        const std::uint16_t len = be16(lenBytes, 0);
        if (len < 2) return std::nullopt;
        const std::uint64_t segmentEnd = pos + 2 + len;
        if (segmentEnd > b.limit()) return std::nullopt;
        if (isFrameMarker(code)) frame = true;
        if (facts && (code == 0xE1 || code == 0xE2) && len > 2) {
            const LittleEndianReader data = b.at(pos + 4, len - 2u);
            if (data.size() == len - 2u) {
                if (code == 0xE1 && !facts->sonyMake) readExif(data, *facts);
                if (code == 0xE2 && !facts->multiPicture) readMultiPicture(data, pos + 8, *facts);
            }
        }
        pos = segmentEnd;
        if (code != 0xDA) continue;
        if (!frame) return std::nullopt;
        scan = true;
        // Entropy-coded data: FF is followed by 00 (a stuffed byte), a restart
        // marker, more fill, or the marker that ends the scan.
        pos = b.findScanEnd(pos);
        if (pos >= b.limit()) return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::optional<Extent> MeasureJpeg(ByteSource& src) {
    Blocks b(src, std::min(src.size(), kMaxPhotoBytes));
    FileFacts facts;
    const std::optional<std::uint64_t> primaryEnd = walkPicture(b, 0, &facts);
    if (!primaryEnd) return std::nullopt;
    std::uint64_t end = *primaryEnd;
    // Further pictures of a multi-picture file follow the first one's end. One
    // that is not there (overwritten) adds nothing; one that starts right but
    // does not walk is taken at the size the index gives.
    std::size_t measured = 0;
    for (const FileFacts::Picture& p : facts.pictures) {
        if (measured == kMaxPictures) break;
        if (p.offset < *primaryEnd || p.offset >= b.limit() || p.size > b.limit() - p.offset) continue;
        if (b.byteAt(p.offset) != 0xFF || b.byteAt(p.offset + 1) != 0xD8) continue;
        ++measured;
        const std::optional<std::uint64_t> pictureEnd = walkPicture(b, p.offset, nullptr);
        end = std::max(end, pictureEnd ? *pictureEnd : p.offset + p.size);
    }
    if (facts.sonyMake && facts.multiPicture && end % kZeroFillUnit != 0) {
        const std::uint64_t filled = (end / kZeroFillUnit + 1) * kZeroFillUnit;
        if (filled <= b.limit() && b.allZero(end, filled)) end = filled;
        return Extent{end, {}};
    }
    // Some cameras write fill bytes (FF) after the end of image, a few to pad
    // the file to a small multiple. They are the file's when they are that
    // few (a longer run of FF is old data the file ended in), stay in its last
    // sector (a file that starts on the next sector boundary is another file)
    // and no marker follows them (then they begin the remains of another
    // picture).
    constexpr std::uint64_t kMaxTrailingFill = 63;
    std::uint64_t fill = end;
    while (fill % kSectorUnit != 0 && fill < b.limit() && b.byteAt(fill) == 0xFF) ++fill;
    if (fill > end && fill - end <= kMaxTrailingFill && fill % kSectorUnit != 0 && !startsStructure(b.byteAt(fill)))
        end = fill;
    return Extent{end, {}};
}

}  // namespace camrescue::carve
