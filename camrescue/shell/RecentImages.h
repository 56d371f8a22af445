#pragma once
// The disk images opened last (values RecentImage1..RecentImage5 of the
// settings key), most recent first, for the recovery page's list of them.

#include <string>
#include <vector>

namespace camrescue {

inline constexpr int kRecentImageCount = 5;

// The remembered images that still exist, most recent first.
std::vector<std::string> RecentImages();
// Puts path first (once); the oldest falls off the end.
void RememberImage(const std::string& path);

}  // namespace camrescue
