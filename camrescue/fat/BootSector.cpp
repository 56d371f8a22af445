/*
 * Copies the raw bytes of one sector into a BootSector record, each number read little-endian at
 * its fixed offset. Nothing is judged here, so a sector of garbage yields a record too;
 * GeometryMisfit tells whether the values can describe a volume.
 */
#include "camrescue/fat/BootSector.h"

#include <sigcat/LittleEndianReader.h>

namespace camrescue {

BootSector ParseBootSector(std::span<const std::uint8_t> sector) {
    // first() must not be asked for more bytes than the span has, so a 40-byte piece is passed on
    // as 40 bytes.
    sigcat::LittleEndianReader r(sector.first(std::min<std::size_t>(sector.size(), 90)));
    BootSector b;
    r.bytesAt(0, b.JumpCode, 3);
    r.bytesAt(3, b.OEMName, 8);
    // The signed field keeps the 16 bits but not the number: 32768 is stored as -32768, and
    // casting to std::uint16_t gives it back.
    b.BytesPerSector = static_cast<std::int16_t>(r.u16At(11));
    b.SectorsPerCluster = r.u8At(13);
    b.ReservedSectors = static_cast<std::int16_t>(r.u16At(14));
    b.NumberFATs = r.u8At(16);
    b.RootEntries = static_cast<std::int16_t>(r.u16At(17));
    b.TotalSectors16 = r.u16At(19);
    b.MediaDescriptor = r.u8At(21);
    b.SectorsPerFAT16 = static_cast<std::int16_t>(r.u16At(22));
    b.SectorsPerTrack = static_cast<std::int16_t>(r.u16At(24));
    b.Heads = static_cast<std::int16_t>(r.u16At(26));
    b.HiddenSectors = static_cast<std::int32_t>(r.u32At(28));
    b.TotalSectors32 = r.u32At(32);
    b.SectorsPerFAT32 = static_cast<std::int32_t>(r.u32At(36));
    b.ExtendedFlags = static_cast<std::int16_t>(r.u16At(40));
    b.FSVersion = static_cast<std::int16_t>(r.u16At(42));
    b.RootCluster = static_cast<std::int32_t>(r.u32At(44));
    b.FSInfoSector = static_cast<std::int16_t>(r.u16At(48));
    b.BackupBootSector = static_cast<std::int16_t>(r.u16At(50));
    r.bytesAt(52, b.Reserved, 12);
    b.DriveNumber = r.u8At(64);
    b.Reserved1 = r.u8At(65);
    b.BootSignature = r.u8At(66);
    b.VolumeSerial = static_cast<std::int32_t>(r.u32At(67));
    r.bytesAt(71, b.VolumeLabel, 11);
    r.bytesAt(82, b.FileSystemType, 8);
    return b;
}

}  // namespace camrescue
