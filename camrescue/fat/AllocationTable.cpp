// The allocation table: reading one entry (FAT12's across a sector's end), what
// an entry says, the whole first table read once with its size bounded by
// the drive, and how a file's clusters are followed.

#include "camrescue/fat/AllocationTable.h"


#include <sigcat/LittleEndianReader.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace camrescue {

std::uint8_t ClassifyFATEntry(std::int32_t fatType, std::int32_t value) {
    const std::uint8_t freeOrNext = value == 0 ? FatFree : FatNext;
    std::uint32_t mask, bad, end;
    switch (fatType) {
        case 1: mask = 0xFFF; bad = 0xFF1; end = 0xFF8; break;
        case 2: mask = 0xFFFF; bad = 0xFFF1; end = 0xFFF8; break;
        case 3: mask = 0xFFFFFFF; bad = 0xFFFFFF1; end = 0xFFFFFF8; break;
        default: return freeOrNext;
    }
    const std::uint32_t bits = static_cast<std::uint32_t>(value) & mask;
    if (bits >= end) return FatEnd;
    if (bits < bad) return freeOrNext;
    return FatBad;
}

AllocationTable::AllocationTable(const FatVolume& volume, VolumeReader& reader) : volume_(volume), reader_(reader) {
    cache_.assign(4096, 0);
    entries_.assign(1, 0);
}

std::int32_t AllocationTable::ReadFATEntry(std::int32_t cluster, std::uint8_t fatIndex) {
    const FatType FATType = volume_.FATType;
    if (cluster > static_cast<std::int64_t>(volume_.CountOfClusters) + 1 || cluster < 2) return 0;
    const BootSector& b = volume_.boot;
    const std::int32_t bps = b.BytesPerSector;
    if (bps <= 0) return 0;
    std::int64_t offset;
    switch (FATType) {
        case Fat12: offset = cluster + cluster / 2; break;
        case Fat16: offset = static_cast<std::int64_t>(cluster) * 2; break;
        default: offset = static_cast<std::int64_t>(cluster) * 4; break;
    }
    const std::int64_t sector64 =
        static_cast<std::int64_t>(fatIndex) * volume_.SectorsPerFAT + b.ReservedSectors + offset / bps;
    if (sector64 > std::numeric_limits<std::int32_t>::max() || sector64 < 0) return 0;
    const auto sector = static_cast<std::int32_t>(sector64);
    const std::size_t driveBps = static_cast<std::size_t>(std::max(0, reader_.driveBytesPerSector()));
    const std::size_t p = static_cast<std::size_t>(offset % bps);
    std::vector<std::uint8_t>& scratch = reader_.buffer();

    if (sector != cachedSector_) {
        reader_.fitBuffers(&cache_);
        if (!readTableSector(sector, fatIndex)) std::fill(scratch.begin(), scratch.end(), 0);
        std::size_t n = std::min({driveBps, scratch.size(), cache_.size()});
        std::memcpy(cache_.data(), scratch.data(), n);
        cachedSector_ = sector;
    }
    if (FATType == Fat12 && p == static_cast<std::size_t>(bps) - 1) {
        // The entry's second byte lies in the next sector.
        if (readTableSector(sector + 1, fatIndex)) {
            std::size_t n = std::min(driveBps, scratch.size());
            if (driveBps + n <= cache_.size()) std::memcpy(cache_.data() + driveBps, scratch.data(), n);
        }
    }
    sigcat::LittleEndianReader r(cache_.data(), cache_.size());
    switch (FATType) {
        case Fat12: {
            std::uint32_t v = r.u16At(p);
            return static_cast<std::int32_t>((cluster & 1) ? (v >> 4) : (v & 0xFFF));
        }
        case Fat16: return r.u16At(p);
        default: return static_cast<std::int32_t>(r.u32At(p) & 0x0FFFFFFF);
    }
}

bool AllocationTable::readTableSector(std::int32_t sector, std::uint8_t fatIndex) {
    // A sector no copy gave is not asked for again: a failing card is read
    // as little as possible.
    if (unreadable_.count(sector)) return false;
    if (fatIndex == 0 && fromReadAhead(sector)) return true;
    if (reader_.readRetry(sector, 1)) return true;
    // The same sector of another copy of the table holds the same entries.
    const std::int64_t spf = volume_.SectorsPerFAT;
    for (std::int64_t k = 0; k < volume_.boot.NumberFATs && spf > 0; ++k) {
        const std::int64_t other = sector + (k - fatIndex) * spf;
        if (k == fatIndex || other < 0 || other > std::numeric_limits<std::int32_t>::max()) continue;
        if (reader_.readRetry(static_cast<std::int32_t>(other), 1)) {
            fromCopy_.insert(sector);
            return true;
        }
    }
    unreadable_.insert(sector);
    return false;
}

bool AllocationTable::IsEndOfChain(std::int32_t value) const {
    return ClassifyFATEntry(volume_.FATType, value) == FatEnd;
}

