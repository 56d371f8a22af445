#pragma once
// The HEVC-coded pictures of a HEIF file, as a decoder needs them: each
// picture item's parameter sets (its hvcC property) and the length-prefixed
// NAL units its item location names in the file. Read from the file's bytes
// in memory through the bounds-checked reader; an item whose data lies
// outside the file, or that is built in another way (in the idat box, or
// from other items), is left out.

#include <cstdint>
#include <span>
#include <vector>

namespace camrescue::verify {

struct HevcItem {
    std::uint32_t id = 0;
    std::vector<std::span<const std::uint8_t>> parameterSets;   // VPS, SPS, PPS NAL units
    int lengthSize = 4;                                         // bytes of each NAL unit's length
    std::vector<std::uint8_t> data;                             // its extents' bytes, joined
    std::uint64_t firstByte = 0;                                // where its data begins in the file
};

std::vector<HevcItem> HevcItems(std::span<const std::uint8_t> file);

}  // namespace camrescue::verify
