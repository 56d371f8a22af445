#include "camrescue/carve/CarveLimits.h"

#include "camrescue/carve/StructureReader.h"

#include <algorithm>
#include <cctype>

namespace camrescue::carve {

std::uint64_t CarveCeiling(const std::string& extension) {
    const std::string ext = UpperCaseExtension(extension);
    static constexpr const char* kPhotos[] = {"JPG", "JPEG", "THM", "PNG", "GIF", "BMP", "HEIC"};
    static constexpr const char* kRaws[] = {"CR2", "CRW", "CR3", "ORF", "RW2", "RAF", "X3F", "MRW", "NEF", "NRW",
                                            "ARW", "SR2", "DNG", "PEF", "DCR", "TIF", "TIFF", "KDC", "IIQ"};
    for (const char* p : kPhotos)
        if (ext == p) return 64ull << 20;
    for (const char* r : kRaws)
        if (ext == r) return 512ull << 20;
    return 4ull << 30;
}

}  // namespace camrescue::carve
