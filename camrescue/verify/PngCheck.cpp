// PNG pictures: the signature, then every chunk's length, type and CRC (zlib's
// crc32 over type and data) up to IEND. A chunk that runs past the file's end,
// or a file that ends before IEND, is a cut file; a CRC that does not match is
// corrupt data inside that chunk.

#include "camrescue/carve/MediaReading.h"
#include "camrescue/verify/FormatChecks.h"

#include <sigcat/LittleEndianReader.h>

#include <algorithm>

#include <zlib.h>

namespace camrescue::verify::detail {

FileCheck CheckPng(std::span<const std::uint8_t> bytes) {
    static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    const sigcat::LittleEndianReader r(bytes);
    if (!r.bytesEqualAt(0, kSignature, sizeof kSignature))
        return Damaged("png", "corrupt", "the file does not start with a PNG signature", 0);
    std::size_t pos = 8;
    std::size_t chunk = 0;
    for (;;) {
        if (!r.has(pos, 12)) {
            return Damaged("png", "truncated",
                           "the file ends at byte " + std::to_string(bytes.size()) + " before the picture's end (IEND)",
                           static_cast<std::int64_t>(std::min(pos, bytes.size())));
        }
        const std::uint32_t length = carve::media::be32(r, pos);
        const std::uint32_t type = carve::media::be32(r, pos + 4);
        if (length > 0x7FFFFFFFu || !r.has(pos + 8, static_cast<std::size_t>(length) + 4)) {
            return Damaged("png", "truncated",
                           "chunk " + std::to_string(chunk + 1) + " runs past the file's end (byte " +
                               std::to_string(bytes.size()) + ")",
                           static_cast<std::int64_t>(pos));
        }
        const std::span<const std::uint8_t> covered = r.spanAt(pos + 4, static_cast<std::size_t>(length) + 4);
        const auto crc = static_cast<std::uint32_t>(::crc32(0L, covered.data(), static_cast<uInt>(covered.size())));
        if (crc != carve::media::be32(r, pos + 8 + length)) {
            return Damaged("png", "corrupt",
                           "chunk " + std::to_string(chunk + 1) + " at byte " + std::to_string(pos) +
                               " fails its CRC: its data is not what was written",
                           static_cast<std::int64_t>(pos));
        }
        pos += 12 + static_cast<std::size_t>(length);
        ++chunk;
        if (type == carve::media::fourCc("IEND")) break;
    }
    FileCheck c = Whole("png");
    c.decoded = 1;
    return c;
}

}  // namespace camrescue::verify::detail
