// GIF: a block walk to the trailer.
#include "camrescue/carve/Families.h"
#include "camrescue/carve/formats/Format.h"

namespace camrescue::formats {

namespace {
bool starts(const sigcat::LittleEndianReader& r) { return r.textAt(0, "GIF87a") || r.textAt(0, "GIF89a"); }
}  // namespace

extern const Format kGif;
const Format kGif{"GIF picture", "GIF", Family::Photo, kPhotoCeiling, starts, carve::MeasureGif, Check::Structure,
                  Thumb::Itself};

}  // namespace camrescue::formats
