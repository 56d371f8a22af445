// Windows bitmap: "BM", then the file's size and where its pixels begin.
#include "camrescue/carve/formats/Format.h"

namespace camrescue::formats {

namespace {

// The pixels must lie behind the 14-byte file header and the picture header, so a header of 40
// needs pixels at 54 or later, and the size must reach beyond that.
bool starts(const sigcat::LittleEndianReader& r) {
    const std::uint32_t size = r.u32At(2), pixels = r.u32At(10), header = r.u32At(14);
    return r.textAt(0, "BM") && r.u32At(6) == 0 && (header == 12 || header == 40 || header >= 52) &&
           pixels >= 14 + header && size > pixels;
}

std::optional<carve::Extent> measure(carve::ByteSource& src) {
    // 18 bytes take in the last field starts reads, the four bytes at 14.
    std::uint8_t head[18] = {};
    if (src.readAt(0, head) != sizeof head) return std::nullopt;
    const sigcat::LittleEndianReader r(head);
    if (!starts(r)) return std::nullopt;
    const std::uint64_t size = r.u32At(2);
    // A claimed size beyond the source is refused, not shortened to fit.
    if (size > src.size() || size > kPhotoCeiling) return std::nullopt;
    return carve::Extent{size, {}};
}

}  // namespace

extern const Format kBmp;
const Format kBmp{"Bitmap picture", "BMP", Family::Photo, kPhotoCeiling, starts, measure, Check::Structure,
                  Thumb::Itself};

}  // namespace camrescue::formats
