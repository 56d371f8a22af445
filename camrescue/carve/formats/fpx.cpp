// FlashPix (Kodak's FPX): a compound file, a small file system of its own in
// sectors of 512 (or 4096) bytes. Its allocation table marks every sector the
// file uses, so the last sector in use is where the file ends.
#include "camrescue/carve/formats/Format.h"

#include <algorithm>
#include <vector>

namespace camrescue::formats {

namespace {

constexpr std::uint32_t kFreeSector = 0xFFFFFFFF;
constexpr std::uint32_t kMaxRegularSector = 0xFFFFFFFA;
constexpr std::size_t kHeaderTableEntries = 109;

bool starts(const sigcat::LittleEndianReader& r) {
    return r.textAt(0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1") && r.u16At(0x1C) == 0xFFFE &&
           (r.u16At(0x1E) == 9 || r.u16At(0x1E) == 12);
}

// The sectors that hold the allocation table, from the header's list and the
// chain of further lists behind it; empty when a list points outside the file.
std::vector<std::uint32_t> tableSectors(carve::ByteSource& src, const sigcat::LittleEndianReader& header,
                                        std::uint32_t sectorSize, std::uint64_t limit) {
    const std::uint32_t count = header.u32At(0x2C);
    // A table names at most the sectors the file may have.
    if (count == 0 || count > limit / sectorSize) return {};
    std::vector<std::uint32_t> sectors;
    for (std::size_t i = 0; i < kHeaderTableEntries && sectors.size() < count; ++i)
        sectors.push_back(header.u32At(0x4C + 4 * i));
    std::uint32_t next = header.u32At(0x44);
    std::vector<std::uint8_t> list(sectorSize);
    for (std::uint32_t lists = header.u32At(0x48); lists > 0 && sectors.size() < count; --lists) {
        const std::uint64_t at = (static_cast<std::uint64_t>(next) + 1) * sectorSize;
        if (next > kMaxRegularSector || at + sectorSize > limit || src.readAt(at, list) != sectorSize) return {};
        const sigcat::LittleEndianReader r(list);
        for (std::uint32_t k = 0; k + 1 < sectorSize / 4 && sectors.size() < count; ++k) sectors.push_back(r.u32At(4 * k));
        next = r.u32At(sectorSize - 4);
    }
    if (sectors.size() != count) return {};
    return sectors;
}

std::optional<carve::Extent> measure(carve::ByteSource& src) {
    std::uint8_t head[512] = {};
    if (src.readAt(0, head) != sizeof head) return std::nullopt;
    const sigcat::LittleEndianReader header(head);
    if (!starts(header)) return std::nullopt;
    const std::uint32_t sectorSize = 1u << header.u16At(0x1E);
    const std::uint64_t limit = std::min<std::uint64_t>(src.size(), kPhotoCeiling);
    const std::vector<std::uint32_t> tables = tableSectors(src, header, sectorSize, limit);
    if (tables.empty()) return std::nullopt;
    std::uint64_t lastUsed = 0;
    bool any = false;
    std::vector<std::uint8_t> table(sectorSize);
    for (std::size_t t = 0; t < tables.size(); ++t) {
        const std::uint64_t at = (static_cast<std::uint64_t>(tables[t]) + 1) * sectorSize;
        if (tables[t] > kMaxRegularSector || at + sectorSize > limit || src.readAt(at, table) != sectorSize)
            return std::nullopt;
        const sigcat::LittleEndianReader r(table);
        for (std::uint32_t k = 0; k < sectorSize / 4; ++k) {
            const std::uint32_t entry = r.u32At(4 * k);
            if (entry == kFreeSector) continue;
            lastUsed = t * (sectorSize / 4) + k;
            any = true;
        }
    }
    if (!any) return std::nullopt;
    const std::uint64_t length = (lastUsed + 2) * sectorSize;
    if (length > limit) return std::nullopt;
    return carve::Extent{length, {}};
}

}  // namespace

extern const Format kFpx;
const Format kFpx{"FlashPix picture", "FPX", Family::Photo, kPhotoCeiling, starts, measure, Check::Structure,
                  Thumb::None};

}  // namespace camrescue::formats
