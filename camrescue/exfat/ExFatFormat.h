#pragma once
// The on-disk structures of exFAT: the boot sector and the checksum of a
// boot region, the directory entries and their entry sets (File 0x85, Stream
// Extension 0xC0, File Name 0xC1, with the set checksum), the name hash and
// the up-case table. Pure functions over bytes, every read bounds-checked.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace camrescue::exfat {

// The fields of a Main or Backup Boot Sector (their on-disk offsets).
struct BootSector {
    std::uint64_t PartitionOffset = 0;        // 64
    std::uint64_t VolumeLength = 0;           // 72, sectors
    std::uint32_t FatOffset = 0;              // 80, sectors from the volume's start
    std::uint32_t FatLength = 0;              // 84, sectors of one FAT
    std::uint32_t ClusterHeapOffset = 0;      // 88, sectors
    std::uint32_t ClusterCount = 0;           // 92
    std::uint32_t FirstClusterOfRootDirectory = 0;  // 96
    std::uint32_t VolumeSerialNumber = 0;     // 100
    std::uint16_t FileSystemRevision = 0;     // 104
    std::uint16_t VolumeFlags = 0;            // 106: bit 0 ActiveFat, 1 VolumeDirty, 2 MediaFailure
    std::uint8_t BytesPerSectorShift = 0;     // 108: 9 to 12
    std::uint8_t SectorsPerClusterShift = 0;  // 109: at most 25 - BytesPerSectorShift
    std::uint8_t NumberOfFats = 0;            // 110: 1 or 2
    std::uint8_t PercentInUse = 0;            // 112

    std::uint32_t bytesPerSector() const { return 1u << BytesPerSectorShift; }
    std::uint64_t sectorsPerCluster() const { return std::uint64_t{1} << SectorsPerClusterShift; }
    std::uint64_t bytesPerCluster() const { return std::uint64_t{bytesPerSector()} << SectorsPerClusterShift; }
    // The first sector of a cluster of the heap (clusters count from 2).
    std::uint64_t clusterToSector(std::uint32_t cluster) const {
        return ClusterHeapOffset + (static_cast<std::uint64_t>(cluster - 2) << SectorsPerClusterShift);
    }
    bool validCluster(std::uint64_t cluster) const { return cluster >= 2 && cluster < std::uint64_t{ClusterCount} + 2; }
    // The FAT the volume uses (the second one when ActiveFat is set and there are two).
    std::uint32_t activeFatOffset() const {
        return FatOffset + ((VolumeFlags & 1) && NumberOfFats == 2 ? FatLength : 0);
    }
};

// True when the sector carries the exFAT name "EXFAT   " at offset 3.
bool HasExFatName(std::span<const std::uint8_t> sector);

// Parses a boot sector. Nothing when it is not an exFAT boot sector or its
// fields cannot describe a volume (shifts out of range, the FAT or the heap
// outside the volume, the root directory outside the heap); `why` says which.
std::optional<BootSector> ParseBootSector(std::span<const std::uint8_t> sector, std::string* why = nullptr);

// The boot checksum over the first 11 sectors of a boot region (bytes 106,
// 107 and 112 of its first sector, VolumeFlags and PercentInUse, left out).
std::uint32_t BootChecksum(std::span<const std::uint8_t> elevenSectors, std::uint32_t bytesPerSector);

// Whether the 12th sector of a boot region (its checksum sector) repeats the
// checksum of the first eleven. region holds 12 sectors.
bool BootRegionChecksumHolds(std::span<const std::uint8_t> region, std::uint32_t bytesPerSector);

// --- Directory entries -------------------------------------------------------

enum EntryType : std::uint8_t {
    kEndOfDirectory = 0x00,
    kAllocationBitmap = 0x81,
    kUpcaseTable = 0x82,
    kVolumeLabel = 0x83,
    kFile = 0x85,
    kVolumeGuid = 0xA0,
    kStreamExtension = 0xC0,
    kFileName = 0xC1,
    kVendorExtension = 0xE0,
    kVendorAllocation = 0xE1,
    kInUse = 0x80,
};

// A File entry set: the File entry, its Stream Extension and File Name
// entries (and any vendor entries), live or deleted.
struct EntrySet {
    bool deleted = false;             // the in-use bit of its entries is cleared (0x05, 0x40, 0x41)
    std::uint8_t secondaryCount = 0;
    std::uint16_t setChecksum = 0;
    std::uint16_t attributes = 0;     // 0x01 read-only, 0x02 hidden, 0x04 system, 0x10 directory, 0x20 archive
    std::uint8_t streamFlags = 0;     // bit 0 AllocationPossible, bit 1 NoFatChain
    std::uint8_t nameLength = 0;
    std::uint16_t nameHash = 0;
    std::uint64_t validDataLength = 0;
    std::uint32_t firstCluster = 0;
    std::uint64_t dataLength = 0;
    // The file entry's timestamps (DOS date in the high half, time in the
    // low), their hundredths and their offsets from UTC.
    std::uint32_t created = 0, modified = 0;
    std::uint8_t created10ms = 0, modified10ms = 0, createdUtcOffset = 0, modifiedUtcOffset = 0;
    std::u16string name;              // nameLength UTF-16 code units
    bool checksumHolds = false;       // the set checksum (with the in-use bits set) matches

    bool isDirectory() const { return attributes & 0x10; }
    bool noFatChain() const { return streamFlags & 0x02; }
    bool allocationPossible() const { return streamFlags & 0x01; }
    std::size_t entries() const { return std::size_t{secondaryCount} + 1; }
};

// The set checksum over entries bytes (bytes 2 and 3, the checksum itself,
// left out). With withInUse the in-use bit of every entry type counts as set,
// as it was when the set was written, so a deleted set is checked too.
std::uint16_t EntrySetChecksum(std::span<const std::uint8_t> entries, bool withInUse = true);

// Parses the entry set starting at the 32-byte entry `at` of bytes. Nothing
// when the entry there is not a File entry (live or deleted) followed by a
// Stream Extension and enough File Name entries of the same state inside
// bytes. The checksum result is in checksumHolds; callers decide.
std::optional<EntrySet> ParseEntrySet(std::span<const std::uint8_t> bytes, std::size_t at);

// The up-case table: code unit -> its upper case. Built from the volume's
// table (compressed runs of identity marked 0xFFFF, count), or, when there
// is none, the first 128 characters every exFAT volume must up-case.
class UpcaseTable {
public:
    UpcaseTable();   // ASCII a-z -> A-Z and the Latin-1 letters
    // From the table's bytes; false (and the default kept) when they do not
    // form a table.
    bool load(std::span<const std::uint8_t> bytes);
    char16_t upper(char16_t c) const { return c < map_.size() ? map_[c] : c; }
    std::uint16_t nameHash(std::u16string_view name) const;

private:
    std::vector<char16_t> map_;
};

// The checksum of an up-case table's bytes (the Up-case Table entry's TableChecksum).
std::uint32_t UpcaseTableChecksum(std::span<const std::uint8_t> bytes);

// A cluster's first bytes hold exFAT directory entries with at least one
// File entry set whose set checksum holds: part of a folder (live, deleted or
// from before a format). Leading secondary entries (the tail of a set that
// began in the cluster before) are allowed.
bool LooksLikeDirectoryData(std::span<const std::uint8_t> bytes);

}  // namespace camrescue::exfat
