// PNG and GIF pictures.
//
// PNG: the 8-byte signature, then chunks (32-bit big-endian data length, a
// type of four letters, the data, a CRC) up to and including IEND. The first
// chunk is IHDR, 13 bytes, whose CRC must match: it tells a picture from a
// stray signature.
//
// GIF: header, logical screen descriptor and global colour table, then blocks
// until the trailer byte 3B: images (descriptor, local colour table, code size
// and data sub-blocks) and extensions (label and sub-blocks). Sub-blocks are a
// length byte and that many bytes, ended by a zero length.
#include "camrescue/carve/Families.h"
#include "camrescue/carve/MediaReading.h"

#include <algorithm>

namespace camrescue::carve {
namespace {

using media::SourceWindow;

std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const std::uint8_t b : bytes) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

bool letter(std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

std::optional<Extent> MeasurePng(ByteSource& src) {
    const std::uint64_t limit = std::min(src.size(), kMaxPhotoBytes);
    SourceWindow w(src, 16 << 10);
    static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    const sigcat::LittleEndianReader head = w.view(0, 8 + 25);
    if (!head.has(0, 8 + 25) || !std::equal(kSignature, kSignature + 8, head.spanAt(0, 8).begin())) return std::nullopt;
    if (media::be32(head, 8) != 13 || media::be32(head, 12) != media::fourCc("IHDR") ||
        crc32(head.spanAt(12, 17)) != media::be32(head, 29))
        return std::nullopt;
    // Every chunk takes at least 12 bytes, so the walk ends within the limit.
    std::uint64_t pos = 8;
    while (limit - pos >= 12) {
        const sigcat::LittleEndianReader r = w.view(pos, 8);
        if (!r.has(0, 8)) return std::nullopt;
        const std::uint64_t length = media::be32(r, 0);
        if (length > 0x7FFFFFFFu || length > limit - pos - 12) return std::nullopt;
        for (std::size_t i = 4; i < 8; ++i)
            if (!letter(r.u8At(i))) return std::nullopt;
        pos += 12 + length;
        if (media::be32(r, 4) == media::fourCc("IEND")) return Extent{pos, {}};
    }
    return std::nullopt;
}

std::optional<Extent> MeasureGif(ByteSource& src) {
    const std::uint64_t limit = std::min(src.size(), kMaxPhotoBytes);
    SourceWindow w(src, 16 << 10);
    const sigcat::LittleEndianReader head = w.view(0, 13);
    if (!head.has(0, 13) || media::be32(head, 0) != media::fourCc("GIF8") ||
        (head.u8At(4) != '7' && head.u8At(4) != '9') || head.u8At(5) != 'a')
        return std::nullopt;
    auto colourTable = [](std::uint8_t flags) -> std::uint64_t { return (flags & 0x80) ? 3u << ((flags & 7) + 1) : 0; };
    std::uint64_t pos = 13 + colourTable(head.u8At(10));
    // Sub-blocks from pos to their zero terminator; false when they run out of the source.
    auto skipSubBlocks = [&]() {
        while (pos < limit) {
            const sigcat::LittleEndianReader b = w.view(pos, 1);
            if (!b.has(0, 1)) return false;
            const std::uint8_t n = b.u8At(0);
            pos += 1 + n;
            if (n == 0) return true;
        }
        return false;
    };
    // Every block moves at least one byte, so the walk ends within the limit.
    while (pos < limit) {
        const sigcat::LittleEndianReader r = w.view(pos, 10);
        if (!r.has(0, 1)) return std::nullopt;
        switch (r.u8At(0)) {
            case 0x3B:
                return Extent{pos + 1, {}};
            case 0x2C: {  // image: descriptor, colour table, code size, data
                if (!r.has(0, 10)) return std::nullopt;
                pos += 10 + colourTable(r.u8At(9));
                if (pos >= limit) return std::nullopt;
                const sigcat::LittleEndianReader code = w.view(pos, 1);
                if (!code.has(0, 1) || code.u8At(0) < 1 || code.u8At(0) > 12) return std::nullopt;
                pos += 1;
                if (!skipSubBlocks()) return std::nullopt;
                break;
            }
            case 0x21:  // extension: label, sub-blocks
                pos += 2;
                if (!skipSubBlocks()) return std::nullopt;
                break;
            default:
                return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace camrescue::carve
