/*
 * Turns raw exFAT bytes into checked structures and judges whether bytes look like a folder.
 * ParseBootSector accepts a sector only after its geometry is proven consistent, and
 * BootRegionChecksumHolds is a separate test over twelve sectors. ParseEntrySet is the core of
 * directory reading: it decodes one File entry set, live or deleted, and records whether
 * EntrySetChecksum agrees. LooksLikeDirectoryData walks a buffer with it and counts the sets that
 * agree. UpcaseTable folds names for hashing, starting from a built-in map that load can replace;
 * the other functions keep no state between calls.
 */
#include "camrescue/exfat/ExFatFormat.h"

#include <sigcat/LittleEndianReader.h>

namespace camrescue::exfat {

namespace {

// Returns void, so callers can write it before a comma and std::nullopt in one return statement; a
// null `why` drops the text.
void setWhy(std::string* why, const char* text) {
    if (why) *why = text;
}

constexpr std::size_t kEntry = 32;

}  // namespace

bool HasExFatName(std::span<const std::uint8_t> sector) {
    return sigcat::LittleEndianReader(sector).textAt(3, "EXFAT   ");
}

std::optional<BootSector> ParseBootSector(std::span<const std::uint8_t> sector, std::string* why) {
    const sigcat::LittleEndianReader r(sector);
    // All fields read below end before byte 512, so this one check covers them even when the
    // volume's sectors are larger.
    if (!r.has(0, 512)) return setWhy(why, "shorter than a sector"), std::nullopt;
    if (!HasExFatName(sector)) return setWhy(why, "no exFAT name"), std::nullopt;
    BootSector b;
    b.PartitionOffset = r.u64At(64);
    b.VolumeLength = r.u64At(72);
    b.FatOffset = r.u32At(80);
    b.FatLength = r.u32At(84);
    b.ClusterHeapOffset = r.u32At(88);
    b.ClusterCount = r.u32At(92);
    b.FirstClusterOfRootDirectory = r.u32At(96);
    b.VolumeSerialNumber = r.u32At(100);
    b.FileSystemRevision = r.u16At(104);
    b.VolumeFlags = r.u16At(106);
    b.BytesPerSectorShift = r.u8At(108);
    b.SectorsPerClusterShift = r.u8At(109);
    b.NumberOfFats = r.u8At(110);
    b.PercentInUse = r.u8At(112);
    // Must pass before the next check: a shift above 25 would make 25 - shift negative there, and
    // the later shifts rely on both limits.
    if (b.BytesPerSectorShift < 9 || b.BytesPerSectorShift > 12)
        return setWhy(why, "BytesPerSectorShift outside 9 to 12"), std::nullopt;
    // With 512-byte sectors (shift 9) the largest value is 16, and 512 << 16 is 32 MB; with
    // 4096-byte sectors (shift 12) it is 13.
    if (b.SectorsPerClusterShift > 25 - b.BytesPerSectorShift)
        return setWhy(why, "clusters larger than 32 MB"), std::nullopt;
    if (b.NumberOfFats != 1 && b.NumberOfFats != 2) return setWhy(why, "NumberOfFats not 1 or 2"), std::nullopt;
    // The boot regions take the first 24 sectors; the FAT, the heap and the
    // root directory lie inside the volume in that order.
    if (b.VolumeLength < 24 || b.FatOffset < 24 || b.FatLength == 0)
        return setWhy(why, "FAT or volume length impossible"), std::nullopt;
    // Widened to 64 bits because two 32-bit FAT lengths plus the offset can pass 4G sectors and
    // would wrap.
    const std::uint64_t fatsEnd = std::uint64_t{b.FatOffset} + std::uint64_t{b.FatLength} * b.NumberOfFats;
    // Also guarantees that VolumeLength - ClusterHeapOffset in the next check cannot go below
    // zero.
    if (b.ClusterHeapOffset < fatsEnd || b.ClusterHeapOffset >= b.VolumeLength)
        return setWhy(why, "cluster heap before the FAT's end or past the volume"), std::nullopt;
    // Clusters count from 2, so the largest count gives 0xFFFFFFF6 as the last cluster, just below
    // the FAT's bad-cluster mark 0xFFFFFFF7.
    if (b.ClusterCount == 0 || b.ClusterCount > 0xFFFFFFF5u ||
        (std::uint64_t{b.ClusterCount} << b.SectorsPerClusterShift) > b.VolumeLength - b.ClusterHeapOffset)
        return setWhy(why, "ClusterCount does not fit the volume"), std::nullopt;
    // The FAT holds an entry per cluster, two more for the media and end marks.
    if ((std::uint64_t{b.ClusterCount} + 2) * 4 > (std::uint64_t{b.FatLength} << b.BytesPerSectorShift))
        return setWhy(why, "FatLength too small for ClusterCount"), std::nullopt;
    if (!b.validCluster(b.FirstClusterOfRootDirectory))
        return setWhy(why, "root directory outside the cluster heap"), std::nullopt;
    return b;
}

std::uint32_t BootChecksum(std::span<const std::uint8_t> elevenSectors, std::uint32_t bytesPerSector) {
    // A span shorter than eleven sectors is summed as far as it goes, so the caller must check the
    // length, as BootRegionChecksumHolds does.
    const std::size_t n = std::min<std::size_t>(elevenSectors.size(), std::size_t{bytesPerSector} * 11);
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // The index runs over the whole region, so these bytes are skipped in the first sector
        // only. They change while the volume is in use, without the checksum being rewritten.
        if (i == 106 || i == 107 || i == 112) continue;
        sum = ((sum & 1) ? 0x80000000u : 0u) + (sum >> 1) + elevenSectors[i];
    }
    return sum;
}

