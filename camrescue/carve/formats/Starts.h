#pragma once
// Start tests that several formats share: the TIFF header, an ISO media box
// and its brand, an MPEG audio frame.

#include <sigcat/LittleEndianReader.h>

#include <initializer_list>

namespace camrescue::formats {

// "II*\0", "MM\0*", and the TIFF variants of Panasonic ("IIU\0") and Olympus.
bool TiffLike(const sigcat::LittleEndianReader& r);
// A first box of an ISO media file (ftyp, moov, mdat, wide, free, ...).
bool IsoMediaLike(const sigcat::LittleEndianReader& r);
// A first box "ftyp" whose major brand is one of brands (four characters each).
bool FileTypeBrand(const sigcat::LittleEndianReader& r, std::initializer_list<const char*> brands);
// Frame sync, a known version and layer, a bitrate and sample rate that are not reserved.
bool MpegAudioFrame(const sigcat::LittleEndianReader& r);

}  // namespace camrescue::formats
