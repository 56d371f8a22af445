// Raws with containers of their own: Canon CRW (CIFF heap), Fujifilm RAF,
// Sigma X3F and Minolta MRW.
//
// CRW and X3F keep their directory at the end of the file, found through the
// file's last four bytes, which a carver cannot know. Both directories are
// self-describing, though: the readers search forward for a directory whose
// trailer points back at it and whose entries end where it begins.

#include "camrescue/carve/Families.h"
#include "camrescue/carve/TiffFields.h"

#include <sigcat/LittleEndianReader.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace camrescue::carve {
namespace {

using sigcat::LittleEndianReader;

constexpr std::size_t kBlockBytes = 256 * 1024;
constexpr std::uint64_t kMaxCrwBytes = 64ull << 20;   // the largest CRW files are ~20 MB
constexpr std::uint64_t kMaxX3fBytes = 256ull << 20;  // the largest X3F files are ~100 MB
constexpr std::uint32_t kMaxHeapEntries = 128;        // records in a CIFF root heap
constexpr std::uint32_t kMaxX3fEntries = 64;          // sections in an X3F directory

const tiff::ByteOrder kBig{true};
const tiff::ByteOrder kLittle{false};

// Reads exactly n bytes at off (false when they are not all there).
bool load(ByteSource& src, std::uint64_t off, std::size_t n, std::vector<std::uint8_t>& buf) {
    if (off > src.size() || n > src.size() - off) return false;
    buf.resize(n);
    return src.readAt(off, buf) == n;
}

// Looks for a 4-byte pattern at every offset of [from, to): calls
// visit(reader, blockStart, first) for consecutive blocks, which tests the
// offsets from `first` whose 4 bytes the block holds. Each block also holds
// the `lookBack` bytes before `first`. visit returns true to stop.
template <typename Visit>
void scanBlocks(ByteSource& src, std::uint64_t from, std::uint64_t to, std::size_t lookBack, Visit visit) {
    std::vector<std::uint8_t> buf(kBlockBytes + lookBack);
    std::uint64_t pos = from;
    while (pos + 4 <= to) {
        const std::uint64_t blockStart = pos - std::min<std::uint64_t>(lookBack, pos - from);
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), to - blockStart));
        // Bytes the caller holds in memory are looked at where they are.
        const std::span<const std::uint8_t> held = src.view(blockStart, want);
        const std::uint8_t* data = held.size() == want ? held.data() : buf.data();
        const std::size_t got =
            held.size() == want ? want : src.readAt(blockStart, std::span<std::uint8_t>(buf.data(), want));
        if (got < pos - blockStart + 4) return;
        if (visit(LittleEndianReader(data, got), blockStart, pos)) return;
        pos = blockStart + got - 3;  // the first offset this block could not test
    }
}

// ---- CRW ----------------------------------------------------------------------------------------
// "II", the header length, "HEAPCCDR", then the root heap up to the end of
// the file. A heap's last four bytes give its record table's offset in the
// heap; the table (a count and 10-byte records: type, size, offset) ends just
// before them, and the records' data ends just before the table.

// A root heap table ending at `trailer` (the 4-byte offset after it), checked
// against its records. `heap` is the heap's first byte in the file.
bool rootTableAt(const LittleEndianReader& r, std::size_t trailer, std::uint64_t blockStart, std::uint64_t heap) {
    const std::uint64_t at = blockStart + trailer;
    const std::uint32_t tableOffset = r.u32At(trailer);
    if (tableOffset + 2ull > at - heap) return false;
    const std::uint64_t tableBytes = at - heap - tableOffset;  // count + records
    if ((tableBytes - 2) % 10 != 0) return false;
    const std::uint64_t n = (tableBytes - 2) / 10;
    if (n == 0 || n > kMaxHeapEntries || tableBytes > trailer) return false;
    const std::size_t table = trailer - static_cast<std::size_t>(tableBytes);
    if (r.u16At(table) != n) return false;
    std::uint64_t dataEnd = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t rec = table + 2 + 10 * i;
        const std::uint16_t type = r.u16At(rec);
        const std::uint32_t size = r.u32At(rec + 2), offset = r.u32At(rec + 6);
        if ((type & 0xC000) == 0x4000) continue;  // value held in the record itself
        if ((type & 0xC000) != 0) return false;
        if (static_cast<std::uint64_t>(offset) + size > tableOffset) return false;
        dataEnd = std::max<std::uint64_t>(dataEnd, static_cast<std::uint64_t>(offset) + size);
    }
    return dataEnd != 0 && tableOffset - dataEnd < 4;
}

