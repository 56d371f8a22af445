#pragma once
// Replacing a small file as a whole: a reader (or a crash) sees the old text
// or the new one, never a mixture.

#include <string>

namespace camrescue {

// Writes text to a fresh temporary file beside path, flushes it to the medium,
// renames it over path and flushes the folder. 0, or the errno of the step
// that failed (the temporary file is removed again).
int ReplaceFileAtomically(const std::string& path, const std::string& text);

// Gives a file another name, never replacing a file that has it: renameat2's
// no-replace where the file system has it; where it has not, a hard link;
// where it has no links either (FAT, exFAT), a rename after looking. 0, or
// the errno value (EEXIST: another file has the name).
int RenameNoReplace(const std::string& from, const std::string& to);

}  // namespace camrescue
