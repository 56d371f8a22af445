/*
 * Indexes the saved files by first sector; for a start found at a sector, lengthAt gives the
 * longest matching file there, or 0.
 */
#include "camrescue/deepscan/AlreadySaved.h"

#include <algorithm>

namespace camrescue {

AlreadySaved::AlreadySaved(const std::vector<SavedExtent>& extents, std::int32_t bytesPerSector)
    : bytesPerSector_(std::max<std::int64_t>(bytesPerSector, 1)) {
    for (const SavedExtent& e : extents)
        if (e.size > 0) byFirstSector_.emplace(e.firstSector, e);
}

std::int64_t AlreadySaved::lengthAt(std::int64_t sector, const std::optional<carve::Extent>& measured) const {
    std::int64_t length = 0;
    const auto [first, last] = byFirstSector_.equal_range(sector);
    for (auto it = first; it != last; ++it) {
        const SavedExtent& e = it->second;
        const auto bytes = measured ? static_cast<std::int64_t>(measured->length) : 0;
        // With 512-byte sectors, a measured 1000 bytes matches a saved 1020 (two sectors each),
        // but not 1030 (three) or 990 (shorter than measured).
        const bool same = measured ? bytes <= e.size && sectorsOf(bytes) == sectorsOf(e.size) : e.live;
        if (same) length = std::max(length, e.size);
    }
    return length;
}

}  // namespace camrescue