// After the heap, Canon's software may have added a trailer of its own
// ("CANON OPTIONAL DATA": a 28-byte header, data, a 64-byte footer).
std::uint64_t withOptionalTrailer(ByteSource& src, std::uint64_t end, std::uint64_t limit) {
    static constexpr char kTag[] = "CANON OPTIONAL DATA";  // with its NUL: 20 bytes
    std::vector<std::uint8_t> buf;
    if (!load(src, end, 28, buf)) return end;
    const LittleEndianReader head(buf.data(), buf.size());
    if (!head.bytesEqualAt(0, kTag, sizeof kTag)) return end;
    const std::uint64_t trailerEnd = end + 28 + kBig.u32(head, 24) + 64;
    if (trailerEnd > limit || !load(src, trailerEnd - 64, 64, buf)) return end;
    return LittleEndianReader(buf.data(), buf.size()).bytesEqualAt(0, kTag, sizeof kTag) ? trailerEnd : end;
}

// ---- X3F ----------------------------------------------------------------------------------------
// "FOVb", then sections ("SECi" images, "SECp" properties, "SECc" camera
// data), then the directory: "SECd", version, count, 12-byte entries (offset,
// length, type); the last four bytes of the file give the directory's offset.

constexpr std::size_t kX3fHeaderBytes = 40;

bool printable4(const LittleEndianReader& r, std::size_t off) {
    for (std::size_t i = 0; i < 4; ++i) {
        const std::uint8_t c = r.u8At(off + i);
        if (c < 0x20 || c > 0x7E) return false;
    }
    return r.has(off, 4);
}

// The file length when a valid directory starts at `at` of r (a block read
// from file offset `blockStart`), else 0. Bytes the block lacks are read from
// the source.
std::uint64_t x3fDirectoryEnd(ByteSource& src, const LittleEndianReader& block, std::size_t at,
                              std::uint64_t blockStart, std::uint64_t limit) {
    const std::uint64_t dirAt = blockStart + at;
    std::vector<std::uint8_t> buf;
    LittleEndianReader r = block;
    std::size_t base = at;
    if (!r.has(base, 12)) {
        if (!load(src, dirAt, 12, buf)) return 0;
        r = LittleEndianReader(buf.data(), buf.size());
        base = 0;
    }
    const std::uint32_t n = r.u32At(base + 8);
    if (n == 0 || n > kMaxX3fEntries) return 0;
    const std::size_t bytes = 12 + 12 * static_cast<std::size_t>(n) + 4;
    if (dirAt + bytes > limit) return 0;
    if (!r.has(base, bytes)) {
        if (!load(src, dirAt, bytes, buf)) return 0;
        r = LittleEndianReader(buf.data(), buf.size());
        base = 0;
    }
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::size_t e = base + 12 + 12 * i;
        const std::uint64_t offset = r.u32At(e), length = r.u32At(e + 4);
        if (offset < kX3fHeaderBytes || offset + length > dirAt || !printable4(r, e + 8)) return 0;
    }
    return r.u32At(base + bytes - 4) == dirAt ? dirAt + bytes : 0;
}

}  // namespace

