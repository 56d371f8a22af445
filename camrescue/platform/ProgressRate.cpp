/*
 * Measures speed over successive windows and turns it into text. start() sets the base, update()
 * closes a window once it is long enough and blends its speed into the running one, and the
 * reading methods derive their figures from that state without changing it.
 */
#include "camrescue/platform/ProgressRate.h"

#include <cmath>
#include <cstdio>

namespace camrescue {

namespace {

// The speed is taken over windows of at least this long and blended, so one
// quick or slow moment does not swing the estimate.
constexpr double kWindowSeconds = 2.0;
constexpr double kNewWindowWeight = 0.5;

double secondsBetween(ProgressRate::Clock::time_point a, ProgressRate::Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

}  // namespace

void ProgressRate::start(std::uint64_t done, std::uint64_t total, Clock::time_point now) {
    total_ = total;
    done_ = done;
    started_ = now;
    windowDone_ = done;
    windowStart_ = now;
    rate_.reset();
}

void ProgressRate::update(std::uint64_t done, Clock::time_point now) {
    // A smaller count would wrap in the unsigned subtraction below, so the measure begins again
    // with the same total.
    if (done < done_) {
        start(done, total_, now);   // started over
        return;
    }
    done_ = done;
    const double window = secondsBetween(windowStart_, now);
    // The first figure comes after a second; later ones over longer windows.
    if (window < (rate_ ? kWindowSeconds : 1.0)) return;
    const double windowRate = static_cast<double>(done - windowDone_) / window;
    // The first window is taken as it is; later ones count half. With 100 units/s so far and 600
    // units in a 2 s window, the window gives 300 and the blend 200.
    rate_ = rate_ ? kNewWindowWeight * windowRate + (1.0 - kNewWindowWeight) * *rate_ : windowRate;
    windowDone_ = done;
    windowStart_ = now;
}

std::optional<double> ProgressRate::perSecond() const {
    // A stalled run has a rate of 0; giving nothing here also keeps secondsLeft() from dividing by
    // it.
    if (!rate_ || *rate_ <= 0.0) return std::nullopt;
    return rate_;
}

std::optional<double> ProgressRate::secondsLeft() const {
    const std::optional<double> rate = perSecond();
    if (!rate || total_ == 0) return std::nullopt;
    // Work beyond the total counts as nothing left instead of wrapping around.
    const std::uint64_t rest = done_ >= total_ ? 0 : total_ - done_;
    return static_cast<double>(rest) / *rate;
}

std::string DurationText(double seconds) {
    // Written as a negation so that NaN, which fails every comparison, becomes 0 too.
    if (!(seconds >= 0.0)) seconds = 0.0;
    const long long s = std::llround(seconds);
    char text[48];
    if (s >= 3600) {
        // Rounds to the nearest minute before splitting off the hours: 7199 s gives 120 minutes,
        // "2 h 00 min", not "1 h 60 min".
        const long long minutes = (s + 30) / 60;
        std::snprintf(text, sizeof text, "%lld h %02lld min", minutes / 60, minutes % 60);
    } else if (s >= 60) {
        std::snprintf(text, sizeof text, "%lld min %02lld s", s / 60, s % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld s", s);
    }
    return text;
}

std::string RateText(const ProgressRate& rate, double bytesPerUnit) {
    const std::optional<double> perSecond = rate.perSecond();
    if (!perSecond) return "";
    if (bytesPerUnit <= 0.0) {
        const std::optional<double> left = rate.secondsLeft();
        return left ? DurationText(*left) + " left" : "";
    }
    const double bytes = *perSecond * bytesPerUnit;
    char text[48];
    if (bytes >= 1024.0 * 1024.0)
        std::snprintf(text, sizeof text, "%.1f MiB/s", bytes / (1024.0 * 1024.0));
    else
        std::snprintf(text, sizeof text, "%.0f KiB/s", bytes / 1024.0);
    std::string out = text;
    if (const std::optional<double> left = rate.secondsLeft()) out += ", " + DurationText(*left) + " left";
    return out;
}

}  // namespace camrescue
