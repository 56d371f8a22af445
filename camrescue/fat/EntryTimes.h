#pragma once
// The times a FAT or exFAT directory entry keeps: a date and a time of day
// packed as DOS does (year from 1980, month, day; hours, minutes, two-second
// steps), written by the camera in its own local time. exFAT adds hundredths
// and, where the camera knew it, the offset from UTC.

#include <cstdint>
#include <optional>
#include <string>

namespace camrescue {

struct EntryTime {
    std::string text;     // "2019-05-04T10:22:14" (with "+02:00" when the offset is known)
    std::int64_t epoch;   // seconds since 1970 UTC: by the offset, else taken as this machine's local time
};

// nullopt when the fields hold no valid date (a zero date, month 13, ...).
// hundredths: 0..199 past the two-second step; utcOffset: exFAT's offset
// byte (bit 7 set: valid; low 7 bits: signed quarter hours), 0 when none.
std::optional<EntryTime> DosEntryTime(std::uint16_t date, std::uint16_t time, unsigned hundredths = 0,
                                      std::uint8_t utcOffset = 0);

// The saved file's modification time set to epoch (its access time too).
bool SetFileTime(const std::string& path, std::int64_t epoch);

}  // namespace camrescue
