// Removable block devices found in sysfs (when udisks2 does not answer), the
// disks the system runs from (never offered), and the kernel's order of
// device names.

#include "camrescue/device/DriveMap.h"
#include "camrescue/device/SysBlock.h"

#include "camrescue/device/MountTable.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace camrescue {

using namespace sysblock;

namespace {

// Natural order: "sdb" < "sdaa" is wrong for plain compare; compare digit runs numerically.
bool naturalLess(const std::string& a, const std::string& b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
            // Both positions are at digits here, so the two whole runs are cut out and compared as
            // numbers. They stay strings, so a run of any length compares without overflow.
            std::size_t ie = i, je = j;
            while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie]))) ++ie;
            while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je]))) ++je;
            std::string na = a.substr(i, ie - i), nb = b.substr(j, je - j);
            // Leading zeros go first, so that the length can stand for magnitude. For a run of
            // zeros alone find_first_not_of gives npos; min turns that into the full length and
            // the run becomes empty, which ranks below every other number.
            na.erase(0, std::min(na.find_first_not_of('0'), na.size()));
            nb.erase(0, std::min(nb.find_first_not_of('0'), nb.size()));
            // Without leading zeros the longer run is the larger number: for mmcblk2 and mmcblk10
            // the runs are "2" and "10", 1 < 2 digits, so mmcblk2 comes first. Runs of equal
            // length compare correctly as text.
            if (na.size() != nb.size()) return na.size() < nb.size();
            if (na != nb) return na < nb;
            i = ie;
            j = je;
        } else {
            if (a[i] != b[j]) return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    // One name has run out with no difference found; the one with less left over comes first, so
    // "sda" precedes "sda1". Names that differ only in leading zeros can end up equivalent.
    return a.size() - i < b.size() - j;
}

// Device order as the kernel names them: sda .. sdz before sdaa; otherwise
// natural order (mmcblk2 before mmcblk10).
bool deviceLess(const std::string& a, const std::string& b) {
    // Splits a disk name into its prefix and letter suffix, "sdaa" into "sd" and "aa". A name with
    // anything but a-z after the prefix, such as "sda1", gives an empty pair and is left to
    // naturalLess.
    auto letters = [](const std::string& s) -> std::pair<std::string, std::string> {
        for (const char* prefix : {"xvd", "sd", "hd", "vd"}) {
            std::string p = prefix;
            if (s.size() > p.size() && s.compare(0, p.size(), p) == 0 &&
                std::all_of(s.begin() + static_cast<long>(p.size()), s.end(),
                            [](char c) { return c >= 'a' && c <= 'z'; }))
                return {p, s.substr(p.size())};
        }
        return {};
    };
    auto [pa, ra] = letters(a);
    auto [pb, rb] = letters(b);
    if (!pa.empty() && !pb.empty()) {
        if (pa != pb) return pa < pb;
        // The shorter suffix comes first: "b" (sdb) precedes "aa" (sdaa), which plain text order
        // would reverse.
        if (ra.size() != rb.size()) return ra.size() < rb.size();
        return ra < rb;
    }
    return naturalLess(a, b);
}

}  // namespace

bool DeviceNameLess(const std::string& a, const std::string& b) { return deviceLess(a, b); }

// Gathers the disks under the system's mount points and under active swap. Each lookup adds to the
// same set, so a disk reached by several ways is listed once.
std::vector<std::string> SystemDiskNames() {
    std::set<std::string> disks;
    const std::set<std::string> systemMounts = {"/", "/boot", "/boot/efi", "/efi", "/usr", "/var", "/home"};
    for (const MountEntry& m : ReadMountTable()) {
        if (!systemMounts.count(m.mountPoint)) continue;
        unsigned maj = 0, mn = 0;
        // Up to three lookups are made for one mount: its major:minor number, its source node and
        // its mount point. A file system such as btrfs reports an anonymous device number that
        // belongs to no disk; there the source node is what leads to one.
        if (std::sscanf(m.majorMinor.c_str(), "%u:%u", &maj, &mn) == 2) disksOfDevice("/sys", makedev(maj, mn), disks, 0);
        struct stat st {};
        if (m.source.rfind("/dev/", 0) == 0 && ::stat(m.source.c_str(), &st) == 0 && S_ISBLK(st.st_mode))
            disksOfDevice("/sys", st.st_rdev, disks, 0);
        if (::stat(m.mountPoint.c_str(), &st) == 0) disksOfDevice("/sys", st.st_dev, disks, 0);
    }
    std::string line;
    std::ifstream sw("/proc/swaps");
    std::getline(sw, line);  // header
    while (std::getline(sw, line)) {
        std::istringstream ls(line);
        std::string file;
        ls >> file;
        struct stat st {};
        if (file.empty() || ::stat(file.c_str(), &st) != 0) continue;
        // A swap partition is itself the block device, so its st_rdev counts. A swap file lies on
        // a file system, so the device holding it, st_dev, counts instead.
        disksOfDevice("/sys", S_ISBLK(st.st_mode) ? st.st_rdev : st.st_dev, disks, 0);
    }
    return {disks.begin(), disks.end()};
}

