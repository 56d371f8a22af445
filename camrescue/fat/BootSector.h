#pragma once
// The boot sector record: the BIOS parameter block in its FAT32 layout, parsed
// from the first 90 bytes of a sector whatever the volume's FAT type. Each
// FATEngine keeps its own volume's record and data area start.

#include <cstdint>
#include <span>

namespace camrescue {

struct BootSector {
    std::uint8_t JumpCode[3] = {};
    char OEMName[8] = {};
    std::int16_t BytesPerSector = 0;
    std::uint8_t SectorsPerCluster = 0;
    std::int16_t ReservedSectors = 0;
    std::uint8_t NumberFATs = 0;
    std::int16_t RootEntries = 0;
    std::int32_t TotalSectors16 = 0;   // 0 to 65535
    std::uint8_t MediaDescriptor = 0;
    std::int16_t SectorsPerFAT16 = 0;
    std::int16_t SectorsPerTrack = 0;
    std::int16_t Heads = 0;
    std::int32_t HiddenSectors = 0;
    std::int64_t TotalSectors32 = 0;   // 0 to 4294967295 (unsigned on disk)
    std::int32_t SectorsPerFAT32 = 0;
    std::int16_t ExtendedFlags = 0;
    std::int16_t FSVersion = 0;
    std::int32_t RootCluster = 0;
    std::int16_t FSInfoSector = 0;
    std::int16_t BackupBootSector = 0;
    std::uint8_t Reserved[12] = {};
    std::uint8_t DriveNumber = 0;
    std::uint8_t Reserved1 = 0;
    std::uint8_t BootSignature = 0;
    std::int32_t VolumeSerial = 0;
    char VolumeLabel[11] = {};
    char FileSystemType[8] = {};
};

// Parses the first 90 bytes of a sector (missing bytes read as zero).
BootSector ParseBootSector(std::span<const std::uint8_t> sector);

}  // namespace camrescue
