// Reading a directory entry by entry: the iterator over the fixed root region
// or a cluster chain, long names, the validity test and the re-alignment of
// entries shifted by damage.

#include "camrescue/fat/DirectoryReader.h"

#include "camrescue/platform/TextEncoding.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace camrescue {

namespace {

// Characters a short (8.3) name may not hold.
constexpr char kNotInShortNames[] = "\"*+,./:;<=>?[\\]|";

}  // namespace

DirectoryReader::DirectoryReader(const FatVolume& volume, VolumeReader& reader, AllocationTable& table)
    : volume_(volume), reader_(reader), table_(table) {
    cache_.assign(4096, 0);
}

bool DirectoryReader::GetNextFATRecord(DirPosition& pos, std::uint8_t (&raw)[32]) {
    const std::int32_t bps = volume_.boot.BytesPerSector;
    if (bps < 32) return false;
    if (static_cast<std::int64_t>(pos.cluster) > static_cast<std::int64_t>(volume_.CountOfClusters) + 1) return false;
    const std::int32_t perSector = bps / 32;
    std::int64_t sectorToRead;
    if (pos.cluster == 0) {
        if (pos.index >= perSector) {
            pos.index = 0;
            ++pos.sector;
        }
        // The fixed region has no end of its own; it ends at the latest with the volume.
        if (pos.sector < 0 || (volume_.VolumeSectors > 0 && pos.sector >= volume_.VolumeSectors)) return false;
        sectorToRead = pos.sector;
    } else {
        if (volume_.BytesPerCluster < 32) return false;
        const std::int32_t perCluster = volume_.BytesPerCluster / 32;
        if (pos.visited.empty()) pos.visited.insert(pos.cluster);
        if (pos.index >= perCluster) {
            pos.cluster = table_.NextCluster(pos.cluster);
            if (table_.IsEndOfChain(pos.cluster)) return false;
            if (pos.cluster != 0 && !pos.visited.insert(pos.cluster).second) return false;   // the chain loops
            pos.index = 0;
            if (pos.cluster == 0) return GetNextFATRecord(pos, raw);
            if (static_cast<std::int64_t>(pos.cluster) > static_cast<std::int64_t>(volume_.CountOfClusters) + 1) return false;
        }
        const std::int32_t first = volume_.ClusterToSector(pos.cluster);
        if (first < 0) return false;
        sectorToRead = static_cast<std::int64_t>(first) + static_cast<std::int64_t>(pos.index) * 32 / bps;
    }
    if (sectorToRead > std::numeric_limits<std::int32_t>::max()) return false;
    const auto sector = static_cast<std::int32_t>(sectorToRead);
    // Whether this sector is known to belong to the directory (the fixed root
    // region, or a cluster the directory's entry or the table names) or is only
    // assumed to (the sectors after the root region, consecutive clusters on a
    // card whose table is blank). An assumed sector that cannot be read ends
    // the directory: nothing says it goes on, and going on would walk every
    // remaining sector of a card whose reader is gone.
    const bool assumed =
        pos.cluster == 0
            ? !(volume_.RootDirSectors > 0 && sectorToRead >= volume_.FirstRootDirSector &&
                sectorToRead < static_cast<std::int64_t>(volume_.FirstRootDirSector) + volume_.RootDirSectors)
            : table_.chainMode() == ConsecutiveClusters && pos.visited.size() > 1;

    if (sector != cachedSector_) {
        // Two sectors, so an entry shifted across the sector's end can still be
        // re-aligned; the last sector of a volume is read alone.
        const std::int32_t driveBps = std::max(0, reader_.driveBytesPerSector());
        std::vector<std::uint8_t>& scratch = reader_.buffer();
        reader_.fitBuffers();
        bool ok = reader_.read(sector, 2, scratch);
        if (!ok) {
            std::fill(scratch.begin() + std::min<std::size_t>(scratch.size(), driveBps), scratch.end(), 0);
            ok = reader_.read(sector, 1, scratch);
        }
        if (ok) {
            std::size_t n = std::min({scratch.size(), cache_.size(), static_cast<std::size_t>(driveBps) * 2});
            std::memcpy(cache_.data(), scratch.data(), n);
            cachedSector_ = sector;
        } else if (assumed) {
            return false;
        } else {
            // An unreadable directory sector yields no entries (rather than
            // the entries of an older sector again): each slot reads as a
            // deleted volume label, which the walk skips, and the directory
            // goes on with its next sector.
            unreadable_.insert(sector);
            const std::size_t n = std::min<std::size_t>(cache_.size(), static_cast<std::size_t>(bps));
            std::fill(cache_.begin(), cache_.begin() + n, 0);
            for (std::size_t slot = 0; slot + 32 <= n; slot += 32) {
                cache_[slot] = 0xE5;
                std::fill(cache_.begin() + slot + 1, cache_.begin() + slot + 11, ' ');
                cache_[slot + 11] = 0x08;
            }
            cachedSector_ = sector;
        }
    }
    const std::size_t at = static_cast<std::size_t>(pos.index % perSector) * 32;
    if (at + 32 <= cache_.size())
        std::memcpy(raw, cache_.data() + at, 32);
    else
        std::memset(raw, 0, 32);
    ++pos.index;
    return true;
}

