#include "camrescue/device/ForeignFileSystem.h"

#include "camrescue/device/SectorAccess.h"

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

std::optional<std::string> ForeignFileSystemOnDrive(std::uint8_t drive) {
    std::vector<std::uint8_t> start(4096);
    if (!ReadBytesAt(drive, 0, start)) {
        start.resize(512);
        if (!ReadBytesAt(drive, 0, start)) return std::nullopt;
    }
    return ForeignFileSystemName(start);
}

}  // namespace camrescue