bool BootRegionChecksumHolds(std::span<const std::uint8_t> region, std::uint32_t bytesPerSector) {
    if (bytesPerSector < 512 || region.size() < std::size_t{bytesPerSector} * 12) return false;
    const std::uint32_t want = BootChecksum(region.first(std::size_t{bytesPerSector} * 11), bytesPerSector);
    const sigcat::LittleEndianReader r(region.subspan(std::size_t{bytesPerSector} * 11, bytesPerSector));
    // The sector is filled with copies of one 32-bit value, 128 of them at 512 bytes, and a single
    // differing copy fails the region.
    for (std::size_t at = 0; at + 4 <= bytesPerSector; at += 4)
        if (r.u32At(at) != want) return false;
    return true;
}

std::uint16_t EntrySetChecksum(std::span<const std::uint8_t> entries, bool withInUse) {
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i == 2 || i == 3) continue;
        std::uint8_t b = entries[i];
        // Deleting clears bit 7 of each entry's type byte but leaves the stored checksum alone;
        // putting the bit back lets a deleted set still match.
        if (withInUse && i % kEntry == 0) b |= kInUse;
        // Rotates right by one bit, then adds the byte, modulo 65536: sum 0x0003 and byte 0x10
        // give 0x8000 + 0x0001 + 0x10 = 0x8011.
        sum = static_cast<std::uint16_t>(((sum & 1) ? 0x8000u : 0u) + (sum >> 1) + b);
    }
    return sum;
}

