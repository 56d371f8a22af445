#pragma once
// The 32-byte directory entries of a FAT volume: the short entry and the
// long-name entry, parsed through the bounds-checked reader.

#include <cstdint>
#include <span>
#include <string>

namespace camrescue {

struct DirectoryEntry {
    std::uint8_t Name[11] = {};        // 8 name + 3 extension, space padded; [0]=0 ends, 0xE5 deleted
    std::uint8_t Attributes = 0;       // 0x08 volume label, 0x10 directory, 0x0F long-name entry
    std::uint8_t Reserved = 0;         // tested by the re-alignment
    std::uint8_t CreationTenths = 0;
    std::int16_t CreationTime = 0;
    std::int16_t CreationDate = 0;
    std::int16_t AccessDate = 0;
    std::int16_t FirstClusterHigh = 0;
    std::int16_t WriteTime = 0;
    std::int16_t WriteDate = 0;
    std::int16_t FirstClusterLow = 0;
    std::int32_t Size = 0;

    // First cluster low + 65536 x high, formed from the four bytes (low word first).
    std::int32_t FirstCluster() const {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint16_t>(FirstClusterLow)) |
                                         (static_cast<std::uint32_t>(static_cast<std::uint16_t>(FirstClusterHigh)) << 16));
    }
    // The size as the volume stores it: an unsigned 32-bit count (files up to 4 GiB - 1).
    std::int64_t SizeBytes() const { return static_cast<std::uint32_t>(Size); }
};

struct LongNameEntry {
    std::uint8_t Ordinal = 0;          // 0x40 flags the entry that starts a sequence
    std::uint16_t Chars1[5] = {};
    std::uint8_t Attributes = 0;
    std::uint8_t Type = 0;
    std::uint8_t Checksum = 0;
    std::uint16_t Chars2[6] = {};
    std::int16_t FirstCluster = 0;
    std::uint16_t Chars3[2] = {};
};

DirectoryEntry ParseDirectoryEntry(std::span<const std::uint8_t> raw);
LongNameEntry ParseLongNameEntry(std::span<const std::uint8_t> raw);

// The entry's short name: base, then "." and the extension when it is not
// empty; spaces dropped; bytes converted through Windows-1252 into UTF-8, so a
// deleted entry's 0xE5 first byte reads as U+00E5.
std::string ShortName(const DirectoryEntry& entry);

}  // namespace camrescue
