// Casio's CAM pictures (the QV cameras): known by their extension only, so
// that the file system pass saves them under their names.
#include "camrescue/carve/formats/Format.h"

namespace camrescue::formats {

extern const Format kCam;
const Format kCam{"Casio camera picture", "CAM", Family::Photo, kPhotoCeiling, nullptr, nullptr, Check::Structure,
                  Thumb::None};

}  // namespace camrescue::formats