std::optional<EntrySet> ParseEntrySet(std::span<const std::uint8_t> bytes, std::size_t at) {
    const sigcat::LittleEndianReader r(bytes);
    const std::size_t base = at * kEntry;
    if (!r.has(base, 2 * kEntry)) return std::nullopt;
    const std::uint8_t type = r.u8At(base);
    // Ignoring the in-use bit accepts both 0x85 (live) and 0x05 (deleted).
    if ((type & 0x7F) != (kFile & 0x7F)) return std::nullopt;
    const std::uint8_t inUse = type & kInUse;
    EntrySet s;
    s.deleted = inUse == 0;
    s.secondaryCount = r.u8At(base + 1);
    // A stream extension and 1 to 17 names (255 characters), and at most a
    // few vendor entries besides: exFAT allows up to 18.
    if (s.secondaryCount < 2 || s.secondaryCount > 18) return std::nullopt;
    if (!r.has(base, s.entries() * kEntry)) return std::nullopt;
    const std::size_t stream = base + kEntry;
    // Live sets need 0xC0 here and deleted ones 0x40; a mixture means that the entries do not
    // belong together.
    if (r.u8At(stream) != ((kStreamExtension & 0x7F) | inUse)) return std::nullopt;
    s.setChecksum = r.u16At(base + 2);
    s.attributes = r.u16At(base + 4);
    s.created = r.u32At(base + 8);
    s.modified = r.u32At(base + 12);
    s.created10ms = r.u8At(base + 20);
    s.modified10ms = r.u8At(base + 21);
    s.createdUtcOffset = r.u8At(base + 22);
    s.modifiedUtcOffset = r.u8At(base + 23);
    s.streamFlags = r.u8At(stream + 1);
    s.nameLength = r.u8At(stream + 3);
    s.nameHash = r.u16At(stream + 4);
    s.validDataLength = r.u64At(stream + 8);
    s.firstCluster = r.u32At(stream + 20);
    s.dataLength = r.u64At(stream + 24);
    if (s.nameLength == 0) return std::nullopt;
    // Rounds up to 15 code units per entry: a 20-character name needs (20 + 14) / 15 = 2 entries,
    // hence at least 3 secondaries with the stream extension.
    const std::size_t nameEntries = (std::size_t{s.nameLength} + 14) / 15;
    if (nameEntries + 1 > s.secondaryCount) return std::nullopt;
    for (std::size_t k = 0; k < nameEntries; ++k) {
        const std::size_t e = stream + (k + 1) * kEntry;
        if (r.u8At(e) != ((kFileName & 0x7F) | inUse)) return std::nullopt;
        for (std::size_t c = 0; c < 15 && s.name.size() < s.nameLength; ++c)
            s.name.push_back(static_cast<char16_t>(r.u16At(e + 2 + 2 * c)));
    }
    // Any further secondaries are benign vendor entries of the same state.
    for (std::size_t k = nameEntries + 1; k < s.secondaryCount; ++k) {
        // k counts from the stream extension as 0, so with 4 secondaries and 2 name entries only k
        // = 3 is looked at. Bit 0x40 marks a secondary entry.
        const std::uint8_t t = r.u8At(stream + k * kEntry);
        if ((t & kInUse) != inUse || (t & 0x40) == 0) return std::nullopt;
    }
    // A mismatch does not reject the set.
    s.checksumHolds = EntrySetChecksum(bytes.subspan(base, s.entries() * kEntry), true) == s.setChecksum;
    return s;
}

UpcaseTable::UpcaseTable() {
    map_.resize(0x100);
    for (std::size_t c = 0; c < map_.size(); ++c) map_[c] = static_cast<char16_t>(c);
    for (char16_t c = u'a'; c <= u'z'; ++c) map_[c] = static_cast<char16_t>(c - 0x20);
    // Latin-1: à..þ except ÷ map 0x20 down; ÿ maps to Ÿ.
    for (char16_t c = 0xE0; c <= 0xFE; ++c)
        if (c != 0xF7) map_[c] = static_cast<char16_t>(c - 0x20);
    // Grows just far enough to hold Ÿ (0x178) as its own upper case; upper() returns code units
    // past the end unchanged.
    map_.resize(0x179, 0);
    for (std::size_t c = 0x100; c < map_.size(); ++c) map_[c] = static_cast<char16_t>(c);
    map_[0xFF] = 0x178;
}

