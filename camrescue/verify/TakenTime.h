#pragma once
// When a photo was taken, as its camera wrote it: the Exif DateTimeOriginal
// of a JPEG's APP1 block or a TIFF-based raw's directories (else their
// DateTime), or an MP4 or MOV movie header's creation time.

#include <optional>
#include <string>

namespace camrescue::verify {

struct TakenTime {
    std::string text;    // "2019-05-04T10:22:14" (a movie's: "...Z", it counts in UTC)
    long long epoch;     // seconds since 1970: a photo's taken as this machine's local time
};

// nullopt when the file holds no such time (or one that is not a date).
std::optional<TakenTime> TakenTimeOf(const std::string& path);

}  // namespace camrescue::verify
