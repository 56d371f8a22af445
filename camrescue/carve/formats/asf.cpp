// Windows Media (ASF, WMV, WMA): a header object, a data object and indexes,
// each with its size (AsfReader).
#include "camrescue/carve/Families.h"
#include "camrescue/carve/formats/Format.h"

namespace camrescue::formats {

namespace {
bool starts(const sigcat::LittleEndianReader& r) {
    return r.u8At(0) == 0x30 && r.u8At(1) == 0x26 && r.u8At(2) == 0xB2 && r.u8At(3) == 0x75;
}
}  // namespace

extern const Format kAsf, kWma;
const Format kAsf{"Windows Media video", "ASF WMV", Family::Video, kMediaCeiling, starts, carve::MeasureAsf,
                  Check::Media, Thumb::VideoFrame};
const Format kWma{"Windows Media audio", "WMA", Family::Audio, kMediaCeiling, starts, carve::MeasureAsf, Check::Media,
                  Thumb::Sound};

}  // namespace camrescue::formats
