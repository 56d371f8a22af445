/*
 * Names a volume's file system from the signatures in its first 4 KiB and, for FAT, from the
 * arithmetic of its boot sector. Both functions that take a card read its start through one
 * helper, which settles for a single 512-byte sector. IdentifyVolume tries exFAT, then the foreign
 * signatures, then FAT, and the order matters because each step assumes the earlier ones did not
 * match. Where nothing fits, the result stays empty and no error is raised.
 */
#include "camrescue/device/ForeignFileSystem.h"

#include "camrescue/exfat/ExFatVolume.h"

#include <sigcat/LittleEndianReader.h>

#include <vector>

namespace camrescue {

std::optional<std::string> ForeignFileSystemName(std::span<const std::uint8_t> start) {
    const sigcat::LittleEndianReader r(start);
    if (r.textAt(3, "EXFAT   ")) return std::nullopt;   // read by the exFAT pass
    if (r.textAt(3, "NTFS    ")) return "NTFS";
    if (r.u16At(1024 + 56) == 0xEF53) return "ext2/3/4";        // the superblock's magic
    if (r.textAt(1024, "H+") || r.textAt(1024, "HX")) return "HFS+";
    return std::nullopt;
}

namespace {

// The card's first 4 KiB, or its first sector where no more can be read
// (empty: not even that).
std::vector<std::uint8_t> cardStart(Device& card) {
    const auto read = [&card](std::span<std::uint8_t> out) { return card.readAt(0, out).complete(out.size()); };
    std::vector<std::uint8_t> start(4096);
    // A partial read does not count: either all 4096 bytes arrive or the read is tried again with
    // 512.
    if (read(start)) return start;
    start.resize(512);
    if (read(start)) return start;
    return {};
}

}  // namespace

std::optional<std::string> ForeignFileSystemOn(Device& card) {
    const std::vector<std::uint8_t> start = cardStart(card);
    if (start.empty()) return std::nullopt;
    return ForeignFileSystemName(start);
}

std::string VolumeIdentity::text() const {
    if (fileSystem.empty()) return {};
    return label.empty() ? fileSystem : fileSystem + ", label " + label;
}

namespace {

// Bytes outside printable ASCII become '?'. The padding has to go before the comparison, since the
// field is 11 bytes wide and holds "NO NAME" followed by four spaces, the usual filler for no
// label.
std::string plainLabel(const std::uint8_t* bytes, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '?';
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out == "NO NAME" ? std::string() : out;
}

}  // namespace

VolumeIdentity IdentifyVolume(Device& card) {
    VolumeIdentity id;
    const std::vector<std::uint8_t> start = cardStart(card);
    if (start.empty()) return id;
    const sigcat::LittleEndianReader r(start);
    // A start without the 0xAA55 mark is tried as exFAT too, but only when the full 4 KiB could be
    // read.
    if (r.textAt(3, "EXFAT   ") || (r.u16At(510) != 0xAA55 && start.size() >= 4096)) {
        exfat::Volume volume(card);
        std::string why;
        if (volume.open(why)) {
            id.fileSystem = "exFAT";
            id.label = volume.label();
            return id;
        }
    }
    if (const auto other = ForeignFileSystemName(start)) {
        id.fileSystem = *other;
        return id;
    }
    // A FAT boot sector: the type follows from the count of clusters.
    const std::uint32_t bps = r.u16At(11), spc = r.u8At(13), reserved = r.u16At(14), fats = r.u8At(16);
    const std::uint32_t rootEntries = r.u16At(17);
    // FAT keeps these two counts in 16-bit fields, where 0 means that the 32-bit field holds the
    // value.
    const std::uint64_t total = r.u16At(19) ? r.u16At(19) : r.u32At(32);
    const std::uint64_t perFat = r.u16At(22) ? r.u16At(22) : r.u32At(36);
    if (r.u16At(510) != 0xAA55 || (bps != 512 && bps != 1024 && bps != 2048 && bps != 4096) || spc == 0 || fats == 0)
        return id;
    const std::uint64_t rootSectors = (std::uint64_t{rootEntries} * 32 + bps - 1) / bps;
    // Sectors before the first cluster. With 8 reserved, 2 FATs of 240 and 512 root entries (32
    // sectors) that is 520; a total of 1,000,520 at 32 sectors per cluster then leaves 31,250
    // clusters, so FAT16.
    const std::uint64_t data = reserved + fats * perFat + rootSectors;
    // Keeps the unsigned subtraction below from wrapping.
    if (total <= data) return id;
    const std::uint64_t clusters = (total - data) / spc;
    id.fileSystem = clusters < 4085 ? "FAT12" : clusters < 65525 ? "FAT16" : "FAT32";
    const std::size_t labelAt = id.fileSystem == "FAT32" ? 71 : 43;
    const std::size_t signatureAt = id.fileSystem == "FAT32" ? 66 : 38;
    // 0x29 marks the label field as present. FAT32 has it 28 bytes further on.
    if (r.u8At(signatureAt) == 0x29) id.label = plainLabel(start.data() + labelAt, 11);
    return id;
}

}  // namespace camrescue
