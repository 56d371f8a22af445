/*
 * Reads the start of a file, chooses a reader by its first bytes and returns the time found, both
 * as text and as seconds since 1970. A JPEG's Exif block and a raw end up in the same TIFF reader,
 * which takes offsets from the start of the block it is given. A movie is opened again and walked
 * box by box, since the box with its time may lie far behind the bytes read first.
 */
#include "camrescue/verify/TakenTime.h"

#include "camrescue/carve/MediaReading.h"
#include "camrescue/carve/TiffFields.h"
#include "camrescue/verify/FormatChecks.h"

#include <sigcat/LittleEndianReader.h>

#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace camrescue::verify {
namespace {

namespace tiff = carve::tiff;
using carve::media::be32;

constexpr std::uint16_t kDateTime = 0x0132, kExifIfd = 0x8769, kDateTimeOriginal = 0x9003;

// Returns fewer than n bytes for a short file and none when opening or reading fails, so the
// caller has to test the size before it indexes.
std::vector<std::uint8_t> head(const std::string& path, std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    const ssize_t got = ::pread(fd, bytes.data(), bytes.size(), 0);
    ::close(fd);
    bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return bytes;
}

// "2019:05:04 10:22:14" as a time, or nullopt.
std::optional<TakenTime> exifTime(const sigcat::LittleEndianReader& r, std::size_t at) {
    if (!r.has(at, 19)) return std::nullopt;
    // One byte more than is copied, zeroed, so that sscanf finds a terminator.
    char text[20] = {};
    for (std::size_t i = 0; i < 19; ++i) text[i] = static_cast<char>(r.u8At(at + i));
    std::tm tm{};
    // "0000:00:00 00:00:00" still parses as six numbers and is turned away by the year test.
    // Second 60 is let through as a leap second.
    if (std::sscanf(text, "%4d:%2d:%2d %2d:%2d:%2d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
                    &tm.tm_sec) != 6 ||
        tm.tm_year < 1900 || tm.tm_mon < 1 || tm.tm_mon > 12 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 ||
        tm.tm_min > 59 || tm.tm_sec > 60)
        return std::nullopt;
    char iso[32];
    std::snprintf(iso, sizeof iso, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year, tm.tm_mon, tm.tm_mday, tm.tm_hour,
                  tm.tm_min, tm.tm_sec);
    // mktime counts years from 1900 and months from 0: May 2019 becomes 119 and 4. The text above
    // needs the calendar values, so it is printed first.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    // Lets mktime find out whether daylight saving applied; 0 would put summer photos an hour off
    // in zones that have it.
    tm.tm_isdst = -1;
    return TakenTime{iso, static_cast<long long>(std::mktime(&tm))};
}

// The ASCII value of `tag` in the directory at `ifd` of the TIFF block r.
std::optional<std::size_t> asciiAt(const sigcat::LittleEndianReader& r, std::size_t ifd, tiff::ByteOrder bo,
                                   std::uint16_t tag, std::uint32_t* pointer = nullptr) {
    const std::uint16_t count = bo.u16(r, ifd);
    // Entries of 12 bytes follow the 2-byte count, so the third starts at ifd + 26. The has() test
    // ends the loop at the data's end when the count promises more.
    for (std::uint16_t i = 0; i < count && r.has(ifd + 2 + 12u * i, 12); ++i) {
        const tiff::Entry e = tiff::entryAt(r, ifd + 2 + 12u * i, bo);
        if (e.tag != tag) continue;
        // With a pointer given, the entry's number goes out through it and the return value is
        // nullopt even on success.
        if (pointer) {
            *pointer = tiff::inLineNumber(r, e, bo);
            return std::nullopt;
        }
        // Type 2 is ASCII. A full date takes 19 characters, too many for the entry itself, so its
        // value is an offset into r.
        if (e.type == 2 && e.count >= 19 && !e.inLine()) return e.value;
    }
    return std::nullopt;
}

std::optional<TakenTime> fromTiff(const sigcat::LittleEndianReader& r) {
    const std::optional<tiff::ByteOrder> bo = tiff::byteOrderAt(r, 0);
    if (!bo || bo->u16(r, 2) != 42) return std::nullopt;
    const std::uint32_t ifd0 = bo->u32(r, 4);
    if (!r.has(ifd0, 2)) return std::nullopt;
    // Stays 0 when the tag is absent; no directory can start there, as the TIFF header does.
    std::uint32_t exif = 0;
    asciiAt(r, ifd0, *bo, kExifIfd, &exif);
    // A DateTimeOriginal that is missing or does not parse falls through to the first directory's
    // DateTime.
    if (exif && r.has(exif, 2))
        if (const std::optional<std::size_t> at = asciiAt(r, exif, *bo, kDateTimeOriginal))
            if (std::optional<TakenTime> t = exifTime(r, *at)) return t;
    if (const std::optional<std::size_t> at = asciiAt(r, ifd0, *bo, kDateTime)) return exifTime(r, *at);
    return std::nullopt;
}

// A JPEG's Exif block.
std::optional<TakenTime> fromJpeg(const std::vector<std::uint8_t>& bytes) {
    const std::optional<detail::ExifBlock> exif = detail::ExifBlockOf(bytes);
    if (!exif || exif->to <= exif->from) return std::nullopt;
    return fromTiff(sigcat::LittleEndianReader(bytes.data() + exif->from, exif->to - exif->from));
}

// An ISO movie's mvhd creation time (seconds since 1904, UTC): the top-level
// boxes are walked to the movie box, wherever in the file it lies.
std::optional<TakenTime> fromMovie(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::uint8_t box[40] = {};
    std::optional<TakenTime> out;
    std::uint64_t pos = 0;
    // The limit ends the walk in a file made up of very many tiny boxes.
    for (int i = 0; i < 1000; ++i) {
        const ssize_t got = ::pread(fd, box, sizeof box, static_cast<off_t>(pos));
        if (got < 16) break;
        const sigcat::LittleEndianReader r(box, static_cast<std::size_t>(got));
        std::uint64_t size = be32(r, 0);
        // A size of 1 says that the real one follows the type as 64 bits.
        if (size == 1) size = (std::uint64_t{be32(r, 8)} << 32) | be32(r, 12);
        // A box cannot be smaller than its 8-byte header, and a size of 0 would keep pos where it
        // is.
        if (size < 8) break;
        if (box[4] == 'm' && box[5] == 'o' && box[6] == 'o' && box[7] == 'v') {
            // The time is read only when mvhd is the movie box's first child: its type then lies
            // at byte 12, its version at 16.
            if (!(box[12] == 'm' && box[13] == 'v' && box[14] == 'h' && box[15] == 'd')) break;
            const unsigned version = r.u8At(16);
            // Version 1 stores the time in 64 bits, others are read as 32.
            const std::uint64_t created = version == 1 ? (std::uint64_t{be32(r, 20)} << 32) | be32(r, 24) : be32(r, 20);
            constexpr std::uint64_t k1904 = 2082844800ull;   // seconds from 1904 to 1970
            if (created <= k1904) break;   // 0: the writer did not set it
            // For example, 3639810134 - 2082844800 = 1556965334, which is 2019-05-04T10:22:14Z.
            const std::time_t t = static_cast<std::time_t>(created - k1904);
            std::tm tm{};
            if (!::gmtime_r(&t, &tm)) break;
            char iso[32];
            std::strftime(iso, sizeof iso, "%Y-%m-%dT%H:%M:%SZ", &tm);
            out = TakenTime{iso, static_cast<long long>(t)};
            break;
        }
        pos += size;
    }
    ::close(fd);
    return out;
}

}  // namespace

std::optional<TakenTime> TakenTimeOf(const std::string& path) {
    const std::vector<std::uint8_t> bytes = head(path, 256 << 10);
    // Keeps the signature tests below, which read up to byte 7, inside the data.
    if (bytes.size() < 12) return std::nullopt;
    if (bytes[0] == 0xFF && bytes[1] == 0xD8) return fromJpeg(bytes);
    if ((bytes[0] == 'I' && bytes[1] == 'I') || (bytes[0] == 'M' && bytes[1] == 'M'))
        return fromTiff(sigcat::LittleEndianReader(bytes.data(), bytes.size()));
    if (bytes[4] == 'f' && bytes[5] == 't' && bytes[6] == 'y' && bytes[7] == 'p') return fromMovie(path);
    return std::nullopt;
}

}  // namespace camrescue::verify
