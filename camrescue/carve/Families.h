#pragma once
// One structure reader per format family; the format table (formats/) names
// the one for each format. Each returns std::nullopt when the structure is not
// there or is broken. Every length a reader returns lies inside src.size().

#include "camrescue/carve/StructureReader.h"

namespace camrescue::carve {

// The first FF in p[0, n - 1) that ends a JPEG's entropy-coded data (its next
// byte is not 00, D0-D7 or FF); n when there is none.
std::size_t FirstEntropyEnd(const std::uint8_t* p, std::size_t n);
std::optional<Extent> MeasureJpeg(ByteSource& src);      // JPG, THM (marker walk, MPF images)
std::optional<Extent> MeasureTiff(ByteSource& src);      // TIF and the TIFF-based raws
std::optional<Extent> MeasureIsoMedia(ByteSource& src);  // MOV, MP4, M4V, 3GP, M4A, CR3, HEIC
std::optional<Extent> MeasureRiff(ByteSource& src);      // AVI (with AVIX), WAV
std::optional<Extent> MeasureMpegProgram(ByteSource& src);    // MPG
std::optional<Extent> MeasureMpegTransport(ByteSource& src);  // MTS (192-byte), M2T (188-byte)
std::optional<Extent> MeasureMp3(ByteSource& src);
std::optional<Extent> MeasurePng(ByteSource& src);
std::optional<Extent> MeasureGif(ByteSource& src);
std::optional<Extent> MeasureCrw(ByteSource& src);
std::optional<Extent> MeasureRaf(ByteSource& src);
std::optional<Extent> MeasureX3f(ByteSource& src);
std::optional<Extent> MeasureMrw(ByteSource& src);
std::optional<Extent> MeasureAsf(ByteSource& src);       // ASF, WMV, WMA

}  // namespace camrescue::carve