EntryRejection DirectoryReader::whyRejected(const DirectoryEntry& entry) const {
    if (entry.Name[0] == ' ') return EntryRejection::LeadingSpace;
    for (int i = 0; i < 11; ++i) {
        std::uint8_t b = entry.Name[i];
        if (b < 0x20 && !(i == 0 && b == 0x05)) return EntryRejection::ControlCharacter;
        if (b != 0 && std::strchr(kNotInShortNames, b)) return EntryRejection::ForbiddenCharacter;
    }
    const std::int32_t bps = volume_.boot.BytesPerSector;
    if (bps > 0 && entry.SizeBytes() / bps > volume_.DataSectors) return EntryRejection::LargerThanDataArea;
    if (entry.Attributes & 0x08) return entry.FirstCluster() == 0 ? EntryRejection::None : EntryRejection::LabelWithCluster;
    if (entry.Size == 0) {
        if ((entry.Attributes & 0x10) || entry.FirstCluster() == 0) return EntryRejection::None;
        return EntryRejection::EmptyFileWithCluster;
    }
    const bool inside =
        entry.FirstCluster() >= 2 && static_cast<std::int64_t>(entry.FirstCluster()) <= volume_.CountOfClusters + 1LL;
    return inside ? EntryRejection::None : EntryRejection::ClusterOutsideVolume;
}

bool DirectoryReader::IsSoundButForItsName(const DirectoryEntry& entry) const {
    if (entry.Name[0] == 0xE5 || entry.Name[0] == ' ' || (entry.Attributes & 0xD8) != 0 || entry.Size == 0) return false;
    for (int i = 0; i < 11; ++i) {
        const std::uint8_t b = entry.Name[i];
        if (b < 0x20) return false;
        // The extension stays what a camera writes: letters and digits.
        if (i >= 8 && b != ' ' && std::strchr(kNotInShortNames, b)) return false;
    }
    const std::int32_t bps = volume_.boot.BytesPerSector;
    if (bps > 0 && entry.SizeBytes() / bps > volume_.DataSectors) return false;
    return entry.FirstCluster() >= 2 && static_cast<std::int64_t>(entry.FirstCluster()) <= volume_.CountOfClusters + 1LL;
}

void DirectoryReader::Realign(std::int32_t index, DirectoryEntry& entry, bool& corrupted) {
    const std::int32_t bps = volume_.boot.BytesPerSector;
    if (bps < 32) return;
    const std::int32_t perSector = bps / 32;
    const std::int32_t slot = index % perSector - 1;
    for (std::int32_t shift = 0; shift <= 31; ++shift) {
        std::int64_t start = static_cast<std::int64_t>(slot) * 32 + shift;
        if (start < 0) start = 0;
        if (static_cast<std::size_t>(start) >= cache_.size()) return;
        const auto candidate = ParseDirectoryEntry(std::span<const std::uint8_t>(cache_).subspan(
            static_cast<std::size_t>(start), std::min<std::size_t>(32, cache_.size() - start)));
        if (candidate.Reserved == 0) {
            if (shift > 0) {
                entry = candidate;
                corrupted = true;
            }
            return;
        }
    }
}

bool DirectoryReader::ReadLongName(DirPosition& pos, LongNameEntry& lfn, DirectoryEntry& entry, std::string& name) {
    bool result = true;
    if (!((lfn.Ordinal & 0x40) && lfn.Attributes == 0x0F)) return true;
    std::u16string buffer(256, u'\0');
    int remaining = 18, position = 234, count = 0;
    const std::uint8_t checksum = lfn.Checksum;
    while (lfn.Attributes == 0x0F && remaining != 0 && lfn.Checksum == checksum) {
        if (position >= 13) position -= 13;
        count += 13;
        for (int i = 0; i < 5; ++i) buffer[position + i] = lfn.Chars1[i];
        for (int i = 0; i < 6; ++i) buffer[position + 5 + i] = lfn.Chars2[i];
        for (int i = 0; i < 2; ++i) buffer[position + 11 + i] = lfn.Chars3[i];
        if (--remaining == 0) continue;
        std::uint8_t raw[32];
        result = GetNextFATRecord(pos, raw);
        if (!result) break;   // the directory ended inside the sequence
        lfn = ParseLongNameEntry(raw);
        if (lfn.Attributes != 0x0F) entry = ParseDirectoryEntry(raw);
    }
    if (result) {
        std::u16string units;
        for (int i = 0; i < count && position + i < 256; ++i) {
            if (buffer[position + i] == 0) break;
            units += buffer[position + i];
        }
        name = Utf16ToUtf8(units);
    }
    return result;
}

bool DirectoryReader::GetDirectoryEntry(DirPosition& pos, DirectoryEntry& entry, std::string& name, bool& corrupted,
                                        bool& longName) {
    corrupted = false;
    std::uint8_t raw[32];
    bool ok = GetNextFATRecord(pos, raw);
    if (ok) {
        entry = ParseDirectoryEntry(raw);
        if (entry.Name[0] == 0) ok = false;
    }
    if (ok && entry.Attributes == 0x0F) {
        LongNameEntry lfn = ParseLongNameEntry(raw);
        ok = ReadLongName(pos, lfn, entry, name);
        longName = true;
    } else if (ok) {
        name = ShortName(entry);
        longName = false;
    }
    if (ok && entry.Name[0] != 0 && !IsValidEntry(entry) && name != "." && name != "..") {
        Realign(pos.index, entry, corrupted);
        if (corrupted) name = ShortName(entry);
    }
    return ok;
}

}  // namespace camrescue
