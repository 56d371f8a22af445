#pragma once
// Names of recovered files: what a card's directory says is never allowed to
// lead outside the destination folder, and a file already rescued is never
// replaced by a later one of the same name.

#include <string>

namespace camrescue {

// Replaces every character a file name may not hold (\ / : * ? " < > |) and
// every control character by "_"; "." and ".." and an empty name become "_",
// and a name too long for the file system is shortened, keeping its extension.
std::string SanitiseFileName(const std::string& name);

// folder + name when no such file exists yet, else folder + "stem (2).ext",
// "stem (3).ext", ... (the first that does not exist). folder ends with "/".
std::string UniqueOutputPath(const std::string& folder, const std::string& name);

}  // namespace camrescue
