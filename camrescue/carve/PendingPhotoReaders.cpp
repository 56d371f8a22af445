// Placeholder readers: each answers "unknown" until its family is written.
#include "camrescue/carve/Families.h"

namespace camrescue::carve {

std::optional<Extent> MeasureJpeg(ByteSource&) { return std::nullopt; }
std::optional<Extent> MeasureTiff(ByteSource&) { return std::nullopt; }
std::optional<Extent> MeasureCrw(ByteSource&) { return std::nullopt; }
std::optional<Extent> MeasureRaf(ByteSource&) { return std::nullopt; }
std::optional<Extent> MeasureX3f(ByteSource&) { return std::nullopt; }
std::optional<Extent> MeasureMrw(ByteSource&) { return std::nullopt; }

}  // namespace camrescue::carve
