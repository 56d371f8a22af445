#pragma once
// A volume's allocation table: one entry at a time (FAT12's across a sector's
// end), the whole first table read once with its size bounded by the drive,
// and how a file's clusters are followed.

#include "camrescue/fat/FatVolume.h"
#include "camrescue/fat/VolumeReader.h"

#include <cstdint>
#include <functional>
#include <set>
#include <vector>

namespace camrescue {

// How a file's clusters are followed: through the allocation table, or, on a
// card whose table holds no chains at all (wiped by a format), as
// consecutive clusters from the first.
enum ChainModeKind : std::uint8_t { ConsecutiveClusters = 0, FollowTable = 1 };

// Kinds of a FAT entry (flags).
enum FatEntryKind : std::uint8_t { FatNext = 1, FatFree = 2, FatBad = 4, FatEnd = 8 };

// What an entry's value says for a table of fatType.
std::uint8_t ClassifyFATEntry(std::int32_t fatType, std::int32_t value);

class AllocationTable {
public:
    AllocationTable(const FatVolume& volume, VolumeReader& reader);

    // Entry `cluster` of table fatIndex, read from the drive (0 outside the
    // volume's clusters or where its sector cannot be read).
    std::int32_t ReadFATEntry(std::int32_t cluster, std::uint8_t fatIndex);
    bool IsEndOfChain(std::int32_t value) const;
    // Reads the first table whole into entries(), never more entries than
    // the drive has room for clusters; `pump` runs every so many entries.
    void readAll(const std::function<void()>& pump);
    // Follows the table, or consecutive clusters when the first entries hold
    // no chain at all.
    void ChooseChainMode();
    ChainModeKind chainMode() const { return chainMode_; }
    std::int32_t NextCluster(std::int32_t cluster);

    // The first table as readAll read it (entry 0 alone before).
    const std::vector<std::int32_t>& entries() const { return entries_; }
    // Whether entry c of entries() is in use (not free; false past its end).
    bool inUse(std::int64_t c) const {
        return c >= 0 && c < static_cast<std::int64_t>(entries_.size()) && entries_[static_cast<std::size_t>(c)] != 0;
    }

    // The last entry readAll reads: bounded by the drive and by the table's own size.
    std::int32_t lastEntry() const;

    // Table sectors read so far that could not be read: from another copy
    // of the table, and in no copy (their entries read as free).
    std::int64_t sectorsFromCopy() const { return static_cast<std::int64_t>(fromCopy_.size()); }
    std::int64_t sectorsUnreadable() const { return static_cast<std::int64_t>(unreadable_.size()); }
    void forgetReadProblems() {
        fromCopy_.clear();
        unreadable_.clear();
    }

private:
    // A table sector into the reader's buffer; another copy's when it fails.
    bool readTableSector(std::int32_t sector, std::uint8_t fatIndex);
    // Reads the first table's sectors that hold entries up to `last` in
    // large reads, for readAll (a part that fails is read sector by sector).
    void readAhead(std::int32_t last);
    bool fromReadAhead(std::int32_t sector);

    // The first table as read ahead: sector aheadFirst_ on, aheadGot_ per
    // part of kAheadSectors whether it was read.
    static constexpr std::int64_t kAheadSectors = 8192;
    std::vector<std::uint8_t> ahead_;
    std::vector<bool> aheadGot_;
    std::int64_t aheadFirst_ = -1;

    const FatVolume& volume_;
    VolumeReader& reader_;
    ChainModeKind chainMode_ = FollowTable;
    std::vector<std::uint8_t> cache_;   // one table sector plus the next one's bytes
    std::int32_t cachedSector_ = 0;
    std::vector<std::int32_t> entries_;
    std::set<std::int32_t> fromCopy_;
    std::set<std::int32_t> unreadable_;
};

}  // namespace camrescue
