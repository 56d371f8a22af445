// Sound that recorders and phones write besides WAV and MP3: FLAC, AMR voice
// notes and raw AAC (ADTS). Their players' library reads them; the length is
// not in their headers.
#include "camrescue/carve/formats/Format.h"

namespace camrescue::formats {

namespace {
bool flac(const sigcat::LittleEndianReader& r) { return r.textAt(0, "fLaC"); }
bool amr(const sigcat::LittleEndianReader& r) { return r.textAt(0, "#!AMR"); }
bool adts(const sigcat::LittleEndianReader& r) {
    // Sync, MPEG-4 or -2, layer 0, a sampling index that is not reserved.
    return r.u8At(0) == 0xFF && (r.u8At(1) & 0xF6) == 0xF0 && ((r.u8At(2) >> 2) & 0x0F) < 13;
}
}  // namespace

extern const Format kFlac, kAmr, kAac;
const Format kFlac{"FLAC audio", "FLAC", Family::Audio, kMediaCeiling, flac, nullptr, Check::Media, Thumb::Sound};
const Format kAmr{"AMR voice note", "AMR AWB", Family::Audio, kMediaCeiling, amr, nullptr, Check::Media, Thumb::Sound};
const Format kAac{"AAC audio", "AAC", Family::Audio, kMediaCeiling, adts, nullptr, Check::Media, Thumb::Sound, false,
                  /*ownMagic=*/false};

}  // namespace camrescue::formats