std::optional<Extent> MeasureCrw(ByteSource& src) {
    const std::uint64_t limit = std::min(src.size(), kMaxRawBytes);
    std::vector<std::uint8_t> buf;
    if (!load(src, 0, 14, buf)) return std::nullopt;
    const LittleEndianReader head(buf.data(), buf.size());
    if (!head.bytesEqualAt(0, "II", 2) || !head.bytesEqualAt(6, "HEAPCCDR", 8)) return std::nullopt;
    const std::uint64_t heap = head.u32At(2);
    if (heap < 14 || heap > 4096) return std::nullopt;
    // The trailer of the root table is the first position p whose 4 bytes,
    // taken as a table offset, name a table that ends at p.
    constexpr std::size_t kLookBack = 2 + 10 * kMaxHeapEntries;
    std::uint64_t end = 0;
    scanBlocks(src, heap + 12, std::min(limit, kMaxCrwBytes), kLookBack,
               [&](const LittleEndianReader& r, std::uint64_t blockStart, std::uint64_t from) {
                   const std::span<const std::uint8_t> bytes = r.spanAt(0, r.size());
                   const std::uint64_t blockEnd = blockStart + r.size();
                   for (std::uint64_t p = from; p + 4 <= blockEnd; ++p) {
                       // The table offset lies between p - heap - 1282 and
                       // p - heap - 12: its upper half is one of two values,
                       // and its top byte nearly always one. Positions whose
                       // top byte differs are skipped with memchr.
                       const std::uint64_t rel = p - heap;
                       const std::uint64_t low = rel - std::min<std::uint64_t>(rel, kLookBack), high = rel - 12;
                       if ((low >> 24) == (high >> 24)) {
                           // Up to where the top byte of p - heap - 12 changes.
                           const std::uint64_t until = std::min(blockEnd, heap + 12 + (((high >> 24) + 1) << 24) + 3);
                           const std::size_t first = static_cast<std::size_t>(p - blockStart) + 3;
                           const std::size_t last = static_cast<std::size_t>(until - blockStart);
                           if (first >= last) break;
                           const void* hit = std::memchr(bytes.data() + first, static_cast<int>((high >> 24) & 0xFF), last - first);
                           if (!hit) {
                               p = until - 4;  // the loop's ++p: the first position not yet looked at
                               continue;
                           }
                           p = blockStart + static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(hit) - bytes.data()) - 3;
                       }
                       const std::size_t at = static_cast<std::size_t>(p - blockStart);
                       const std::uint64_t rel2 = p - heap;
                       const std::uint32_t upper = bytes[at + 2] | (static_cast<std::uint32_t>(bytes[at + 3]) << 8);
                       if (upper != ((rel2 - 12) >> 16) && upper != ((rel2 - std::min<std::uint64_t>(rel2, kLookBack)) >> 16))
                           continue;
                       if (rootTableAt(r, at, blockStart, heap)) {
                           end = p + 4;
                           return true;
                       }
                   }
                   return false;
               });
    if (end == 0) return std::nullopt;
    return Extent{withOptionalTrailer(src, end, limit), {}};
}

std::optional<Extent> MeasureRaf(ByteSource& src) {
    // "FUJIFILMCCD-RAW ", versions and the camera's name, then big-endian
    // offset/length pairs: the JPEG preview, the CFA header, the CFA data; a
    // longer header (the JPEG starting further on) holds a second CFA header
    // and data pair for cameras that record two raw images.
    const std::uint64_t limit = std::min(src.size(), kMaxRawBytes);
    std::vector<std::uint8_t> buf;
    if (!load(src, 0, 0x88, buf)) return std::nullopt;
    const LittleEndianReader r(buf.data(), buf.size());
    if (!r.bytesEqualAt(0, "FUJIFILMCCD-RAW ", 16)) return std::nullopt;
    const std::uint32_t jpeg = kBig.u32(r, 0x54);
    if (jpeg < 0x6C || kBig.u32(r, 0x58) == 0 || kBig.u32(r, 0x68) == 0) return std::nullopt;
    std::vector<std::size_t> pairs{0x54, 0x5C, 0x64};
    if (jpeg >= 0x88) pairs.insert(pairs.end(), {0x78, 0x80});
    std::uint64_t end = 0;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const std::uint64_t offset = kBig.u32(r, pairs[i]), length = kBig.u32(r, pairs[i] + 4);
        const bool fits = offset >= 0x6C && offset <= limit && length <= limit - offset;
        if (i < 3 && !fits) return std::nullopt;
        if (fits && length != 0) end = std::max(end, offset + length);  // the second pair only when it is one
    }
    if (!load(src, jpeg, 2, buf) || buf[0] != 0xFF || buf[1] != 0xD8) return std::nullopt;
    return Extent{end, {}};
}

