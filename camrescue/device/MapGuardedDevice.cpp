#include "camrescue/device/MapGuardedDevice.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

namespace camrescue {

IoResult MapGuardedDevice::readAt(std::uint64_t offset, std::span<std::uint8_t> out) {
    if (out.empty()) return {0, 0};
    // As much as the device holds; past its end the inner device says so.
    const std::uint64_t inside = offset < size() ? std::min<std::uint64_t>(out.size(), size() - offset) : 0;
    // Device offsets are shifted to the map's, which count from the start of the imaged source.
    // One unfinished byte fails the whole read with nothing delivered.
    if (inside > 0 && !map_.finished(mapOffset_ + offset, inside)) return {0, EIO};
    return inner().readAt(offset, out);
}

std::optional<RescueMap> MapBesideImage(const std::string& sourcePath, std::string& mapError) {
    mapError.clear();
    struct stat st {};
    if (sourcePath.empty() || ::stat(sourcePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // An unfinished backup (card.partial.img) has the map of its chosen name (card.img.map).
    std::string mapPath = MapPathFor(sourcePath);
    if (::stat(mapPath.c_str(), &st) != 0) {
        const std::string chosen = ChosenImagePath(sourcePath);
        if (chosen.empty()) return std::nullopt;
        mapPath = MapPathFor(chosen);
        if (::stat(mapPath.c_str(), &st) != 0) return std::nullopt;
    }
    std::string why;
    std::optional<RescueMap> map = RescueMap::load(mapPath, why);
    if (!map) mapError = mapPath + ": " + why;
    return map;
}

}  // namespace camrescue
