#pragma once
// How long a carved file may grow when its structure did not say where it
// ends: as long as a file of its format may be (the format table's ceiling). A file cut there is already junk; the ceiling keeps it from filling
// the destination disk.

#include <cstddef>
#include <cstdint>
#include <string>

namespace camrescue::carve {

// The format's ceiling; a type the format table does not know stops at 4 GiB.
std::uint64_t CarveCeiling(const std::string& extension);
inline constexpr std::uint64_t kUnknownTypeCeiling = 4ull << 30;

// A file whose end is not known ends before this many bytes of blank sectors
// in a row (all 0x00 or all 0xFF: erased or never written): no photo, video
// or sound holds a megabyte of either, while a card's free space does.
inline constexpr std::int64_t kBlankRunEndsFile = 1 << 20;

// Whether a sector is blank in that sense.
bool IsBlankSector(const std::uint8_t* bytes, std::size_t size);

}  // namespace camrescue::carve
