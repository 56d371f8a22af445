/*
 * Turns an entry's packed date and time into ISO text and epoch seconds, and stamps such seconds
 * onto a saved file.
 */
#include "camrescue/fat/EntryTimes.h"

#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>

namespace camrescue {

std::optional<EntryTime> DosEntryTime(std::uint16_t date, std::uint16_t time, unsigned hundredths, std::uint8_t utcOffset) {
    const int year = 1980 + (date >> 9), month = (date >> 5) & 15, day = date & 31;
    const int hour = time >> 11, minute = (time >> 5) & 63;
    // Hundredths from 100 to 199 supply the odd second: step 7 with 150 gives 15.
    const int second = (time & 31) * 2 + static_cast<int>(hundredths / 100);
    if (date == 0 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", year, month, day, hour, minute, second);
    EntryTime out{text, 0};
    if (utcOffset & 0x80) {
        // Signed quarter hours in the low seven bits.
        int quarters = utcOffset & 0x7F;
        // Seven-bit two's complement: 0x88 gives 8, "+02:00"; 0xFC gives 124, then -4, "-01:00".
        if (quarters >= 64) quarters -= 128;
        const int minutes = quarters * 15;
        char zone[12];
        std::snprintf(zone, sizeof zone, "%c%02d:%02d", minutes < 0 ? '-' : '+', std::abs(minutes) / 60, std::abs(minutes) % 60);
        out.text += zone;
        // timegm reads the fields as UTC, so the offset is taken off: +02:00 subtracts 7200
        // seconds.
        out.epoch = static_cast<std::int64_t>(::timegm(&tm)) - minutes * 60;
    } else {
        // Makes mktime work out daylight saving for that date; the zeroed field would say none
        // applied.
        tm.tm_isdst = -1;
        out.epoch = static_cast<std::int64_t>(std::mktime(&tm));
    }
    return out;
}

bool SetFileTime(const std::string& path, std::int64_t epoch) {
    // utimensat expects access time first, then modification time.
    const timespec times[2] = {{static_cast<time_t>(epoch), 0}, {static_cast<time_t>(epoch), 0}};
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

}  // namespace camrescue
