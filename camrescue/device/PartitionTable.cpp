// Partition tables of a disk or an image: MBR (with extended partitions) and
// GPT, and a FAT boot sector's plausibility where a table is absent.

#include "camrescue/device/DriveMap.h"
#include "camrescue/device/SysBlock.h"

#include "sigcat/LittleEndianReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>

namespace camrescue {

namespace {

// All or nothing: short reads are continued and an interrupted call is repeated, while reaching
// the end before n bytes counts as failure. pread takes its own offset, so the descriptor's
// position does not matter.
bool readAt(int fd, std::uint64_t offset, std::uint8_t* buf, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        ssize_t r = ::pread(fd, buf + done, n - done, static_cast<off_t>(offset + done));
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (r == 0) return false;
        done += static_cast<std::size_t>(r);
    }
    return true;
}

// A FAT volume boot sector (not a partition table): jump, a sane parameter
// block and a FAT type text.
bool fatBootSectorPlausible(std::span<const std::uint8_t> sector) {
    sigcat::LittleEndianReader r(sector);
    if (!r.has(0, 512)) return false;
    std::uint8_t jump = r.u8At(0);
    if (!(jump == 0xEB || jump == 0xE9)) return false;
    std::uint16_t bps = r.u16At(11);
    std::uint8_t spc = r.u8At(13);
    std::uint16_t reserved = r.u16At(14);
    std::uint8_t fats = r.u8At(16);
    // A power of two shares no bit with the number below it: 512 & 511 is 0, but 768 & 767 is 512
    // and is refused.
    if (bps < 512 || bps > 4096 || (bps & (bps - 1)) != 0) return false;
    if (spc == 0 || (spc & (spc - 1)) != 0) return false;
    if (reserved == 0 || fats == 0 || fats > 2) return false;
    auto hasText = [&](std::size_t off) {
        std::array<char, 3> t{};
        return r.bytesAt(off, t.data(), 3) && t[0] == 'F' && t[1] == 'A' && t[2] == 'T';
    };
    // The type text stands at 54 in a FAT12 or FAT16 boot sector and at 82 in a FAT32 one.
    return hasText(54) || hasText(82);
}

// The first three groups are stored little-endian and the last eight bytes in reading order, so
// bytes 28 73 2A C1 at the start print as C12A7328. The text has 36 characters and fits the buffer
// with its end mark.
std::string guidText(std::span<const std::uint8_t> g) {
    sigcat::LittleEndianReader r(g);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", r.u32At(0), r.u16At(4),
                  r.u16At(6), r.u8At(8), r.u8At(9), r.u8At(10), r.u8At(11), r.u8At(12), r.u8At(13), r.u8At(14),
                  r.u8At(15));
    return buf;
}

// These types mark a container of logical partitions, not a volume.
bool isExtendedType(std::uint8_t t) { return t == 0x05 || t == 0x0F || t == 0x85; }

// fstat gives no length for a block device, so its end is sought instead. Failure gives 0, which
// makes ReadPartitionTable skip the table altogether.
std::uint64_t sourceSize(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return 0;
    if (S_ISBLK(st.st_mode)) {
        off_t end = ::lseek(fd, 0, SEEK_END);
        return end > 0 ? static_cast<std::uint64_t>(end) : 0;
    }
    return st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// Reads the header from sector 1 and then the entry array it points to. A header that fails a
// check gives an empty list, never a partial one.
std::vector<PartitionInfo> readGpt(int fd, std::uint32_t ss, std::uint64_t diskSize) {
    std::vector<PartitionInfo> parts;
    std::vector<std::uint8_t> hdr(ss);
    if (!readAt(fd, ss, hdr.data(), ss)) return parts;
    sigcat::LittleEndianReader h(hdr);
    std::array<char, 8> sig{};
    if (!h.bytesAt(0, sig.data(), 8) || std::string(sig.data(), 8) != "EFI PART") return parts;
    std::uint64_t entriesLba = h.u64At(72);
    std::uint32_t count = h.u32At(80);
    std::uint32_t entrySize = h.u32At(84);
    // These limits also bound the allocation below: at most 1024 entries of 4096 bytes, 4 MiB.
    if (entrySize < 128 || entrySize > 4096 || count == 0 || count > 1024) return parts;
    std::uint64_t tableBytes = static_cast<std::uint64_t>(count) * entrySize;
    // Compared in sectors, so that the multiplication by ss below cannot overflow.
    if (entriesLba == 0 || entriesLba > diskSize / ss) return parts;
    std::vector<std::uint8_t> table(tableBytes);
    if (!readAt(fd, entriesLba * ss, table.data(), table.size())) return parts;
    sigcat::LittleEndianReader t(table);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::size_t base = static_cast<std::size_t>(i) * entrySize;
        std::span<const std::uint8_t> type = t.spanAt(base, 16);
        // An all-zero type marks an unused slot. It is skipped but still counted, so the numbers
        // keep to the slots and may have gaps.
        if (type.empty() || std::all_of(type.begin(), type.end(), [](std::uint8_t b) { return b == 0; })) continue;
        std::uint64_t first = t.u64At(base + 32), last = t.u64At(base + 40);
        if (first == 0 || last < first || first > diskSize / ss) continue;
        PartitionInfo p;
        p.number = static_cast<int>(i) + 1;
        p.byteOffset = first * ss;
        // last is inclusive: sectors 2048 to 4095 are 2048 sectors, or 1048576 bytes at 512 each.
        p.byteLength = (last - first + 1) * ss;
        p.gptTypeGuid = guidText(type);
        parts.push_back(p);
    }
    return parts;
}

