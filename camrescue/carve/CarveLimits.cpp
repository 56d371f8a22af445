#include "camrescue/carve/CarveLimits.h"

#include "camrescue/carve/formats/Format.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace camrescue::carve {

std::uint64_t CarveCeiling(const std::string& extension) {
    const formats::Format* f = formats::FindFormat(extension);
    return f ? f->ceiling : kUnknownTypeCeiling;
}

}  // namespace camrescue::carve

namespace camrescue::carve {

bool IsBlankSector(const std::uint8_t* bytes, std::size_t size) {
    // Has to precede the read of bytes[0]; an empty sector counts as not blank.
    if (size == 0) return false;
    const std::uint8_t fill = bytes[0];
    if (fill != 0x00 && fill != 0xFF) return false;
    // Compared a word at a time: this runs for every sector of an open file.
    std::uint64_t word = 0;
    std::memset(&word, fill, sizeof word);
    std::size_t i = 0;
    for (; i + sizeof word <= size; i += sizeof word) {
        std::uint64_t w;
        // Copied because bytes + i may not be aligned for a 64-bit read.
        std::memcpy(&w, bytes + i, sizeof w);
        if (w != word) return false;
    }
    // Up to seven leftover bytes: 512 is 64 whole words and leaves none, 515 leaves three.
    for (; i < size; ++i)
        if (bytes[i] != fill) return false;
    return true;
}

}  // namespace camrescue::carve