bool UpcaseTable::load(std::span<const std::uint8_t> bytes) {
    const sigcat::LittleEndianReader r(bytes);
    std::vector<char16_t> map;
    // Built aside and moved in only after the check below, so a failed load leaves the current map
    // untouched.
    map.reserve(0x10000);
    for (std::size_t at = 0; at + 2 <= bytes.size() && map.size() < 0x10000; at += 2) {
        const std::uint16_t v = r.u16At(at);
        if (v == 0xFFFF && at + 4 <= bytes.size()) {
            // A run of code units that map to themselves.
            const std::uint32_t run = r.u16At(at + 2);
            for (std::uint32_t i = 0; i < run && map.size() < 0x10000; ++i) map.push_back(static_cast<char16_t>(map.size()));
            // Steps over the count; the loop's own step covers the 0xFFFF mark. A mark with no
            // count after it is stored as a plain mapping.
            at += 2;
            continue;
        }
        map.push_back(static_cast<char16_t>(v));
    }
    // The mandatory part: the first 128 code units, with a-z in upper case.
    if (map.size() < 128 || map[u'a'] != u'A' || map[u'z'] != u'Z' || map[u'A'] != u'A') return false;
    map_ = std::move(map);
    return true;
}

std::uint16_t UpcaseTable::nameHash(std::u16string_view name) const {
    std::uint16_t hash = 0;
    for (char16_t c : name) {
        const char16_t u = upper(c);
        // Low byte first, as on disk. For "a", upper case 0x0041, the hash becomes 0x0041 and then
        // 0x8000 + 0x20 + 0 = 0x8020, the same as for "A".
        for (std::uint8_t b : {static_cast<std::uint8_t>(u & 0xFF), static_cast<std::uint8_t>(u >> 8)})
            hash = static_cast<std::uint16_t>(((hash & 1) ? 0x8000u : 0u) + (hash >> 1) + b);
    }
    return hash;
}

std::uint32_t UpcaseTableChecksum(std::span<const std::uint8_t> bytes) {
    std::uint32_t sum = 0;
    for (std::uint8_t b : bytes) sum = ((sum & 1) ? 0x80000000u : 0u) + (sum >> 1) + b;
    return sum;
}

bool LooksLikeDirectoryData(std::span<const std::uint8_t> bytes) {
    const std::size_t n = bytes.size() / kEntry;
    int sets = 0;
    std::size_t i = 0;
    // The tail of a set that began in the cluster before.
    while (i < n && (bytes[i * kEntry] & 0x7F) >= 0x40 && (bytes[i * kEntry] & 0x7F) <= 0x61) ++i;
    while (i < n) {
        const std::uint8_t t = bytes[i * kEntry];
        // Whatever follows the end mark is not examined; a buffer that starts with zero therefore
        // has no sets and is refused.
        if (t == kEndOfDirectory) break;
        if (const auto s = ParseEntrySet(bytes, i)) {
            if (s->checksumHolds) ++sets;
            // Skips the whole set even when its checksum fails; such a set neither counts nor
            // rules the folder out.
            i += s->entries();
            continue;
        }
        // A set that runs past these bytes ends the look; anything else that is
        // no directory entry at all is not a folder.
        if ((t & 0x7F) == (kFile & 0x7F) && (i + 1 >= n || i + bytes[i * kEntry + 1] >= n)) break;
        switch (t & 0x7F) {
            case kAllocationBitmap & 0x7F:
            case kUpcaseTable & 0x7F:
            case kVolumeLabel & 0x7F:
            case kFile & 0x7F:              // a set partly written over by a newer one
            case kVolumeGuid & 0x7F:
            case kStreamExtension & 0x7F:   // the leftovers of such a set
            case kFileName & 0x7F:
            case kVendorExtension & 0x7F:
            case kVendorAllocation & 0x7F:
                ++i;
                continue;
            default:
                // One foreign type refuses the buffer even after good sets: a JPEG's leading 0xFF
                // masks to 0x7F and ends here.
                return false;
        }
    }
    return sets > 0;
}

}  // namespace camrescue::exfat
