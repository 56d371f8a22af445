/*
 * Parses mountinfo text line by line into entries; an unreadable file gives an empty table.
 */
#include "camrescue/device/MountTable.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace camrescue {

namespace {

// Undoes the octal escapes of a mountinfo field ("\040" for a blank).
std::string unescape(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Three characters must follow the backslash; a shorter or non-octal sequence is kept as
        // it stands.
        if (s[i] == '\\' && i + 3 < s.size()) {
            const std::string oct = s.substr(i + 1, 3);
            if (oct.size() == 3 && oct.find_first_not_of("01234567") == std::string::npos) {
                out += static_cast<char>(std::strtol(oct.c_str(), nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

}  // namespace

std::vector<MountEntry> ReadMountTable(const std::string& path) {
    std::vector<MountEntry> table;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // id parent major:minor root mount-point options [optional fields] - fstype source super-options
        std::istringstream fields(line);
        std::string id, parent, root;
        MountEntry e;
        if (!(fields >> id >> parent >> e.majorMinor >> root >> e.mountPoint)) continue;
        // The number of optional fields varies, so the separator is searched for instead of
        // counting fields.
        const std::size_t dash = line.find(" - ");
        if (dash == std::string::npos) continue;
        std::istringstream rest(line.substr(dash + 3));
        if (!(rest >> e.fsType)) continue;
        // A missing source leaves the string empty and the entry is still kept.
        rest >> e.source;
        // Unescaping waits until the fields are split, or a blank in a mount point would cut it in
        // two.
        e.mountPoint = unescape(e.mountPoint);
        e.source = unescape(e.source);
        table.push_back(std::move(e));
    }
    return table;
}

}  // namespace camrescue
