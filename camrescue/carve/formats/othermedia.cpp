// Containers cameras rarely write but users keep on cards: Matroska, Flash
// video, Ogg and AIFF. Their players' library reads them.
#include "camrescue/carve/formats/Format.h"

namespace camrescue::formats {

namespace {
bool matroska(const sigcat::LittleEndianReader& r) { return r.textAt(0, "\x1A\x45\xDF\xA3"); }
bool flv(const sigcat::LittleEndianReader& r) { return r.textAt(0, "FLV\x01"); }
bool ogg(const sigcat::LittleEndianReader& r) { return r.textAt(0, "OggS"); }
bool aiff(const sigcat::LittleEndianReader& r) {
    return r.textAt(0, "FORM") && (r.textAt(8, "AIFF") || r.textAt(8, "AIFC"));
}
}  // namespace

extern const Format kMkv, kFlv, kOgg, kAiff;
const Format kMkv{"Matroska video", "MKV WEBM", Family::Video, kMediaCeiling, matroska, nullptr, Check::Media,
                  Thumb::VideoFrame};
const Format kFlv{"Flash video", "FLV", Family::Video, kMediaCeiling, flv, nullptr, Check::Media, Thumb::VideoFrame};
const Format kOgg{"Ogg audio", "OGG OGA OPUS", Family::Audio, kMediaCeiling, ogg, nullptr, Check::Media, Thumb::Sound};
const Format kAiff{"AIFF audio", "AIF AIFF AIFC", Family::Audio, kMediaCeiling, aiff, nullptr, Check::Media,
                   Thumb::Sound};

}  // namespace camrescue::formats