// Follows the linked list of logical partitions. Each sector in the chain describes one partition
// in its first entry and the next link in its second; numbers start at 5, after the four primary
// slots.
void readEbrChain(int fd, std::uint32_t ss, std::uint64_t extStart, std::uint64_t diskSectors,
                  std::vector<PartitionInfo>& parts) {
    std::set<std::uint64_t> seen;
    std::uint64_t ebr = extStart;
    int number = 5;
    std::vector<std::uint8_t> sector(ss);
    // A link already visited ends the walk, so a damaged chain cannot loop for ever; the number is
    // capped as well.
    while (ebr != 0 && ebr < diskSectors && seen.insert(ebr).second && number < 5 + 128) {
        if (!readAt(fd, ebr * ss, sector.data(), ss)) break;
        sigcat::LittleEndianReader r(sector);
        if (r.u16At(510) != 0xAA55) break;
        std::uint8_t type = r.u8At(446 + 4);
        std::uint64_t relStart = r.u32At(446 + 8), length = r.u32At(446 + 12);
        // An empty first entry adds no partition, but the chain is still followed past it.
        if (type != 0 && length != 0 && !isExtendedType(type)) {
            PartitionInfo p;
            p.number = number++;
            // The start counts from this link's own sector: a link at 10240 with a start of 2048
            // gives sector 12288, byte 6291456.
            p.byteOffset = (ebr + relStart) * ss;
            p.byteLength = length * ss;
            p.mbrType = type;
            parts.push_back(p);
        }
        std::uint8_t nextType = r.u8At(446 + 16 + 4);
        std::uint64_t nextRel = r.u32At(446 + 16 + 8);
        if (!isExtendedType(nextType) || nextRel == 0) break;
        // Unlike the partition's start, the next link counts from the start of the whole extended
        // partition.
        ebr = extStart + nextRel;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Partition tables

std::vector<PartitionInfo> ReadPartitionTable(const std::string& path, std::uint32_t ss) {
    std::vector<PartitionInfo> parts;
    // An unusable sector size falls back to 512, which rules out a division by zero and leaves
    // room for the signature at 510.
    if (ss < 512 || ss > 65536) ss = 512;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return parts;
    std::uint64_t diskSize = sourceSize(fd);
    std::uint64_t diskSectors = diskSize / ss;
    std::vector<std::uint8_t> mbr(ss);
    if (diskSize >= ss && readAt(fd, 0, mbr.data(), ss)) {
        sigcat::LittleEndianReader r(mbr);
        // A FAT volume without a table also ends in 0xAA55, and its boot code would be read as
        // partition entries, so it is ruled out first.
        if (r.u16At(510) == 0xAA55 && !fatBootSectorPlausible(mbr)) {
            bool valid = true, any = false, protective = false;
            for (int i = 0; i < 4; ++i) {
                std::size_t e = 446 + static_cast<std::size_t>(i) * 16;
                std::uint8_t status = r.u8At(e), type = r.u8At(e + 4);
                // Checked for empty slots too: one odd status byte rejects the whole table.
                if (status != 0x00 && status != 0x80) valid = false;
                if (type == 0) continue;
                any = true;
                if (type == 0xEE) protective = true;
            }
            if (valid && any && protective) {
                // With a protective entry only the GPT counts; if that cannot be read, the list
                // stays empty.
                parts = readGpt(fd, ss, diskSize);
            } else if (valid && any) {
                for (int i = 0; i < 4; ++i) {
                    std::size_t e = 446 + static_cast<std::size_t>(i) * 16;
                    std::uint8_t type = r.u8At(e + 4);
                    std::uint64_t start = r.u32At(e + 8), length = r.u32At(e + 12);
                    if (type == 0 || length == 0 || start == 0 || start >= diskSectors) continue;
                    // The container itself is not listed, only the logical partitions found inside
                    // it.
                    if (isExtendedType(type)) {
                        readEbrChain(fd, ss, start, diskSectors, parts);
                        continue;
                    }
                    PartitionInfo p;
                    p.number = i + 1;
                    p.byteOffset = start * ss;
                    p.byteLength = length * ss;
                    p.mbrType = type;
                    parts.push_back(p);
                }
            }
        }
    }
    // An extended entry in slot 2 puts its logical partitions ahead of slot 3, so the order is
    // restored here.
    std::sort(parts.begin(), parts.end(),
              [](const PartitionInfo& a, const PartitionInfo& b) { return a.number < b.number; });
    std::vector<std::uint8_t> boot(512);
    for (PartitionInfo& p : parts) {
        // Tests the first 512 bytes of each partition; a failed read leaves the flag as it was.
        if (readAt(fd, p.byteOffset, boot.data(), boot.size())) p.looksFat = fatBootSectorPlausible(boot);
    }
    ::close(fd);
    return parts;
}

}  // namespace camrescue