std::optional<Extent> MeasureX3f(ByteSource& src) {
    const std::uint64_t limit = std::min({src.size(), kMaxRawBytes, kMaxX3fBytes});
    std::vector<std::uint8_t> buf;
    if (!load(src, 0, kX3fHeaderBytes, buf)) return std::nullopt;
    if (!LittleEndianReader(buf.data(), buf.size()).bytesEqualAt(0, "FOVb", 4)) return std::nullopt;
    std::uint64_t end = 0;
    scanBlocks(src, kX3fHeaderBytes, limit, 3,
               [&](const LittleEndianReader& r, std::uint64_t blockStart, std::uint64_t from) {
                   const std::span<const std::uint8_t> s = r.spanAt(0, r.size());
                   std::size_t i = static_cast<std::size_t>(from - blockStart);
                   while (i + 4 <= s.size()) {
                       const void* hit = std::memchr(s.data() + i, 'S', s.size() - 3 - i);
                       if (!hit) break;
                       i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - s.data());
                       if (r.bytesEqualAt(i, "SECd", 4)) {
                           end = x3fDirectoryEnd(src, r, i, blockStart, limit);
                           if (end != 0) return true;
                       }
                       ++i;
                   }
                   return false;
               });
    if (end == 0) return std::nullopt;
    return Extent{end, {}};
}

std::optional<Extent> MeasureMrw(ByteSource& src) {
    // "\0MRM" and the big-endian length of the header blocks that follow it
    // ("\0PRD" picture dimensions, "\0TTW" TIFF tags, ...); the raw data comes
    // right after them, as many bytes as the sensor's rows and columns at the
    // stored bit depth take.
    const std::uint64_t limit = std::min(src.size(), kMaxRawBytes);
    std::vector<std::uint8_t> buf;
    if (!load(src, 0, 8, buf)) return std::nullopt;
    LittleEndianReader r(buf.data(), buf.size());
    if (!r.bytesEqualAt(0, "\0MRM", 4)) return std::nullopt;
    const std::uint64_t data = 8ull + kBig.u32(r, 4);
    if (data > limit || data > (1u << 20)) return std::nullopt;
    if (!load(src, 8, static_cast<std::size_t>(data - 8), buf)) return std::nullopt;
    r = LittleEndianReader(buf.data(), buf.size());
    for (std::size_t at = 0, blocks = 0; at + 8 <= r.size() && blocks < 64; ++blocks) {
        const std::uint64_t length = kBig.u32(r, at + 4);
        if (!r.bytesEqualAt(at, "\0PRD", 4)) {
            at += 8 + static_cast<std::size_t>(std::min<std::uint64_t>(length, r.size()));
            continue;
        }
        if (length < 19 || !r.has(at + 8, 19)) return std::nullopt;
        const std::uint64_t rows = kBig.u16(r, at + 16), columns = kBig.u16(r, at + 18);
        const std::uint8_t bits = r.u8At(at + 24), storage = r.u8At(at + 26);
        std::uint64_t rowBytes = 0;
        if (bits == 12 && storage == 0x59) rowBytes = (columns * 12 + 7) / 8;  // packed
        else if (bits == 16 && storage == 0x52) rowBytes = columns * 2;      // one 16-bit word a pixel
        if (rowBytes == 0 || rows == 0) return std::nullopt;
        const std::uint64_t end = data + rows * rowBytes;
        if (end > limit) return std::nullopt;
        return Extent{end, {}};
    }
    return std::nullopt;
}

}  // namespace camrescue::carve
