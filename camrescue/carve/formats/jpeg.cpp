// JPEG: the camera's photos and the thumbnails it keeps beside raws and clips
// (THM), Insta360's photos (INSP). Marker walk and MPF images in JpegReader.
#include "camrescue/carve/Families.h"
#include "camrescue/carve/formats/Format.h"

namespace camrescue::formats {

namespace {
bool starts(const sigcat::LittleEndianReader& r) { return r.u8At(0) == 0xFF && r.u8At(1) == 0xD8 && r.u8At(2) == 0xFF; }
}  // namespace

extern const Format kJpeg;
const Format kJpeg{"JPEG picture", "JPG JPEG JPE JFIF THM INSP", Family::Photo, kPhotoCeiling, starts,
                   carve::MeasureJpeg, Check::Jpeg, Thumb::Itself};

}  // namespace camrescue::formats
