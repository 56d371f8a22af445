#pragma once
// The folders the program works with on this system.

#include <string>

namespace camrescue {

// The user's documents folder: XDG_DOCUMENTS_DIR from user-dirs.dirs when it
// names an existing folder, else $HOME/Documents when it exists, else the home
// folder. Never ends with "/" (unless it is "/" itself); empty only when no
// home folder is known at all.
std::string documentsFolder();

// The program folder, which holds Language/, Images/, settings.kqz and the
// standard name lists: the folder of the running program when it holds
// Language/ (a build tree), else <program folder>/../share/camrescue (an
// installed tree, whatever its prefix), else the configured data folder.
std::string programFolder();
// The folder of the running executable ("" when unknown).
std::string executableFolder();

}  // namespace camrescue