std::int32_t AllocationTable::lastEntry() const {
    // A boot sector may claim more clusters than the drive holds: the table
    // never grows past the clusters that fit on the drive nor past the entries
    // one FAT can hold, so a damaged card cannot make the engine allocate
    // gigabytes.
    const FatType FATType = volume_.FATType;
    const std::int32_t SectorsPerFAT = volume_.SectorsPerFAT;
    std::int64_t limit = volume_.CountOfClusters;
    const BootSector& b = volume_.boot;
    const std::int32_t driveBps = reader_.driveBytesPerSector();
    const std::int64_t totalSectors =
        driveBps > 0 ? static_cast<std::int64_t>(reader_.device().size() / static_cast<std::uint64_t>(driveBps)) : -1;
    // A known sector size with no whole sector is a drive shorter than one
    // sector: nothing fits on it.
    if (totalSectors >= 0 && driveBps > 0 && b.SectorsPerCluster > 0 && b.BytesPerSector > 0) {
        std::int64_t driveVolumeSectors = totalSectors * driveBps / b.BytesPerSector;
        std::int64_t onDrive = (driveVolumeSectors - volume_.firstDataSector) / b.SectorsPerCluster + 1;
        limit = std::min(limit, std::max<std::int64_t>(onDrive, 1));
    }
    if (SectorsPerFAT > 0 && b.BytesPerSector > 0) {
        std::int64_t bits = FATType == Fat12 ? 12 : FATType == Fat16 ? 16 : 32;
        std::int64_t inFat = static_cast<std::int64_t>(SectorsPerFAT) * b.BytesPerSector * 8 / bits;
        limit = std::min(limit, std::max<std::int64_t>(inFat, 1));
    }
    // Whatever the boot sector says (a negative FAT size puts the data area
    // before the drive's start and makes both bounds above void), a cluster
    // holds at least one 512-byte sector: the table never has more entries
    // than the drive has room for clusters.
    if (totalSectors >= 0 && driveBps > 0 && b.SectorsPerCluster > 0) {
        const std::int64_t driveBytes = totalSectors * driveBps;
        limit = std::min(limit, driveBytes / 512 / b.SectorsPerCluster + 1);
    }
    return static_cast<std::int32_t>(std::max<std::int64_t>(limit, 0));
}

void AllocationTable::readAll(const std::function<void()>& pump) {
    cachedSector_ = 0;
    pump();
    const std::int32_t last = lastEntry();
    readAhead(last);
    entries_.resize(static_cast<std::size_t>(last) + 1, 0);
    for (std::int32_t c = 2; c <= last; ++c) {
        entries_[static_cast<std::size_t>(c)] = ReadFATEntry(c, 0);
        if (c % 100000 == 0) pump();
    }
    ahead_.clear();
    ahead_.shrink_to_fit();
    aheadGot_.clear();
    aheadFirst_ = -1;
}

void AllocationTable::readAhead(std::int32_t last) {
    aheadFirst_ = -1;
    const std::int64_t bps = volume_.boot.BytesPerSector;
    if (bps <= 0 || reader_.driveBytesPerSector() != bps || last < 2) return;
    const std::int64_t bytes = volume_.FATType == Fat12   ? std::int64_t{last} + last / 2 + 2
                               : volume_.FATType == Fat16 ? (std::int64_t{last} + 1) * 2
                                                          : (std::int64_t{last} + 1) * 4;
    std::int64_t sectors = (bytes + bps - 1) / bps;
    if (volume_.SectorsPerFAT > 0) sectors = std::min<std::int64_t>(sectors, volume_.SectorsPerFAT);
    // A table larger than this is read as it is needed.
    if (sectors <= 0 || sectors * bps > (std::int64_t{64} << 20)) return;
    ahead_.assign(static_cast<std::size_t>(sectors * bps), 0);
    aheadGot_.assign(static_cast<std::size_t>((sectors + kAheadSectors - 1) / kAheadSectors), false);
    aheadFirst_ = volume_.boot.ReservedSectors;
    for (std::size_t part = 0; part < aheadGot_.size(); ++part) {
        const std::int64_t from = static_cast<std::int64_t>(part) * kAheadSectors;
        const std::int64_t count = std::min(kAheadSectors, sectors - from);
        aheadGot_[part] = reader_.read(aheadFirst_ + from, count,
                                       std::span<std::uint8_t>(ahead_).subspan(static_cast<std::size_t>(from * bps)));
    }
}

bool AllocationTable::fromReadAhead(std::int32_t sector) {
    if (aheadFirst_ < 0 || sector < aheadFirst_) return false;
    const std::int64_t bps = volume_.boot.BytesPerSector;
    const std::int64_t at = sector - aheadFirst_;
    if ((at + 1) * bps > static_cast<std::int64_t>(ahead_.size()) || !aheadGot_[static_cast<std::size_t>(at / kAheadSectors)])
        return false;
    reader_.fitBuffers();
    std::vector<std::uint8_t>& buffer = reader_.buffer();
    std::copy_n(ahead_.begin() + static_cast<std::ptrdiff_t>(at * bps), static_cast<std::size_t>(bps), buffer.begin());
    return true;
}

void AllocationTable::ChooseChainMode() {
    chainMode_ = FollowTable;
    for (std::int32_t c = 2; c <= 16; ++c) {
        std::int32_t v = ReadFATEntry(c, 0);
        if (v != volume_.RootClusterNumber && ClassifyFATEntry(volume_.FATType, v) == FatNext) return;
    }
    chainMode_ = ConsecutiveClusters;
}

std::int32_t AllocationTable::NextCluster(std::int32_t cluster) {
    // The table read whole already holds the entry: the card is not asked again.
    if (chainMode_ == FollowTable && cluster >= 2 && static_cast<std::size_t>(cluster) < entries_.size())
        return entries_[static_cast<std::size_t>(cluster)];
    if (chainMode_ == FollowTable) return ReadFATEntry(cluster, 0);
    return cluster == std::numeric_limits<std::int32_t>::max() ? cluster : cluster + 1;
}

}  // namespace camrescue
