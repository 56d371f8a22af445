/*
 * Builds the one-line text that tells how far a copy has come by filling %1 to %4 of a format with
 * sizes, speed and time left. TransferClock::text takes its start time and start count from the
 * first call after construction or restart(), and works out a speed once half a second has gone by
 * and bytes have moved. Until then the line is cut off ahead of its speed. TransferProgressText
 * works from an elapsed time given by its caller and counts all of done as moved.
 */
#include "camrescue/tools/TransferProgress.h"

#include <cmath>
#include <cstdio>

namespace camrescue {

namespace {

std::string fixed1(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.1f", v);
    return b;
}

std::string replaceArgs(const std::string& format, const std::string (&args)[4]) {
    std::string out;
    for (std::size_t i = 0; i < format.size(); ++i) {
        // Inserted arguments are not scanned again, and a % without a digit from 1 to 4 after it
        // is copied as it stands.
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] >= '1' && format[i + 1] <= '4') {
            out += args[format[i + 1] - '1'];
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

}  // namespace

std::string ByteCountText(double bytes) {
    // Kilobytes are rounded up, so a single byte reads 1 KB and not 0 KB.
    if (bytes < 1024.0 * 1024.0) return std::to_string(static_cast<long long>(std::ceil(bytes / 1024.0))) + " KB";
    if (bytes < 1024.0 * 1024.0 * 1024.0) return fixed1(bytes / (1024.0 * 1024.0)) + " MB";
    return fixed1(bytes / (1024.0 * 1024.0 * 1024.0)) + " GB";
}

std::string WithoutSpeed(const std::string& format) {
    std::string line = format;
    if (const auto speed = line.find("%3"); speed != std::string::npos) {
        // The comma ahead of %3 goes too, so no loose separator ends the line; without a comma the
        // cut is at %3 itself.
        const auto comma = line.rfind(',', speed);
        line.resize(comma != std::string::npos ? comma : speed);
    }
    return line;
}

std::string TransferProgressText(std::uint64_t done, std::uint64_t total, double elapsed, const std::string& format) {
    const std::string line = format.empty() ? "%1 of %2, %3/s, %4 left" : format;
    std::string speed, left;
    if (elapsed >= 0.5 && done > 0) {
        const double perSecond = static_cast<double>(done) / elapsed;
        speed = ByteCountText(perSecond);
        left = DurationText(static_cast<double>(total > done ? total - done : 0) / perSecond);
    }
    const std::string args[4] = {ByteCountText(static_cast<double>(done)), ByteCountText(static_cast<double>(total)), speed,
                                 left};
    return replaceArgs(speed.empty() ? WithoutSpeed(line) : line, args);
}

std::string TransferClock::text(std::uint64_t done, std::uint64_t total, const std::string& format) {
    const auto now = std::chrono::steady_clock::now();
    if (!started_) {
        started_ = true;
        start_ = now;
        startDone_ = done;
    }
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    // The speed of this run: what was done before it started (a continued
    // backup) does not count.
    const std::uint64_t moved = done >= startDone_ ? done - startDone_ : 0;
    // An elapsed time of 0 makes TransferProgressText drop the speed; returning here also keeps a
    // speed of zero out of the division below.
    if (elapsed < 0.5 || moved == 0) return TransferProgressText(done, total, 0, format);
    const double perSecond = static_cast<double>(moved) / elapsed;
    // A run that starts at 4 MB and stands at 10 of 30 MB after 3 seconds shows 2.0 MB/s, with 10
    // seconds left for the other 20 MB.
    const std::string args[4] = {ByteCountText(static_cast<double>(done)), ByteCountText(static_cast<double>(total)),
                                 ByteCountText(perSecond),
                                 DurationText(static_cast<double>(total > done ? total - done : 0) / perSecond)};
    return replaceArgs(format.empty() ? "%1 of %2, %3/s, %4 left" : format, args);
}

}  // namespace camrescue
