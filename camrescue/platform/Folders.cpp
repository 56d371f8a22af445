/*
 * Finds folders by trying candidates in order and taking the first that exists, with a fallback
 * that is returned unchecked. The documents folder comes from the environment, the password
 * database and the desktop's user-dirs.dirs; the program folder starts from the link
 * /proc/self/exe and looks for a Language folder to recognise a data tree. Nothing is cached, so
 * each call sees the environment and disk as they are then.
 */
#include "camrescue/platform/Folders.h"

#include <climits>
#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifndef CAMRESCUE_DATA_INSTALL_DIR
#define CAMRESCUE_DATA_INSTALL_DIR "/usr/local/share/camrescue"
#endif

namespace camrescue {

namespace {

bool isFolder(const std::string& path) {
    struct stat sb {};
    // stat follows symbolic links, so a link to a folder counts as a folder.
    return !path.empty() && ::stat(path.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode);
}

std::string withoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string homeFolder() {
    // A relative or empty HOME is passed over for the password database entry.
    if (const char* home = std::getenv("HOME"); home && *home == '/') return withoutTrailingSlash(home);
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir == '/')
        return withoutTrailingSlash(pw->pw_dir);
    return {};
}

// XDG_DOCUMENTS_DIR from user-dirs.dirs: a line XDG_DOCUMENTS_DIR="$HOME/Docs"
// or XDG_DOCUMENTS_DIR="/abs/path"; empty when not set.
std::string xdgDocumentsDir(const std::string& home) {
    std::string config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
        config = xdg;
    else if (!home.empty())
        config = home + "/.config";
    else
        return {};
    // A file that cannot be opened yields no lines, which leaves value empty and the result "not
    // set".
    std::ifstream in(config + "/user-dirs.dirs");
    std::string line, value;
    while (std::getline(in, line)) {
        std::size_t start = line.find_first_not_of(" \t");
        // 18 is the length of "XDG_DOCUMENTS_DIR=", so a commented-out line, which starts with
        // "#", does not match.
        if (start == std::string::npos || line.compare(start, 18, "XDG_DOCUMENTS_DIR=") != 0) continue;
        std::string v = line.substr(start + 18);
        while (!v.empty() && (v.back() == '\r' || v.back() == ' ' || v.back() == '\t')) v.pop_back();
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        // Backslash escapes as the file format allows ("\"" and "\\").
        std::string unescaped;
        for (std::size_t i = 0; i < v.size(); ++i) {
            // Steps onto the escaped character so that it is copied as it stands; a lone backslash
            // at the end is kept.
            if (v[i] == '\\' && i + 1 < v.size()) ++i;
            unescaped += v[i];
        }
        value = unescaped;  // the last assignment counts
    }
    // The check of the sixth character keeps "$HOMEWORK/x" from being taken for $HOME; it then
    // fails the leading "/" test below and counts as not set.
    if (value.compare(0, 5, "$HOME") == 0 && (value.size() == 5 || value[5] == '/')) {
        if (home.empty()) return {};
        value = home + value.substr(5);
    }
    if (value.empty() || value.front() != '/') return {};
    return withoutTrailingSlash(value);
}

}  // namespace

std::string documentsFolder() {
    std::string home = homeFolder();
    if (std::string xdg = xdgDocumentsDir(home); isFolder(xdg)) return xdg;
    if (!home.empty() && isFolder(home + "/Documents")) return home + "/Documents";
    return home;
}

std::string executableFolder() {
    std::vector<char> buf(4096);
    // readlink adds no terminator, so the string is built from the length it returns.
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return "";
    std::string exe(buf.data(), static_cast<std::size_t>(n));
    std::size_t slash = exe.find_last_of('/');
    if (slash == std::string::npos) return "";
    return slash == 0 ? "/" : exe.substr(0, slash);
}

std::string programFolder() {
    const std::string folder = executableFolder();
    if (!folder.empty()) {
        // A build tree: the data beside the binaries.
        if (isFolder(folder + "/Language")) return folder;
        // An installed tree, wherever its prefix lies (<prefix>/bin and
        // <prefix>/share/camrescue): a package installs the same build.
        const std::string shared = folder + "/../share/camrescue";
        if (isFolder(shared + "/Language")) {
            char resolved[PATH_MAX];
            if (::realpath(shared.c_str(), resolved)) return resolved;
        }
    }
    return withoutTrailingSlash(CAMRESCUE_DATA_INSTALL_DIR);
}

}  // namespace camrescue
