// The volume's geometry from its boot sector, in checked 32-bit arithmetic:
// a damaged boot sector gives no geometry instead of a wrapped one.

#include "camrescue/fat/FatVolume.h"

#include <limits>
#include <optional>

namespace camrescue {

namespace {

// Callers do their sums in 64 bits first, so a result that leaves the 32-bit range shows up here
// as an empty optional instead of wrapping.
std::optional<std::int32_t> checked32(std::int64_t v) {
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(v);
}

// A damaged boot sector can hold a zero divisor; that gives the same empty result as an overflow.
std::optional<std::int32_t> divide(std::int64_t a, std::int64_t b) {
    if (b == 0) return std::nullopt;
    return checked32(a / b);   // truncates toward zero
}

}  // namespace

bool FatVolume::computeGeometry() {
    const BootSector& b = boot;
    const auto rootDir = divide(static_cast<std::int64_t>(b.RootEntries) * 32 + (b.BytesPerSector - 1LL), b.BytesPerSector);
    if (!rootDir) return false;
    RootDirSectors = *rootDir;
    SectorsPerFAT = b.SectorsPerFAT16 != 0 ? b.SectorsPerFAT16 : b.SectorsPerFAT32;
    const auto firstData =
        checked32(static_cast<std::int64_t>(b.NumberFATs) * SectorsPerFAT + b.ReservedSectors + RootDirSectors);
    if (!firstData) return false;
    firstDataSector = *firstData;
    VolumeSectors = b.TotalSectors16 != 0 ? b.TotalSectors16 : b.TotalSectors32;
    DataSectors = VolumeSectors - firstDataSector;
    const auto clusters = divide(DataSectors, b.SectorsPerCluster);
    if (!clusters) return false;
    CountOfClusters = *clusters;
    FATType = CountOfClusters < 4085 ? Fat12 : CountOfClusters < 65525 ? Fat16 : Fat32;
    const auto clusterBytes = checked32(static_cast<std::int64_t>(b.SectorsPerCluster) * b.BytesPerSector);
    if (!clusterBytes) return false;
    BytesPerCluster = *clusterBytes;
    return true;
}

bool FatVolume::locateRoot() {
    if (FATType == Fat32 && (boot.RootCluster > CountOfClusters || boot.RootCluster < 2)) return false;
    // A FAT32 root is an ordinary cluster; otherwise the root lies directly behind the tables, at
    // 2 * 247 + 1 = 495 for two tables of 247 sectors.
    const auto first =
        FATType == Fat32
            ? checked32(static_cast<std::int64_t>(boot.RootCluster - 2LL) * boot.SectorsPerCluster + firstDataSector)
            : checked32(static_cast<std::int64_t>(boot.NumberFATs) * SectorsPerFAT + boot.ReservedSectors);
    if (!first) return false;
    FirstRootDirSector = *first;
    RootClusterNumber = FATType == Fat32 ? boot.RootCluster : 0;
    return true;
}

// Cluster numbers start at 2, so cluster 2 maps to firstDataSector itself.
std::int32_t FatVolume::ClusterToSector(std::int32_t cluster) const {
    const std::int64_t v = (static_cast<std::int64_t>(cluster) - 2) * boot.SectorsPerCluster + firstDataSector;
    return checked32(v).value_or(-1);
}

}  // namespace camrescue
