// Placeholder readers: each answers "unknown" until its family is written.
#include "camrescue/carve/Families.h"

namespace camrescue::carve {

// Answers nullopt without reading a byte of the source. MeasureFile hands such an answer on
// unchanged, which tells its caller to end the carved file by the catalogue's rule instead of at a
// measured length.
std::optional<Extent> MeasureIsoMedia(ByteSource&) { return std::nullopt; }
std::optional<Extent> MeasureRiff(ByteSource&) { return std::nullopt; }
std::optional<Extent> MeasureMpegProgram(ByteSource&) { return std::nullopt; }
std::optional<Extent> MeasureMpegTransport(ByteSource&) { return std::nullopt; }
std::optional<Extent> MeasureMp3(ByteSource&) { return std::nullopt; }
std::optional<Extent> MeasurePng(ByteSource&) { return std::nullopt; }
std::optional<Extent> MeasureGif(ByteSource&) { return std::nullopt; }
std::optional<Extent> MeasureAsf(ByteSource&) { return std::nullopt; }

}  // namespace camrescue::carve
