#pragma once
// The files the file system pass saved whole from consecutive sectors, as the
// Deep Scan meets them: a start at such a file's first sector is that file,
// passed over instead of cut out a second time.

#include "camrescue/carve/StructureReader.h"
#include "camrescue/fat/FATEngine.h"

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace camrescue {

class AlreadySaved {
public:
    AlreadySaved(const std::vector<SavedExtent>& extents, std::int32_t bytesPerSector);

    // The bytes to pass over when the start at `sector` is a file saved
    // already, 0 when it is not (carve it). With the start's length from its
    // structure (`measured`): a saved file of that length, or a few bytes more
    // in the same last sector (a camera that writes a little past its own
    // headers' length: the saved file holds all the carve would). Without
    // one: a live file's, whatever its length.
    std::int64_t lengthAt(std::int64_t sector, const std::optional<carve::Extent>& measured) const;

private:
    std::int64_t sectorsOf(std::int64_t bytes) const { return (bytes + bytesPerSector_ - 1) / bytesPerSector_; }

    std::unordered_multimap<std::int64_t, SavedExtent> byFirstSector_;
    std::int64_t bytesPerSector_;
};

}  // namespace camrescue
