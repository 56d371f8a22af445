#include "camrescue/verify/Previews.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace camrescue::verify {

std::string DurationText(double seconds) {
    seconds = std::max(0.0, seconds);
    char text[32];
    // Under a second: its tenths, so that a short sound is not "0:00".
    if (seconds > 0 && seconds < 0.95) {
        std::snprintf(text, sizeof text, "0:00.%ld", std::max(1L, std::lround(seconds * 10)));
        return text;
    }
    const long total = std::lround(seconds);
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, (total / 60) % 60, total % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    return text;
}

}  // namespace camrescue::verify
