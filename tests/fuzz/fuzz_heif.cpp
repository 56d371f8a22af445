// The HEIF item reader over hostile bytes: whatever the boxes say, every
// picture item it gives lies inside the file, with parameter sets inside it.

#include "camrescue/verify/HeifItems.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> file(data, size);
    for (const camrescue::verify::HevcItem& item : camrescue::verify::HevcItems(file)) {
        if (item.data.empty() || item.data.size() > size || item.firstByte >= size) std::abort();
        if (item.lengthSize < 1 || item.lengthSize > 4) std::abort();
        for (const auto& set : item.parameterSets)
            if (set.data() < data || set.data() + set.size() > data + size) std::abort();
    }
    return 0;
}
