// HEIF: phones' HEIC photos and the HEIF modes of current cameras (HIF), and
// AVIF. An ISO media file whose item location table says where every item's
// data lies; the brand in its file type box names it.
#include "camrescue/carve/Families.h"
#include "camrescue/carve/formats/Format.h"
#include "camrescue/carve/formats/Starts.h"

namespace camrescue::formats {

namespace {

bool isHevc(const sigcat::LittleEndianReader& r) {
    return FileTypeBrand(r, {"heic", "heix", "hevc", "hevx", "heim", "heis"});
}
bool isAvif(const sigcat::LittleEndianReader& r) { return FileTypeBrand(r, {"avif", "avis"}); }

bool starts(const sigcat::LittleEndianReader& r) { return isHevc(r) || isAvif(r) || FileTypeBrand(r, {"mif1", "msf1"}); }

std::optional<carve::Extent> measure(carve::ByteSource& src) {
    std::uint8_t head[16] = {};
    if (src.readAt(0, head) != sizeof head) return std::nullopt;
    const sigcat::LittleEndianReader r(head);
    if (!starts(r)) return std::nullopt;
    std::optional<carve::Extent> extent = carve::MeasureIsoMedia(src);
    if (extent && extent->length > kPhotoCeiling) return std::nullopt;
    if (extent) extent->extension = isAvif(r) ? "AVIF" : isHevc(r) ? "HEIC" : "HEIF";
    return extent;
}

}  // namespace

extern const Format kHeif;
const Format kHeif{"HEIF picture", "HEIC HEIF HIF AVIF", Family::Photo, kPhotoCeiling, starts, measure, Check::Heif,
                   Thumb::Heif};

}  // namespace camrescue::formats
