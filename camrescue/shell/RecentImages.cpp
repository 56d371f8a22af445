/*
 * Keeps recently opened image paths in numbered settings values, slot 1 being the newest.
 * RememberImage reads the stored list, changes it and rewrites every slot. RecentImages filters
 * only its own result, so a path whose file is absent for now keeps its slot.
 */
#include "camrescue/shell/RecentImages.h"

#include "camrescue/shell/Settings.h"

#include <sys/stat.h>

#include <algorithm>

namespace camrescue {

namespace {

std::string valueName(int n) { return "RecentImage" + std::to_string(n); }

std::vector<std::string> stored() {
    std::vector<std::string> out;
    for (int n = 1; n <= kRecentImageCount; ++n) {
        const std::string v = ReadRegistryString(kSettingsKey, valueName(n));
        if (RegistryStatus() == 0 && !v.empty() && v != kRegistryError) out.push_back(v);
    }
    return out;
}

}  // namespace

std::vector<std::string> RecentImages() {
    std::vector<std::string> out;
    for (const std::string& p : stored()) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) out.push_back(p);
    }
    return out;
}

void RememberImage(const std::string& path) {
    std::vector<std::string> list = stored();
    list.erase(std::remove(list.begin(), list.end(), path), list.end());
    list.insert(list.begin(), path);
    list.resize(std::min<std::size_t>(list.size(), kRecentImageCount));
    // Slots past the list's end are written empty, which stored() skips: with two paths, slots 3
    // to 5 are blanked.
    for (int n = 1; n <= kRecentImageCount; ++n)
        WriteRegistryString(kSettingsKey, valueName(n), static_cast<std::size_t>(n) <= list.size() ? list[static_cast<std::size_t>(n - 1)] : "");
}

}  // namespace camrescue
