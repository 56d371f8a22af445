/*
 * Turns a block device number into the names of the whole disks under it by walking sysfs, and
 * holds small text helpers. disksOfDevice finds the kernel name for the number; disksOfSysName
 * steps from a partition to its disk, then on through slaves and loop backing files, calling
 * disksOfDevice again for the device a backing file lies on. Names are added to the caller's set,
 * which is not cleared first, and the depth handed along ends the walk beyond 8.
 */
#include "camrescue/device/SysBlock.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace camrescue::sysblock {

namespace {

void disksOfSysName(const std::string& sysRoot, const std::string& name, std::set<std::string>& out, int depth);

}  // namespace

std::string trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Empty fields are kept: "a,,b" with ',' gives three parts, and an empty text gives one empty
// part.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : s) {
        if (c == sep) {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    parts.push_back(cur);
    return parts;
}

// The whole trimmed text must be used up: " 42 " gives 42, while "42k" is false although value
// already holds 42 by then, so value counts only after true.
bool parseU64(const std::string& text, std::uint64_t& value) {
    std::string t = trim(text);
    if (t.empty()) return false;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    return ec == std::errc() && p == t.data() + t.size();
}

std::string readSmallFile(const fs::path& p) {
    std::ifstream in(p);
    if (!in) return {};
    std::stringstream ss;
    ss << in.rdbuf();
    return trim(ss.str());
}

namespace {

void disksOfSysName(const std::string& sysRoot, const std::string& name, std::set<std::string>& out, int depth) {
    if (depth > 8 || name.empty()) return;
    fs::path block = fs::path(sysRoot) / "block" / name;
    std::error_code ec;
    // The block directory lists whole disks only, so a name missing there is looked for as a
    // subdirectory of each disk.
    if (!fs::exists(block, ec)) {
        // A partition: find its disk.
        for (const auto& d : fs::directory_iterator(fs::path(sysRoot) / "block", ec)) {
            if (fs::exists(d.path() / name / "partition", ec)) {
                disksOfSysName(sysRoot, d.path().filename().string(), out, depth + 1);
                return;
            }
        }
        return;
    }
    out.insert(name);
    for (const auto& s : fs::directory_iterator(block / "slaves", ec))
        disksOfSysName(sysRoot, s.path().filename().string(), out, depth + 1);
    for (const auto& part : fs::directory_iterator(block, ec)) {
        if (!fs::exists(part.path() / "partition", ec)) continue;
        for (const auto& s : fs::directory_iterator(part.path() / "slaves", ec))
            disksOfSysName(sysRoot, s.path().filename().string(), out, depth + 1);
    }
    std::string backing = readSmallFile(block / "loop" / "backing_file");
    if (!backing.empty()) {
        struct stat st {};
        if (::stat(backing.c_str(), &st) == 0) disksOfDevice(sysRoot, st.st_dev, out, depth + 1);
    }
}

}  // namespace

void disksOfDevice(const std::string& sysRoot, dev_t dev, std::set<std::string>& out, int depth) {
    // Major 0 marks file systems with no block device of their own, such as tmpfs.
    if (depth > 8 || major(dev) == 0) return;
    fs::path link = fs::path(sysRoot) / "dev" / "block" / (std::to_string(major(dev)) + ":" + std::to_string(minor(dev)));
    std::error_code ec;
    fs::path real = fs::canonical(link, ec);
    if (ec) return;
    std::string name = real.filename().string();
    // The resolved path of a partition ends in disk/partition, so .../sda/sda1 gives "sda" from
    // its parent directory.
    if (fs::exists(real / "partition", ec)) name = real.parent_path().filename().string();
    disksOfSysName(sysRoot, name, out, depth);
}

}  // namespace camrescue::sysblock
