#pragma once
// How long a carved file may grow when its structure did not say where it
// ends: a photo tens of megabytes, a raw a few hundred, video and audio up to
// 4 GiB. A file cut there is already junk; the ceiling keeps it from filling
// the destination disk.

#include <cstdint>
#include <string>

namespace camrescue::carve {

std::uint64_t CarveCeiling(const std::string& extension);

}  // namespace camrescue::carve
