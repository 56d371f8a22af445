/*
 * Judges whether a parsed boot sector can describe a volume on a card of a given size.
 * GeometryMisfit tests single fields first, then has a temporary FatVolume work out the layout,
 * and returns the first reason that rules the record out. VolumeFitsCard and SameGeometry are
 * separate tests that need just the records' own fields.
 */
#include "camrescue/fat/BootSectorFit.h"

#include "camrescue/fat/FatVolume.h"

namespace camrescue {

namespace {

// A power of two has a single bit set: 512 & 511 is 0, while 768 & 767 leaves 512. Zero would pass
// the bit test, so v > 0 shuts it out.
bool powerOfTwo(std::int64_t v) { return v > 0 && (v & (v - 1)) == 0; }

std::string fieldMisfit(const BootSector& b) {
    const std::int32_t bps = static_cast<std::uint16_t>(b.BytesPerSector);
    if (!powerOfTwo(bps) || bps < 512 || bps > 4096)
        return "its sector size " + std::to_string(bps) + " is not 512 to 4096 bytes";
    if (!powerOfTwo(b.SectorsPerCluster) || b.SectorsPerCluster > 128)
        return "its " + std::to_string(b.SectorsPerCluster) + " sectors per cluster is not a power of two up to 128";
    if (b.ReservedSectors <= 0) return "it has no reserved sectors";
    if (b.NumberFATs != 1 && b.NumberFATs != 2)
        return "it names " + std::to_string(b.NumberFATs) + " allocation tables instead of 1 or 2";
    if (b.SectorsPerFAT16 == 0 && b.SectorsPerFAT32 <= 0) return "its allocation table has no size";
    return {};
}

}  // namespace

std::string GeometryMisfit(const BootSector& boot, std::int64_t cardBytes) {
    if (std::string why = fieldMisfit(boot); !why.empty()) return why;
    FatVolume v;
    v.boot = boot;
    if (!v.computeGeometry()) return "its sizes overflow";
    if (v.VolumeSectors <= 0) return "it gives the volume no sectors";
    if (v.firstDataSector >= v.VolumeSectors || v.CountOfClusters < 1)
        return "its data area would start at sector " + std::to_string(v.firstDataSector) + ", past the volume's end";
    const std::int64_t bps = static_cast<std::uint16_t>(boot.BytesPerSector);
    // The data area must start before the card's end: sector 8192 of 512 bytes starts at byte
    // 4194304, so a card of exactly that size is refused.
    if (cardBytes > 0 && v.firstDataSector * bps >= cardBytes)
        return "its data area would start at byte " + std::to_string(v.firstDataSector * bps) +
               ", past the card's end at byte " + std::to_string(cardBytes);
    if (!v.locateRoot()) return "its root folder lies outside the volume";
    if (cardBytes > 0 && static_cast<std::int64_t>(v.FirstRootDirSector) * bps >= cardBytes)
        return "its root folder would lie past the card's end";
    return {};
}

bool VolumeFitsCard(const BootSector& boot, std::int64_t cardBytes) {
    const std::int64_t sectors = boot.TotalSectors16 != 0 ? boot.TotalSectors16 : boot.TotalSectors32;
    // The product is formed in 64 bits, so a large sector count does not overflow. 65536 sectors
    // of 512 bytes need 33554432 bytes, and a card of exactly that size fits.
    return cardBytes <= 0 || sectors * static_cast<std::uint16_t>(boot.BytesPerSector) <= cardBytes;
}

bool SameGeometry(const BootSector& a, const BootSector& b) {
    return a.BytesPerSector == b.BytesPerSector && a.SectorsPerCluster == b.SectorsPerCluster &&
           a.ReservedSectors == b.ReservedSectors && a.NumberFATs == b.NumberFATs && a.RootEntries == b.RootEntries &&
           a.TotalSectors16 == b.TotalSectors16 && a.TotalSectors32 == b.TotalSectors32 &&
           a.SectorsPerFAT16 == b.SectorsPerFAT16 && a.SectorsPerFAT32 == b.SectorsPerFAT32 &&
           a.RootCluster == b.RootCluster;
}

}  // namespace camrescue
