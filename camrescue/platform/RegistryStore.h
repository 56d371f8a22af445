#pragma once
// The settings store: a small file-backed registry of keys and text values.
//
// Keys are full paths that start with the hive name and use "\" between their
// parts ("HKEY_CLASSES_ROOT\CLSID\{...}\InprocServer32"). Key names and value
// names compare case-insensitively (ASCII), as the registry does, and keep the
// spelling they were created with. Values are text (UTF-8); the value name ""
// is the key's default value.
//
// The store is one text file, $CAMRESCUE_REGISTRY or
// ${XDG_CONFIG_HOME:-$HOME/.config}/camrescue/registry. Every call reads the
// file under a lock (flock on "<file>.lock"); every change writes a temporary
// file beside it and renames it over the store while holding the lock, so a
// reader sees either the old or the new store and concurrent writers never
// lose each other's values. Names and values are escaped, so any text
// (newlines, "=", "[", backslashes, non-ASCII) reads back unchanged.
//
// This file uses only the C++ standard library and POSIX: the catalogue
// library compiles it into itself for its registration entry points.

#include <optional>
#include <string>

namespace camrescue::registry {

// The store file in force for this call (the environment is read each time).
std::string storePath();
// The system-wide store a package's installation writes (the catalogue
// library's registration): $CAMRESCUE_SYSTEM_REGISTRY or
// /etc/camrescue/registry. Reads fall back to it for a key the person's store
// lacks (unless CAMRESCUE_REGISTRY is set without it); changes always go to
// storePath().
std::string systemStorePath();

bool keyExists(const std::string& key);
// Creates the key and any missing parents; true if it exists afterwards.
bool createKey(const std::string& key);
// Removes the key, its values and all its subkeys; true if it was there.
bool deleteKeyTree(const std::string& key);
// The value, or nothing when the key or the value is missing.
std::optional<std::string> getValue(const std::string& key, const std::string& name);
// The value in the system-wide store alone (nothing when the person's store
// is the only one in force).
std::optional<std::string> getSystemValue(const std::string& key, const std::string& name);
// Sets a value of an existing key; false when the key is missing or the store
// cannot be written.
bool setValue(const std::string& key, const std::string& name, const std::string& value);
// Removes a value; true if it was there.
bool deleteValue(const std::string& key, const std::string& name);

}  // namespace camrescue::registry
