// TIFF and the camera raws that are TIFF files: their first bytes are a TIFF
// header (Panasonic's "IIU", Olympus' "IIRO"), their length the furthest
// strip, tile or directory their directories name (TiffReader). What tells
// the makers apart lies in their tags, so each is known by its extension and
// the Deep Scan's TIFF reader names the file from its maker tags.
#include "camrescue/carve/Families.h"
#include "camrescue/carve/formats/Format.h"
#include "camrescue/carve/formats/Starts.h"

namespace camrescue::formats {

namespace {
constexpr auto tiffRaw = [](std::string_view description, std::string_view extensions) {
    return Format{description, extensions, Family::Raw, kRawCeiling, TiffLike, carve::MeasureTiff, Check::Raw,
                  Thumb::RawPreview};
};
}  // namespace

extern const Format kTiff, kCr2, kNef, kSony, kDng, kGpr, kPef, kOrf, kPanasonic, kKodak, kHasselblad, kIiq, kErf,
    kMef, kMos, kSrw;
const Format kCr2 = tiffRaw("Canon raw picture (CR2)", "CR2");
const Format kNef = tiffRaw("Nikon raw picture", "NEF NRW");
const Format kSony = tiffRaw("Sony raw picture", "ARW SR2 SRF ARQ");
const Format kDng = tiffRaw("Digital negative raw picture", "DNG");
const Format kGpr = tiffRaw("GoPro raw picture", "GPR");
const Format kPef = tiffRaw("Pentax raw picture", "PEF");
const Format kOrf = tiffRaw("Olympus raw picture", "ORF");
const Format kPanasonic = tiffRaw("Panasonic and Leica raw picture", "RW2 RAW RWL");
const Format kKodak = tiffRaw("Kodak raw picture", "KDC DCR DCS K25");
const Format kHasselblad = tiffRaw("Hasselblad raw picture", "3FR FFF");
const Format kIiq = tiffRaw("Phase One raw picture", "IIQ");
const Format kErf = tiffRaw("Epson raw picture", "ERF");
const Format kMef = tiffRaw("Mamiya raw picture", "MEF");
const Format kMos = tiffRaw("Leaf raw picture", "MOS");
const Format kSrw = tiffRaw("Samsung raw picture", "SRW");
// Plain TIFF pictures: after every raw, so that a TIFF start is named TIF
// only where no raw's extension says more.
const Format kTiff{"TIFF picture", "TIF TIFF", Family::Raw, kRawCeiling, TiffLike, carve::MeasureTiff,
                   Check::Structure, Thumb::RawPreview};

}  // namespace camrescue::formats
