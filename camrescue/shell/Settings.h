#pragma once
// The settings the program keeps in the settings store: the destination
// folder under which recovered files are written (value DestDir of the
// settings key). The routines address keys by one text that starts with the
// hive's name, as "HKEY_LOCAL_MACHINE\SOFTWARE\...".

#include <cstdint>
#include <string>

namespace camrescue {

// The settings key, created by the install step only.
extern const char* const kSettingsKey;      // HKEY_LOCAL_MACHINE\SOFTWARE\Vantorel\Calmora 4.0 - PE
extern const char* const kDestDirValue;     // "DestDir"
// What ReadRegistryString returns when the key or the value cannot be read.
extern const char* const kRegistryError;    // "Error"

// Predefined hive handles.
namespace hive {
constexpr std::uint32_t ClassesRoot = 0x80000000u;
constexpr std::uint32_t CurrentUser = 0x80000001u;
constexpr std::uint32_t LocalMachine = 0x80000002u;
constexpr std::uint32_t Users = 0x80000003u;
constexpr std::uint32_t PerformanceData = 0x80000004u;
constexpr std::uint32_t CurrentConfig = 0x80000005u;
constexpr std::uint32_t DynData = 0x80000006u;
}  // namespace hive

// The handle of a hive name, matched exactly (case included); 0 for any other.
std::uint32_t HiveFromName(const std::string& name);

// Splits a key path at its first "\" into the hive and the sub-key (the path
// is replaced by the sub-key). A path that ends with "\" or does not begin
// with "HKEY_" shows "Incorrect Format:" and the path, and returns false
// without changing anything.
bool SplitRegistryPath(std::string& path, std::uint32_t& hive);

// The text of a string value, with blanks at its start removed; "Error" when
// the key or the value cannot be read or the value is longer than 254
// characters; empty for a malformed path or an unknown hive.
std::string ReadRegistryString(const std::string& keyPath, const std::string& valueName);

// Writes a string value into an existing key; does nothing (and says nothing)
// when the key is missing or cannot be written.
void WriteRegistryString(const std::string& keyPath, const std::string& valueName, const std::string& text);

// The status of the last registry routine: 0 for success, else an errno value
// (ENOENT for a missing key or value, EINVAL for a bad path, E2BIG for a value
// too long, EIO for a store that cannot be written).
int RegistryStatus();

// Special folder ids.
constexpr int kPersonalFolder = 5;  // the user's documents folder

// The path of a special folder, or an empty text for an unknown id.
std::string GetSpecialFolderPath(int folderId);

// The destination base folder, always ending with "/": DestDir, or when it
// cannot be read the documents folder plus "/", which is stored as DestDir
// when storeDefault is set (the recovery page and the viewer store it; the
// tools page only shows it). Empty only when no documents folder is known.
std::string DestinationBaseFolder(bool storeDefault);

// The install step: creates the settings key. True when it exists afterwards.
bool InstallSettingsKey();

}  // namespace camrescue
