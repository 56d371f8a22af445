// The flight record a drone writes beside each clip (DJI's SRT: time, place,
// height and exposure per frame, as subtitles). Known by its extension, so
// that the file system pass saves it with its clip; no check knows it.
#include "camrescue/carve/formats/Format.h"

namespace camrescue::formats {

extern const Format kSrt;
const Format kSrt{"Drone flight record (subtitles)", "SRT", Family::Sidecar, kMediaCeiling, nullptr, nullptr,
                  Check::Structure, Thumb::None};

}  // namespace camrescue::formats
