#pragma once
// Reading a folder entry by entry: the iterator over the fixed root region or
// a cluster chain, long names, the plausibility test (with the reason an
// entry fails it) and the re-alignment of entries shifted by damage.

#include "camrescue/fat/AllocationTable.h"
#include "camrescue/fat/DirectoryEntry.h"
#include "camrescue/fat/FatVolume.h"
#include "camrescue/fat/VolumeReader.h"

#include <cstdint>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace camrescue {

// Iterator position inside one directory.
struct DirPosition {
    std::int32_t cluster = 0;    // 0 = the fixed root region of FAT12/16
    std::int32_t sector = 0;     // used while cluster is 0
    std::int32_t index = 0;      // one past the entry last returned
    // Clusters this directory has already been read from: a chain that loops
    // back ends the directory instead of reading it forever.
    std::unordered_set<std::int32_t> visited;
};

// Why a short entry is not a plausible one (None: it is).
enum class EntryRejection : std::uint8_t {
    None,
    LeadingSpace,         // a name never starts with a space
    ControlCharacter,     // a byte below 0x20 in the name (0x05 first stands for 0xE5)
    ForbiddenCharacter,   // a character a short name may not hold
    LargerThanDataArea,   // its size is more than the volume's data area holds
    LabelWithCluster,     // a volume label names a cluster
    EmptyFileWithCluster, // a file of 0 bytes names a cluster
    ClusterOutsideVolume, // its first cluster is not one of the volume's
};

class DirectoryReader {
public:
    DirectoryReader(const FatVolume& volume, VolumeReader& reader, AllocationTable& table);

    // The next 32-byte record of the directory at pos; false at its end (the
    // chain ends or loops, the region or volume ends, or a sector only
    // assumed to belong to it cannot be read).
    bool GetNextFATRecord(DirPosition& pos, std::uint8_t (&raw)[32]);
    // The next entry with its name (a long name where one precedes it);
    // corrupted when it had to be re-aligned.
    bool GetDirectoryEntry(DirPosition& pos, DirectoryEntry& entry, std::string& name, bool& corrupted, bool& longName);

    EntryRejection whyRejected(const DirectoryEntry& entry) const;
    bool IsValidEntry(const DirectoryEntry& entry) const { return whyRejected(entry) == EntryRejection::None; }
    // A live file entry that is sound but for characters a FAT name may not
    // hold ("../../AB.JPG" written by a hostile tool): its file is saved under
    // the name made safe, as a long name would be.
    bool IsSoundButForItsName(const DirectoryEntry& entry) const;

    // Sizes the sector cache for the volume (after a boot sector reading).
    void fitCache() { reader_.fitBuffers(&cache_); }

    // Sectors known to belong to a folder that could not be read so far.
    std::int64_t unreadableSectors() const { return static_cast<std::int64_t>(unreadable_.size()); }
    void forgetReadProblems() { unreadable_.clear(); }

private:
    bool ReadLongName(DirPosition& pos, LongNameEntry& lfn, DirectoryEntry& entry, std::string& name);
    void Realign(std::int32_t index, DirectoryEntry& entry, bool& corrupted);

    const FatVolume& volume_;
    VolumeReader& reader_;
    AllocationTable& table_;
    std::vector<std::uint8_t> cache_;   // the directory sector read last and the next one
    std::int32_t cachedSector_ = 0;
    std::set<std::int32_t> unreadable_;
};

}  // namespace camrescue
