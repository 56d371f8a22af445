#pragma once
// Whether a FAT boot sector can describe the volume on a card of a given
// size: one flipped bit in a size field puts the data area past the card's
// end, and a pass that trusts it finds nothing on a full card. The boot
// sector reading compares sector 0 with its backup by these tests and keeps
// the copy that fits.

#include "camrescue/fat/BootSector.h"

#include <cstdint>
#include <string>

namespace camrescue {

// Why the boot sector's geometry cannot be this card's volume, in plain
// words ("" when it can). cardBytes <= 0: the card's size is not known.
// A volume longer than the card is not refused here (an image cut short).
std::string GeometryMisfit(const BootSector& boot, std::int64_t cardBytes);

// Whether the whole volume the boot sector describes lies on the card.
bool VolumeFitsCard(const BootSector& boot, std::int64_t cardBytes);

// Whether two records describe the same layout (sizes, tables, root).
bool SameGeometry(const BootSector& a, const BootSector& b);

}  // namespace camrescue
