#pragma once
// Which card a backup reads: its size and sector size, a hash of its first
// sectors and, where the card has one, its own serial number. A backup
// records it in its map ("# Card: ..."); a backup continued on an image
// checks that the card is the one the image was begun from, and that the
// card still holds what the image says was read from it, so that two cards
// never end up mixed in one image.

#include "camrescue/device/RescueMap.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace camrescue {

struct CardIdentity {
    std::uint64_t size = 0;        // bytes the backup copies
    std::uint32_t sectorSize = 0;  // the device's logical sector size
    std::string first;             // hash of the first sectors ("fnv1a64:..."); "" when they could not be read
    std::string serial;            // the card's own serial number (an SD card's, from sysfs); "" when none

    // "size=16777216 sector=512 first=fnv1a64:0123456789abcdef serial=0x1a2b3c4d"
    std::string text() const;
    // The fields of such a text; unknown words are passed over.
    static CardIdentity parse(const std::string& text);
};

// Reads [pos, pos + out.size()) of the card whole: 0, or the errno value.
using CardReader = std::function<int(std::uint64_t pos, std::span<std::uint8_t> out)>;

// The bytes the hash of the first sectors covers (less on a smaller card).
constexpr std::uint64_t kIdentityBytes = 64 * 1024;

// The identity of a card of `size` bytes: one read of its first sectors, and
// the serial number sysfs gives for the block device at sourcePath (none for
// an image file, and none for a card in a USB reader, whose serial number is
// the reader's).
CardIdentity ReadCardIdentity(const CardReader& read, std::uint64_t size, std::uint32_t sectorSize,
                              const std::string& sourcePath);

// "" when the recorded card and this one may be the same, else why they are
// not (what is unknown on either side is not held against them).
std::string CardDifference(const CardIdentity& recorded, const CardIdentity& now);

// Compares a few stretches the map says are read (up to `samples` of them,
// spread over the image) on the card and in the image: "" when they agree or
// the card cannot be read there, else where they differ.
std::string ImageDifferenceFromCard(const CardReader& read, const std::string& imagePath, const RescueMap& map,
                                    int samples = 8);

}  // namespace camrescue
