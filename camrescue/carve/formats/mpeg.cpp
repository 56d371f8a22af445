// MPEG program streams (MPG, VOB, the MOD and TOD of camcorders) and
// transport streams (AVCHD's MTS with 192-byte packets, M2T with 188). Their
// packs and packets repeat a short sync, so a start inside other data is not
// certain enough to end a file.
#include "camrescue/carve/Families.h"
#include "camrescue/carve/formats/Format.h"

namespace camrescue::formats {

namespace {
bool program(const sigcat::LittleEndianReader& r) {
    return r.u8At(0) == 0 && r.u8At(1) == 0 && r.u8At(2) == 1 && (r.u8At(3) == 0xBA || r.u8At(3) == 0xB3);
}
bool transport(const sigcat::LittleEndianReader& r) { return r.u8At(0) == 0x47 || r.u8At(4) == 0x47; }
}  // namespace

extern const Format kMpg, kMts;
const Format kMpg{"MPEG video", "MPG MPEG MPE VOB MOD", Family::Video, kMediaCeiling, program,
                  carve::MeasureMpegProgram, Check::Media, Thumb::VideoFrame, false, /*ownMagic=*/false};
const Format kMts{"AVCHD and MPEG transport stream video", "MTS M2TS M2T TS TOD", Family::Video, kMediaCeiling,
                  transport, carve::MeasureMpegTransport, Check::Media, Thumb::VideoFrame, false, /*ownMagic=*/false};

}  // namespace camrescue::formats
