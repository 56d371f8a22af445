#pragma once
// A drive's size as the drive lists and the questions show it.

#include <cstdint>
#include <string>

namespace camrescue {

// Capacity text of a size in kilobytes: "1000. KB", "512.00 MB", "1.91 GB"
// (". KB" for 0), with the given decimal separator.
std::string FormatCapacityText(std::int64_t kilobytes, const std::string& decimalSeparator);
// The decimal separator of the user's locale (LC_ALL, LC_NUMERIC, LANG).
std::string LocaleDecimalSeparator();

}  // namespace camrescue