std::vector<DriveEntry> DiscoverBlockDevices(const std::string& sysRoot, const std::string& devRoot,
                                             const std::vector<std::string>& systemDisks) {
    struct Found {
        std::string disk;
        int partition = 0;
        std::string node;
        DriveType type;
    };
    std::vector<Found> found;
    std::error_code ec;
    fs::path blockDir = fs::path(sysRoot) / "block";
    std::vector<std::string> names;
    // If the block folder cannot be opened, ec takes the error, the loop body does not run and the
    // result is an empty list.
    for (const auto& d : fs::directory_iterator(blockDir, ec)) names.push_back(d.path().filename().string());
    // Directory order is arbitrary, and letters are later given out in list order, so the sort is
    // what makes the lettering repeatable.
    std::sort(names.begin(), names.end(), deviceLess);
    const std::set<std::string> system(systemDisks.begin(), systemDisks.end());
    for (const std::string& name : names) {
        if (system.count(name)) continue;
        static const char* const skipped[] = {"loop", "ram", "zram", "dm-", "md", "nbd", "fd", "zd", "nullb"};
        if (std::any_of(std::begin(skipped), std::end(skipped),
                        [&](const char* p) { return name.rfind(p, 0) == 0; }))
            continue;
        fs::path dir = blockDir / name;
        // Optical drives are taken before the removable and partition checks below, as whole
        // devices with partition 0.
        if (name.rfind("sr", 0) == 0) {
            found.push_back({name, 0, (fs::path(devRoot) / name).string(), DriveType::CdRom});
            continue;
        }
        bool mmc = name.rfind("mmcblk", 0) == 0;
        // An eMMC chip shows its boot and RPMB areas as block devices of their own, such as
        // mmcblk0boot0; they hold no user volume.
        if (mmc && (name.find("boot") != std::string::npos || name.find("rpmb") != std::string::npos)) continue;
        bool removable = readSmallFile(dir / "removable") == "1";
        // The device link of a USB-attached disk runs through the USB bus.
        std::string target;
        // The entry in the block folder is normally a link into the device tree, and its resolved
        // path names the buses on the way. If it cannot be resolved, the link's own text is
        // searched instead.
        fs::path real = fs::canonical(dir, ec);
        if (!ec) target = real.string();
        else {
            fs::path link = fs::read_symlink(dir, ec);
            if (!ec) target = link.string();
        }
        bool usb = target.find("/usb") != std::string::npos;
        // USB hard disks often report removable as 0, and so do many built-in card slots, so any
        // one of the three signs is enough.
        if (!(removable || mmc || usb)) continue;
        std::vector<std::pair<int, std::string>> parts;
        for (const auto& p : fs::directory_iterator(dir, ec)) {
            // Only a partition's subfolder has a "partition" file, so queue, holders and the like
            // drop out here.
            std::string pn = readSmallFile(p.path() / "partition");
            if (pn.empty()) continue;
            std::uint64_t n = 0;
            if (!parseU64(pn, n)) continue;
            parts.emplace_back(static_cast<int>(n), p.path().filename().string());
        }
        // Pairs sort by number first, so partition 2 precedes partition 10 whatever the folder
        // order was.
        std::sort(parts.begin(), parts.end());
        if (parts.empty()) {
            found.push_back({name, 0, (fs::path(devRoot) / name).string(), DriveType::Removable});
        } else {
            for (const auto& [n, pname] : parts) {
                // An extended partition's node is only a container.
                std::string size = readSmallFile(blockDir / name / pname / "size");
                // The size is in 512-byte units; the kernel gives an extended partition a token
                // size of one or two. If each partition is passed over here, the disk gets no
                // entry at all.
                if (size == "2" || size == "1") continue;
                found.push_back({name, n, (fs::path(devRoot) / pname).string(), DriveType::Removable});
            }
        }
    }
    std::vector<DriveEntry> out;
    for (const Found& f : found) {
        DriveEntry e;
        e.sourcePath = f.node;
        e.type = f.type;
        out.push_back(e);
    }
    return LetterDiscoveredDrives(std::move(out));
}

std::vector<DriveEntry> LetterDiscoveredDrives(std::vector<DriveEntry> drives) {
    // D to Z makes 23 letters. Cutting the list to that length first keeps letter++ within Z: of
    // 24 drives the last one is dropped.
    constexpr std::size_t kLetters = 'Z' - 'D' + 1;
    if (drives.size() > kLetters) drives.resize(kLetters);
    char letter = 'D';
    for (DriveEntry& e : drives) {
        e.letter = letter++;
        e.discovered = true;
    }
    return drives;
}

}  // namespace camrescue
