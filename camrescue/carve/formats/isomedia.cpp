// ISO media video and sound (MP4, QuickTime, 3GP, M4A): top-level boxes, and
// the sample tables of the movie say where its media ends (IsoMediaReader).
// Action and 360 cameras write MP4 under names of their own: GoPro's
// low-resolution copies (LRV), Insta360's clips (INSV), DJI's MP4 and MOV.
#include "camrescue/carve/Families.h"
#include "camrescue/carve/formats/Format.h"
#include "camrescue/carve/formats/Starts.h"

namespace camrescue::formats {

extern const Format kMov, kMp4, k3gp, kM4a;
const Format kMov{"QuickTime movie", "MOV QT", Family::Video, kMediaCeiling, IsoMediaLike, carve::MeasureIsoMedia,
                  Check::Media, Thumb::VideoFrame};
const Format kMp4{"MPEG-4 video", "MP4 M4V LRV INSV", Family::Video, kMediaCeiling, IsoMediaLike,
                  carve::MeasureIsoMedia, Check::Media, Thumb::VideoFrame};
const Format k3gp{"3GPP video and voice notes", "3GP 3G2", Family::Video, kMediaCeiling, IsoMediaLike,
                  carve::MeasureIsoMedia, Check::Media, Thumb::VideoFrame};
const Format kM4a{"MPEG-4 audio", "M4A", Family::Audio, kMediaCeiling, IsoMediaLike, carve::MeasureIsoMedia,
                  Check::Media, Thumb::Sound};

}  // namespace camrescue::formats
