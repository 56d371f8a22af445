#pragma once
// Which file system a volume holds when it is not one the file system pass
// reads (FAT12/16/32, exFAT): a user is told what the card holds rather than
// that its boot sector could not be read.

#include "camrescue/device/Device.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace camrescue {

// The name of a file system other than FAT and exFAT that the volume's first
// 4 KiB show ("NTFS", "ext2/3/4", "HFS+"); nullopt for FAT, exFAT or anything unknown.
std::optional<std::string> ForeignFileSystemName(std::span<const std::uint8_t> start);

// The same for a card (reads its first 4 KiB).
std::optional<std::string> ForeignFileSystemOn(Device& card);

// What a drive's volume is, for the drive list: "FAT12", "FAT16", "FAT32",
// "exFAT" (or a foreign name, or "" when unknown) and its label ("" when it
// has none). FAT: the type from the cluster count, the label of the boot
// sector; exFAT: the label entry of the root directory of the boot region
// its checksum trusts.
struct VolumeIdentity {
    std::string fileSystem;
    std::string label;
    // "exFAT, label CANON", "FAT32", or "" when nothing is known.
    std::string text() const;
};
VolumeIdentity IdentifyVolume(Device& card);

}  // namespace camrescue
