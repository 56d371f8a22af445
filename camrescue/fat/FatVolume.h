#pragma once
// A FAT volume as its boot sector describes it: the record and the geometry
// derived from it, as one value. The engine's parts (allocation table,
// directory reader, walk, saver) all read the volume through this.

#include "camrescue/fat/BootSector.h"

#include <cstdint>

namespace camrescue {

// The width of a volume's allocation table entries, from its cluster count
// (0: not known yet). The numbers are the classic ones.
enum FatType : std::int32_t { FatTypeUnknown = 0, Fat12 = 1, Fat16 = 2, Fat32 = 3 };

struct FatVolume {
    BootSector boot;

    // Derived from boot by computeGeometry (valid after it returned true).
    std::int32_t RootDirSectors = 0;
    std::int32_t SectorsPerFAT = 0;
    // A FAT32 volume may hold up to 2^32 - 1 sectors.
    std::int64_t VolumeSectors = 0;
    std::int64_t DataSectors = 0;
    std::int32_t CountOfClusters = 0;
    FatType FATType = FatTypeUnknown;
    std::int32_t BytesPerCluster = 0;
    std::int32_t FirstRootDirSector = 0;
    std::int32_t RootClusterNumber = 0;
    // The data area's first sector, in the volume's sectors (an exFAT card:
    // its cluster heap's, in the drive's sectors). 0 when not known.
    std::int64_t firstDataSector = 0;

    // Derives the sizes, the data area, the cluster count and the FAT type
    // from boot; false on a division by zero or a value past 32 bits (the
    // fields computed so far stay as they are).
    bool computeGeometry();
    // Derives the root folder's place (computeGeometry first); false when a
    // FAT32 root cluster lies outside the volume or the sector overflows.
    bool locateRoot();
    // The first sector of a cluster; -1 when it lies past 32 bits.
    std::int32_t ClusterToSector(std::int32_t cluster) const;
};

}  // namespace camrescue
