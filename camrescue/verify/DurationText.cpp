/*
 * Formats seconds as minutes and seconds, with hours from 3600 up.
 */
#include "camrescue/verify/Previews.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace camrescue::verify {

std::string DurationText(double seconds) {
    // Rounded before splitting, so 59.6 gives "1:00", not "0:60"; negatives give "0:00".
    const long total = std::lround(std::max(0.0, seconds));
    char text[32];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, (total / 60) % 60, total % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    return text;
}

}  // namespace camrescue::verify
