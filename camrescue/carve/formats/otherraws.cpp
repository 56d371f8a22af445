// The camera raws with a structure of their own: Canon's CRW (a heap of
// records with its directory at the end) and CR3 (ISO media), Fujifilm's RAF,
// Sigma's X3F, Minolta's MRW.
#include "camrescue/carve/Families.h"
#include "camrescue/carve/formats/Format.h"
#include "camrescue/carve/formats/Starts.h"

namespace camrescue::formats {

namespace {
bool crw(const sigcat::LittleEndianReader& r) { return r.textAt(0, "II") && r.textAt(6, "HEAPCCDR"); }
bool cr3(const sigcat::LittleEndianReader& r) { return FileTypeBrand(r, {"crx "}); }
bool raf(const sigcat::LittleEndianReader& r) { return r.textAt(0, "FUJIFILMCCD-RAW"); }
bool x3f(const sigcat::LittleEndianReader& r) { return r.textAt(0, "FOVb"); }
bool mrw(const sigcat::LittleEndianReader& r) { return r.u8At(0) == 0 && r.textAt(1, "MRM"); }
}  // namespace

extern const Format kCrw, kCr3, kRaf, kX3f, kMrw;
const Format kCrw{"Canon raw picture (CRW)", "CRW", Family::Raw, kRawCeiling, crw, carve::MeasureCrw, Check::Raw,
                  Thumb::RawPreview};
const Format kCr3{"Canon raw picture (CR3)", "CR3", Family::Raw, kRawCeiling, cr3, carve::MeasureIsoMedia,
                  Check::Raw, Thumb::RawPreview};
const Format kRaf{"Fujifilm raw picture", "RAF", Family::Raw, kRawCeiling, raf, carve::MeasureRaf, Check::Raw,
                  Thumb::RawPreview};
const Format kX3f{"Sigma raw picture", "X3F", Family::Raw, kRawCeiling, x3f, carve::MeasureX3f, Check::Raw,
                  Thumb::RawPreview};
const Format kMrw{"Minolta raw picture", "MRW", Family::Raw, kRawCeiling, mrw, carve::MeasureMrw, Check::Raw,
                  Thumb::RawPreview};

}  // namespace camrescue::formats
