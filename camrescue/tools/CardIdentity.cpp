/*
 * Identifies a card by size, sector size, a hash of its first bytes and an optional serial number,
 * and turns that identity into one line of text and back. Two identities are compared field by
 * field, and a field missing on either side mostly decides nothing. A separate check takes samples
 * from the areas a rescue map marks as finished and compares card and image there, which needs no
 * recorded identity.
 */
#include "camrescue/tools/CardIdentity.h"

#include "camrescue/device/SysBlock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <vector>

namespace camrescue {

namespace fs = std::filesystem;

namespace {

// 64-bit FNV-1a: enough to tell two cards' first sectors apart.
std::string hashText(std::span<const std::uint8_t> bytes) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (const std::uint8_t b : bytes) {
        h ^= b;
        h *= 0x100000001b3ull;
    }
    char text[32];
    std::snprintf(text, sizeof text, "fnv1a64:%016" PRIx64, h);
    return text;
}

// An SD or MMC card's own serial number (its CID's), from sysfs; a disk
// behind a USB reader has none of its own.
std::string cardSerial(const std::string& sourcePath) {
    struct stat st {};
    // Image files and paths that cannot be examined end here, since only a block device has a
    // sysfs entry to look up.
    if (sourcePath.empty() || ::stat(sourcePath.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return {};
    std::error_code ec;
    fs::path sys = fs::canonical("/sys/dev/block/" + std::to_string(major(st.st_rdev)) + ":" +
                                     std::to_string(minor(st.st_rdev)),
                                 ec);
    if (ec) return {};
    // A partition's sysfs directory lies inside its disk's, and the serial number belongs to the
    // disk, so mmcblk0p1 is looked up as mmcblk0.
    if (fs::exists(sys / "partition", ec)) sys = sys.parent_path();
    if (sys.filename().string().rfind("mmcblk", 0) != 0) return {};
    const std::string serial = sysblock::readSmallFile(sys / "device" / "serial");
    // A serial number with a blank in it is dropped, because the identity text separates its
    // fields by blanks and parse would cut it short.
    return serial.find_first_of(" \t") == std::string::npos ? serial : std::string();
}

std::string sizeWords(std::uint64_t bytes) { return std::to_string(bytes) + " bytes"; }

}  // namespace

std::string CardIdentity::text() const {
    std::string out = "size=" + std::to_string(size) + " sector=" + std::to_string(sectorSize);
    if (!first.empty()) out += " first=" + first;
    if (!serial.empty()) out += " serial=" + serial;
    return out;
}

CardIdentity CardIdentity::parse(const std::string& text) {
    CardIdentity id;
    std::istringstream words(text);
    for (std::string word; words >> word;) {
        const std::size_t eq = word.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = word.substr(0, eq), value = word.substr(eq + 1);
        std::uint64_t n = 0;
        // A number that does not parse leaves the field at 0, and CardDifference takes a recorded
        // size of 0 as unknown.
        if (key == "size" && sysblock::parseU64(value, n)) id.size = n;
        else if (key == "sector" && sysblock::parseU64(value, n) && n <= UINT32_MAX) id.sectorSize = static_cast<std::uint32_t>(n);
        else if (key == "first") id.first = value;
        else if (key == "serial") id.serial = value;
    }
    return id;
}

CardIdentity ReadCardIdentity(const CardReader& read, std::uint64_t size, std::uint32_t sectorSize,
                              const std::string& sourcePath) {
    CardIdentity id;
    id.size = size;
    id.sectorSize = sectorSize;
    // A source below 64 KiB is hashed whole: 10000 bytes give a 10000-byte buffer. An empty one is
    // not read at all.
    std::vector<std::uint8_t> first(static_cast<std::size_t>(std::min(size, kIdentityBytes)));
    if (!first.empty() && read(0, first) == 0) id.first = hashText(first);
    id.serial = cardSerial(sourcePath);
    return id;
}

std::string CardDifference(const CardIdentity& recorded, const CardIdentity& now) {
    // Size is tested first, so cards of different sizes are told apart even when no serial number
    // or hash is known.
    if (recorded.size != 0 && recorded.size != now.size)
        return "the image was begun from a card of " + sizeWords(recorded.size) + ", this one holds " +
               sizeWords(now.size);
    if (!recorded.serial.empty() && !now.serial.empty() && recorded.serial != now.serial)
        return "the image was begun from the card with serial number " + recorded.serial + ", this one has " +
               now.serial;
    if (!recorded.first.empty() && !now.first.empty() && recorded.first != now.first)
        return "its first sectors are not those of the card the image was begun from";
    return {};
}

std::string ImageDifferenceFromCard(const CardReader& read, const std::string& imagePath, const RescueMap& map,
                                    int samples) {
    // Sample offsets count finished bytes only, as if the finished blocks lay end to end; the
    // inner loop turns them back into card positions.
    const std::uint64_t total = map.bytesWith(mapstatus::Finished);
    if (total == 0 || samples <= 0) return {};
    int fd;
    do fd = ::open(imagePath.c_str(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return {};
    std::string why;
    std::vector<std::uint8_t> onCard, inImage;
    const std::vector<MapBlock> blocks = map.blocks();
    // The first difference ends the loop, so the text names a single position.
    for (int i = 0; i < samples && why.empty(); ++i) {
        // Spread evenly over the bytes read, the first and the last among them.
        const std::uint64_t length = std::min<std::uint64_t>(4096, total);
        // With 1052672 finished bytes and 8 samples the step is 1048576 / 7 = 149796; sample 1 is
        // then rounded down to the 512-byte boundary at 149504.
        const std::uint64_t step = samples == 1 ? 0 : (total - length) / static_cast<std::uint64_t>(samples - 1);
        const std::uint64_t at = step * static_cast<std::uint64_t>(i) / 512 * 512;
        std::uint64_t skipped = 0, pos = 0, room = 0;
        for (const MapBlock& b : blocks) {
            if (b.status != mapstatus::Finished) continue;
            // With finished blocks at 0 and 65536, each of 8192 bytes, offset 12288 passes the
            // first and lands at 65536 + 4096 = 69632.
            if (at < skipped + b.size) {
                pos = b.pos + (at - skipped);
                // The sample is cut at the end of its block, so it never reaches into bytes the
                // map does not call finished.
                room = b.end() - pos;
                break;
            }
            skipped += b.size;
        }
        const std::size_t n = static_cast<std::size_t>(std::min(length, room));
        if (n == 0) continue;
        onCard.assign(n, 0);
        inImage.assign(n, 0);
        // A stretch the card no longer gives up is passed over, not counted as a difference.
        if (read(pos, onCard) != 0) continue;
        if (::pread(fd, inImage.data(), n, static_cast<off_t>(pos)) != static_cast<ssize_t>(n)) continue;
        if (onCard != inImage)
            why = "the card holds other bytes than the image at byte " + std::to_string(pos) +
                  ", which the map says were read from it";
    }
    ::close(fd);
    return why;
}

}  // namespace camrescue
