/*
 * Decodes raw 32-byte records at fixed little-endian offsets, so struct padding and host byte
 * order play no part. Both layouts keep the attribute byte at offset 11, so either parse shows
 * which kind a record is.
 */
#include "camrescue/fat/DirectoryEntry.h"

#include "camrescue/platform/TextEncoding.h"

#include <sigcat/LittleEndianReader.h>

namespace camrescue {

DirectoryEntry ParseDirectoryEntry(std::span<const std::uint8_t> raw) {
    sigcat::LittleEndianReader r(raw);
    DirectoryEntry e;
    r.bytesAt(0, e.Name, 11);
    e.Attributes = r.u8At(11);
    e.Reserved = r.u8At(12);
    e.CreationTenths = r.u8At(13);
    e.CreationTime = static_cast<std::int16_t>(r.u16At(14));
    e.CreationDate = static_cast<std::int16_t>(r.u16At(16));
    e.AccessDate = static_cast<std::int16_t>(r.u16At(18));
    // The signed casts keep the bits; FirstCluster() goes back through unsigned. A low word of
    // 0x9000 is held as -28672 and still gives cluster 36864.
    e.FirstClusterHigh = static_cast<std::int16_t>(r.u16At(20));
    e.WriteTime = static_cast<std::int16_t>(r.u16At(22));
    e.WriteDate = static_cast<std::int16_t>(r.u16At(24));
    e.FirstClusterLow = static_cast<std::int16_t>(r.u16At(26));
    e.Size = static_cast<std::int32_t>(r.u32At(28));
    return e;
}

LongNameEntry ParseLongNameEntry(std::span<const std::uint8_t> raw) {
    sigcat::LittleEndianReader r(raw);
    LongNameEntry e;
    e.Ordinal = r.u8At(0);
    for (int i = 0; i < 5; ++i) e.Chars1[i] = r.u16At(1 + 2 * i);
    e.Attributes = r.u8At(11);
    e.Type = r.u8At(12);
    e.Checksum = r.u8At(13);
    for (int i = 0; i < 6; ++i) e.Chars2[i] = r.u16At(14 + 2 * i);
    e.FirstCluster = static_cast<std::int16_t>(r.u16At(26));
    for (int i = 0; i < 2; ++i) e.Chars3[i] = r.u16At(28 + 2 * i);
    return e;
}

std::string ShortName(const DirectoryEntry& entry) {
    std::string base, ext;
    for (int i = 0; i < 11; ++i) {
        std::uint8_t b = entry.Name[i];
        // The "." entry has a blank extension and so comes out as exactly ".", which the walk
        // compares against.
        if (b == ' ') continue;
        (i < 8 ? base : ext) += Cp1252ToUtf8(b);
    }
    return ext.empty() ? base : base + "." + ext;
}

}  // namespace camrescue
