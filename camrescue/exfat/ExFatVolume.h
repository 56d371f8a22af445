#pragma once
// An exFAT volume read through a Device: the boot region it trusts (main or
// backup, as their checksum sectors decide), the FAT, the allocation bitmap,
// the up-case table and the volume label, the clusters of a file or folder
// (contiguous when the stream says NoFatChain, else the FAT chain), and the
// entry sets of a folder, deleted ones too.

#include "camrescue/device/Device.h"
#include "camrescue/exfat/ExFatFormat.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace camrescue::exfat {

// Clusters first .. first + count - 1.
struct ClusterRun {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
};

// How the clusters of a stream were found.
enum class LayoutSource {
    Contiguous,       // NoFatChain: from the first cluster on
    FatChain,         // the FAT chain, whole
    FreeClusters,     // a deleted file whose chain is gone: the free clusters from its first on
};

struct StreamLayout {
    std::vector<ClusterRun> runs;
    LayoutSource source = LayoutSource::Contiguous;
    std::uint64_t clusters = 0;   // in runs
    bool whole = false;           // the runs cover the stream's length
};

// A folder's entry sets as read, and what else it held.
struct DirectoryContents {
    std::vector<EntrySet> sets;
    bool endSeen = false;         // an end-of-directory entry was reached
    // Root directory only: where the allocation bitmap and the up-case table lie.
    std::uint32_t bitmapCluster = 0;
    std::uint64_t bitmapLength = 0;
    std::uint32_t upcaseCluster = 0;
    std::uint64_t upcaseLength = 0;
    std::uint32_t upcaseChecksum = 0;
    std::u16string label;
    bool hasLabel = false;
};

class Volume {
public:
    explicit Volume(Device& device) : device_(&device) {}

    // Reads the boot region and the root directory's bitmap, up-case table
    // and label. False, with why, when no boot region describes a volume.
    bool open(std::string& why);

    const BootSector& boot() const { return boot_; }
    // The main boot region failed its checksum (or its fields) and the backup's held.
    bool backupBootRegionUsed() const { return backupUsed_; }
    // Neither checksum held: the fields of a region were used all the same.
    bool bootChecksumFailed() const { return checksumFailed_; }
    // Why the main boot region was not used or not trusted ("" when it was
    // sound), and whether that was because it could not be read.
    const std::string& mainRegionProblem() const { return mainProblem_; }
    bool mainRegionUnreadable() const { return mainUnreadable_; }
    const std::string& label() const { return label_; }
    bool hasBitmap() const { return !bitmap_.empty(); }
    const UpcaseTable& upcase() const { return upcase_; }
    bool upcaseFromVolume() const { return upcaseLoaded_; }

    std::uint32_t bytesPerSector() const { return boot_.bytesPerSector(); }
    std::uint64_t bytesPerCluster() const { return boot_.bytesPerCluster(); }
    std::uint64_t clusterOffset(std::uint32_t cluster) const {
        return boot_.clusterToSector(cluster) * bytesPerSector();
    }
    // Clusters of the heap that lie on the device (a card shorter than its
    // volume has fewer).
    std::uint32_t clustersOnDevice() const;

    // The FAT entry of a cluster (0 when it cannot be read).
    std::uint32_t fatEntry(std::uint32_t cluster);
    // The allocation bitmap's bit (true without a bitmap: nothing is known to be free).
    bool allocated(std::uint32_t cluster) const;

    // The clusters of a stream of `length` bytes starting at firstCluster.
    // A stream of length 0 is a folder of unknown length (the root): its chain
    // is followed to its end, at most 256 MB. A deleted stream's FAT chain is
    // used only when it is whole, ends there, and none of its clusters is in
    // use; otherwise the free clusters from its first on stand in, skipping
    // those in use and those `claimed` names (the clusters other deleted files
    // are known to hold, sorted by first cluster).
    StreamLayout layout(std::uint32_t firstCluster, std::uint64_t length, bool noFatChain, bool deleted,
                        const std::vector<ClusterRun>* claimed = nullptr);

    // Reads a folder's bytes (at most 256 MB, exFAT's limit) and
    // parses its entry sets up to its end-of-directory entry.
    DirectoryContents readDirectory(const StreamLayout& clusters);
    // The bytes of the clusters, in order, up to maxBytes.
    bool readClusters(const StreamLayout& layout, std::uint64_t maxBytes, std::vector<std::uint8_t>& out);

    // Reads bytes at a position of the device, retrying a failed read.
    bool readAt(std::uint64_t offset, std::span<std::uint8_t> out, int tries = 2);

    Device& device() { return *device_; }
    // From now on the volume is read through `device` (the same card's bytes).
    void readThrough(Device& device) { device_ = &device; }

private:
    bool tryRegion(std::uint64_t sector0, std::uint32_t bytesPerSector, BootSector& out, bool& checksumOk,
                   std::string& why);
    void loadRootFacts();
    // Whether the volume the record describes lies on the device (true when
    // the device's size is not known).
    bool fitsDevice(const BootSector& b) const;

    Device* device_;
    BootSector boot_{};
    bool backupUsed_ = false;
    bool checksumFailed_ = false;
    std::string mainProblem_;
    bool mainUnreadable_ = false;
    std::string label_;
    std::vector<std::uint8_t> bitmap_;
    UpcaseTable upcase_;
    bool upcaseLoaded_ = false;
    // FAT sectors read so far, by sector number of the FAT.
    std::unordered_map<std::uint64_t, std::vector<std::uint8_t>> fatCache_;
};

}  // namespace camrescue::exfat
