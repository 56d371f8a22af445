// RIFF: AVI video (with its AVIX extensions) and WAV sound; the chunk sizes
// give the length (RiffReader).
#include "camrescue/carve/Families.h"
#include "camrescue/carve/formats/Format.h"

namespace camrescue::formats {

namespace {
bool avi(const sigcat::LittleEndianReader& r) { return r.textAt(0, "RIFF") && r.textAt(8, "AVI "); }
bool wav(const sigcat::LittleEndianReader& r) { return r.textAt(0, "RIFF") && r.textAt(8, "WAVE"); }
}  // namespace

extern const Format kAvi, kWav;
const Format kAvi{"AVI video", "AVI", Family::Video, kMediaCeiling, avi, carve::MeasureRiff, Check::Media,
                  Thumb::VideoFrame};
const Format kWav{"WAVE audio", "WAV", Family::Audio, kMediaCeiling, wav, carve::MeasureRiff, Check::Media,
                  Thumb::Sound, /*holdsNoOtherFiles=*/true};

}  // namespace camrescue::formats
