#pragma once
// Names of recovered files: what a card's directory says is never allowed to
// lead outside the destination folder, and a file already rescued is never
// replaced by a later one of the same name.

#include <string>

namespace camrescue {

// Replaces every character a file name may not hold (\ / : * ? " < > |),
// every control character and every bidirectional formatting character
// (U+061C, U+200E, U+200F, U+202A..U+202E, U+2066..U+2069) by "_"; "." and ".." and an empty name become "_",
// and a name too long for the file system is shortened, keeping its extension.
std::string SanitiseFileName(const std::string& name);

// A folder path of the card ("DCIM/100CANON") as a path below the
// destination ("DCIM/100CANON/"): each part made a safe file name, so no part
// can climb out or name another place.
std::string SafeFolderPath(const std::string& folder);

// folder + name when no such file exists yet, else folder + "stem (2).ext",
// "stem (3).ext", ... (the first that does not exist). folder ends with "/".
// A name whose partial form (below) exists is taken too.
std::string UniqueOutputPath(const std::string& folder, const std::string& name);

// Whether path or its partial form names an existing file (or link).
bool OutputNameTaken(const std::string& path);

// The name a file has while it is written, and keeps when it could not be
// completed (a stopped or killed run, a full disk, a reader gone):
// "folder/00008.JPG" -> "folder/00008.partial.JPG".
std::string PartialName(const std::string& path);
// Whether a file name (no folder) is such a partial name.
bool IsPartialName(const std::string& name);

}  // namespace camrescue
