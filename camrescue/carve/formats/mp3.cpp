// MP3: an ID3 tag or a frame sync, then frames to the last whole one
// (Mp3Reader). A frame sync is two bytes: not certain enough to end a file.
#include "camrescue/carve/Families.h"
#include "camrescue/carve/formats/Format.h"
#include "camrescue/carve/formats/Starts.h"

namespace camrescue::formats {

namespace {
bool starts(const sigcat::LittleEndianReader& r) { return r.textAt(0, "ID3") || MpegAudioFrame(r); }
}  // namespace

extern const Format kMp3;
const Format kMp3{"MP3 audio", "MP3", Family::Audio, kMediaCeiling, starts, carve::MeasureMp3, Check::Media,
                  Thumb::Sound, false, /*ownMagic=*/false};

}  // namespace camrescue::formats
