#pragma once
// Speed and time left of a long run (a scan, an image being written) from
// how much of it is done: the speed over the last few seconds, so a slow
// stretch of a card shows at once, and the time the rest takes at that speed.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace camrescue {

class ProgressRate {
public:
    using Clock = std::chrono::steady_clock;

    // Starts (or starts again) the measure at `done` units of `total`.
    void start(std::uint64_t done, std::uint64_t total, Clock::time_point now = Clock::now());
    // Records that `done` units are done by `now`.
    void update(std::uint64_t done, Clock::time_point now = Clock::now());

    // Units per second; nothing until a second has passed with some progress.
    std::optional<double> perSecond() const;
    // Seconds the rest takes at that speed; nothing without a speed or total.
    std::optional<double> secondsLeft() const;

private:
    std::uint64_t total_ = 0;
    std::uint64_t done_ = 0;
    Clock::time_point started_{};
    // The speed's window: where the measure last began.
    std::uint64_t windowDone_ = 0;
    Clock::time_point windowStart_{};
    std::optional<double> rate_;
};

// "2 h 05 min", "3 min 07 s", "42 s": how long, to the second under an hour
// and to the minute above it.
std::string DurationText(double seconds);

// "Speed and time left" in one piece for a progress line, e.g. "12.3 MiB/s,
// 3 min 07 s left"; empty until a speed is known. bytesPerUnit turns the
// units into bytes (1 for bytes, the sector size for sectors; 0 for units
// that are not bytes, such as files: the time left only).
std::string RateText(const ProgressRate& rate, double bytesPerUnit = 1.0);

}  // namespace camrescue
