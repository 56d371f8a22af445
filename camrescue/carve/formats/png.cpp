// PNG: a chunk walk to IEND.
#include "camrescue/carve/Families.h"
#include "camrescue/carve/formats/Format.h"

namespace camrescue::formats {

namespace {
bool starts(const sigcat::LittleEndianReader& r) { return r.textAt(0, "\x89PNG\r\n\x1a\n"); }
}  // namespace

extern const Format kPng;
const Format kPng{"PNG picture", "PNG", Family::Photo, kPhotoCeiling, starts, carve::MeasurePng, Check::Png,
                  Thumb::Itself};

}  // namespace camrescue::formats
