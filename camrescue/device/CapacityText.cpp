#include "camrescue/device/CapacityText.h"

#include <langinfo.h>
#include <locale.h>

#include <cmath>

namespace camrescue {

std::string LocaleDecimalSeparator() {
    locale_t loc = ::newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr));
    if (!loc) return ".";
    const char* radix = ::nl_langinfo_l(RADIXCHAR, loc);
    std::string sep = radix && *radix ? radix : ".";
    ::freelocale(loc);
    return sep;
}

namespace {

// "####.00": two decimals (rounded half away from zero), no leading zero below 1.
std::string formatTwoDecimals(double value, const std::string& sep) {
    long long cents = std::llround(value * 100.0);
    long long whole = cents / 100, frac = cents % 100;
    std::string out = whole ? std::to_string(whole) : std::string();
    out += sep;
    out += static_cast<char>('0' + frac / 10);
    out += static_cast<char>('0' + frac % 10);
    return out;
}

}  // namespace

std::string FormatCapacityText(std::int64_t k, const std::string& sep) {
    if (k < 1024) {
        // "####.##" of an integer: the digits (none for 0) and the separator.
        std::string out = k ? std::to_string(k) : std::string();
        return out + sep + " KB";
    }
    if (k < 1048576) return formatTwoDecimals(k / 1024.0, sep) + " MB";
    return formatTwoDecimals(k / 1048576.0, sep) + " GB";
}

}  // namespace camrescue
