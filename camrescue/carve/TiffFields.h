#pragma once
// Fields of TIFF-structured bytes (TIFF files and the raws built on them, the
// Exif and multi-picture blocks inside JPEG files): either byte order, read
// through the bounds-checked reader. A field whose bytes are not all there
// reads as zero, like the reader's own reads.

#include <sigcat/LittleEndianReader.h>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace camrescue::carve::tiff {

struct ByteOrder {
    bool bigEndian = false;  // "MM" (Motorola) rather than "II" (Intel)

    std::uint16_t u16(const sigcat::LittleEndianReader& r, std::size_t off) const {
        const std::uint16_t v = r.u16At(off);
        return bigEndian ? static_cast<std::uint16_t>((v >> 8) | (v << 8)) : v;
    }
    std::uint32_t u32(const sigcat::LittleEndianReader& r, std::size_t off) const {
        const std::uint32_t v = r.u32At(off);
        if (!bigEndian) return v;
        return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
    }
};

// The byte order named by the two bytes at `off` ("II" or "MM").
inline std::optional<ByteOrder> byteOrderAt(const sigcat::LittleEndianReader& r, std::size_t off) {
    if (!r.has(off, 2)) return std::nullopt;
    const std::uint8_t a = r.u8At(off), b = r.u8At(off + 1);
    if (a == 'I' && b == 'I') return ByteOrder{false};
    if (a == 'M' && b == 'M') return ByteOrder{true};
    return std::nullopt;
}

// Bytes of one value of a field type; 0 for a type this reader does not know
// (its entry is then skipped, as TIFF readers do).
constexpr unsigned typeSize(std::uint16_t type) {
    switch (type) {
        case 1: case 2: case 6: case 7: return 1;   // BYTE, ASCII, SBYTE, UNDEFINED
        case 3: case 8: return 2;                   // SHORT, SSHORT
        case 4: case 9: case 11: case 13: return 4; // LONG, SLONG, FLOAT, IFD
        case 5: case 10: case 12: return 8;         // RATIONAL, SRATIONAL, DOUBLE
        default: return 0;
    }
}

// One 12-byte directory entry.
struct Entry {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    std::uint32_t value = 0;      // the value field as a LONG: an offset when the data is out of line
    std::size_t valueAt = 0;      // where the value field is in the reader the entry came from

    std::uint64_t dataSize() const { return static_cast<std::uint64_t>(count) * typeSize(type); }
    bool inLine() const { return dataSize() <= 4; }
};

inline Entry entryAt(const sigcat::LittleEndianReader& r, std::size_t off, ByteOrder bo) {
    Entry e;
    e.tag = bo.u16(r, off);
    e.type = bo.u16(r, off + 2);
    e.count = bo.u32(r, off + 4);
    e.value = bo.u32(r, off + 8);
    e.valueAt = off + 8;
    return e;
}

// The first value of a SHORT or LONG entry held in line (0 otherwise).
inline std::uint32_t inLineNumber(const sigcat::LittleEndianReader& r, const Entry& e, ByteOrder bo) {
    if (e.count == 0) return 0;
    if (e.type == 3 || e.type == 8) return bo.u16(r, e.valueAt);
    if (e.type == 4 || e.type == 9 || e.type == 13) return e.value;
    return 0;
}

}  // namespace camrescue::carve::tiff
