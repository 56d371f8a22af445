// MXF, which professional camcorders write to SD cards: a header partition
// pack's key first.
#include "camrescue/carve/formats/Format.h"

namespace camrescue::formats {

namespace {
bool starts(const sigcat::LittleEndianReader& r) {
    return r.textAt(0, "\x06\x0E\x2B\x34\x02\x05\x01\x01\x0D\x01\x02\x01\x01\x02");
}
}  // namespace

extern const Format kMxf;
const Format kMxf{"MXF video", "MXF", Family::Video, kMediaCeiling, starts, nullptr, Check::Media, Thumb::VideoFrame};

}  // namespace camrescue::formats
