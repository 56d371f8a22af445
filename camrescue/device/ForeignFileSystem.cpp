#include "camrescue/device/ForeignFileSystem.h"

#include "camrescue/device/SectorAccess.h"

#include <sigcat/LittleEndianReader.h>

#include <cstring>
#include <vector>

namespace camrescue {

namespace {

bool textAt(const sigcat::LittleEndianReader& r, std::size_t off, const char* text) {
    const std::size_t n = std::strlen(text);
    const std::span<const std::uint8_t> s = r.spanAt(off, n);
    return !s.empty() && std::memcmp(s.data(), text, n) == 0;
}

}  // namespace

std::optional<std::string> ForeignFileSystemName(std::span<const std::uint8_t> start) {
    const sigcat::LittleEndianReader r(start);
    if (textAt(r, 3, "EXFAT   ")) return "exFAT";
    if (textAt(r, 3, "NTFS    ")) return "NTFS";
    if (r.u16At(1024 + 56) == 0xEF53) return "ext2/3/4";        // the superblock's magic
    if (textAt(r, 1024, "H+") || textAt(r, 1024, "HX")) return "HFS+";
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
