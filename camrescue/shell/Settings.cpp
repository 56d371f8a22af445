#include "camrescue/shell/Settings.h"

#include "camrescue/platform/Folders.h"
#include "camrescue/platform/RegistryStore.h"
#include "camrescue/platform/UserInterface.h"

#include <cerrno>

namespace camrescue {

const char* const kSettingsKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantorel\\Calmora 4.0 - PE";
const char* const kDestDirValue = "DestDir";
const char* const kRegistryError = "Error";

namespace {

// The status of the last registry routine (shared by all of them, as the
// routines are used from the user-interface thread only).
int g_status = 0;

// The read buffer holds 255 characters, the terminating zero included.
constexpr std::size_t kReadBufferChars = 255;

struct HiveName {
    const char* name;
    std::uint32_t handle;
};
constexpr HiveName kHives[] = {
    {"HKEY_CLASSES_ROOT", hive::ClassesRoot},         {"HKEY_CURRENT_USER", hive::CurrentUser},
    {"HKEY_LOCAL_MACHINE", hive::LocalMachine},       {"HKEY_USERS", hive::Users},
    {"HKEY_PERFORMANCE_DATA", hive::PerformanceData}, {"HKEY_CURRENT_CONFIG", hive::CurrentConfig},
    {"HKEY_DYN_DATA", hive::DynData},
};

// The store's name of an opened key: the hive's name and the sub-key.
std::string storeKey(std::uint32_t hive, const std::string& subKey) {
    std::string key;
    for (const auto& h : kHives)
        if (h.handle == hive) key = h.name;
    if (!subKey.empty()) key += "\\" + subKey;
    return key;
}

std::size_t characterCount(const std::string& utf8) {
    std::size_t n = 0;
    for (unsigned char c : utf8)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

}  // namespace

std::uint32_t HiveFromName(const std::string& name) {
    for (const auto& h : kHives)
        if (name == h.name) return h.handle;
    return 0;
}

bool SplitRegistryPath(std::string& path, std::uint32_t& hive) {
    if ((!path.empty() && path.back() == '\\') || path.compare(0, 5, "HKEY_") != 0) {
        ui().message("Incorrect Format:\n\n" + path, "camrescue", Icon::None);
        return false;
    }
    std::size_t p = path.find('\\');
    if (p != std::string::npos) {
        hive = HiveFromName(path.substr(0, p));
        path = path.substr(p + 1);
    } else {
        hive = HiveFromName(path);
        path.clear();
    }
    return true;
}

std::string ReadRegistryString(const std::string& keyPath, const std::string& valueName) {
    std::string subKey = keyPath;
    std::uint32_t hive = 0;
    if (!SplitRegistryPath(subKey, hive) || hive == 0) {
        g_status = EINVAL;
        return {};
    }
    std::string key = storeKey(hive, subKey);
    if (!registry::keyExists(key)) {
        g_status = ENOENT;
        return kRegistryError;
    }
    std::optional<std::string> value = registry::getValue(key, valueName);
    if (!value) {
        g_status = ENOENT;
        return kRegistryError;
    }
    if (characterCount(*value) + 1 > kReadBufferChars) {
        g_status = E2BIG;
        return kRegistryError;
    }
    g_status = 0;
    // The value with its terminating zero; blanks go from both ends (so only
    // leading ones, the zero being last), then the zero goes.
    std::string buffer = *value + '\0';
    std::size_t first = buffer.find_first_not_of(' ');
    buffer.erase(0, first == std::string::npos ? buffer.size() : first);
    while (!buffer.empty() && buffer.back() == ' ') buffer.pop_back();
    if (!buffer.empty()) buffer.pop_back();
    return buffer;
}

void WriteRegistryString(const std::string& keyPath, const std::string& valueName, const std::string& text) {
    std::string subKey = keyPath;
    std::uint32_t hive = 0;
    if (!SplitRegistryPath(subKey, hive) || hive == 0) {
        g_status = EINVAL;
        return;
    }
    std::string key = storeKey(hive, subKey);
    if (registry::setValue(key, valueName, text)) {
        g_status = 0;
        return;
    }
    g_status = registry::keyExists(key) ? EIO : ENOENT;
}

int RegistryStatus() { return g_status; }

std::string GetSpecialFolderPath(int folderId) {
    if (folderId == kPersonalFolder) return documentsFolder();
    return {};
}

std::string DestinationBaseFolder(bool storeDefault) {
    std::string folder = ReadRegistryString(kSettingsKey, kDestDirValue);
    // An empty setting would put the results into whatever folder is current;
    // it counts as missing.
    if (folder == kRegistryError || folder.empty()) {
        folder = GetSpecialFolderPath(kPersonalFolder);
        if (folder.empty()) return {};
        if (folder.back() != '/') folder += '/';
        if (storeDefault) WriteRegistryString(kSettingsKey, kDestDirValue, folder);
        return folder;
    }
    // Sub-folders are appended directly to the base folder.
    if (folder.back() != '/') folder += '/';
    return folder;
}

bool InstallSettingsKey() { return registry::createKey(kSettingsKey); }

}  // namespace camrescue
