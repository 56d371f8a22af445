#include "camrescue/device/WriteTarget.h"

#include "camrescue/device/DriveMap.h"
#include "camrescue/device/MountTable.h"
#include "camrescue/device/SysBlock.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace camrescue {

namespace {

// The nearest folder of `path` that exists ("" when none does).
std::string existingFolderOf(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::absolute(path, ec).lexically_normal();
    if (ec) return {};
    p = p.parent_path();
    while (true) {
        if (fs::is_directory(p, ec)) return p.string();
        if (!p.has_parent_path() || p.parent_path() == p) return {};
        p = p.parent_path();
    }
}

std::string majorMinor(dev_t dev) { return std::to_string(major(dev)) + ":" + std::to_string(minor(dev)); }

// What a block device is, for a folder on it: "a removable disk (sdb)", "a
// loop device over /tmp/card.img"; "" for a fixed disk or no block device.
std::string removableOrLoop(dev_t dev) {
    std::error_code ec;
    fs::path sys = fs::canonical(fs::path("/sys/dev/block") / majorMinor(dev), ec);
    if (ec || sys.empty()) return {};
    if (fs::exists(sys / "partition", ec)) sys = sys.parent_path();
    const std::string name = sys.filename().string();
    const std::string backing = sysblock::readSmallFile(sys / "loop" / "backing_file");
    if (!backing.empty()) return "a loop device over " + backing;
    if (sysblock::readSmallFile(sys / "removable") == "1") return "a removable disk (/dev/" + name + ")";
    return {};
}

bool isCardFileSystem(const std::string& type) {
    return type == "vfat" || type == "msdos" || type == "exfat" || type == "fuseblk";
}

}  // namespace

std::string PlainFileProblem(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};   // nothing there yet (or a dangling link, replaced)
    if (S_ISREG(st.st_mode)) return {};
    if (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode)) return path + " is a device, not a file";
    if (S_ISDIR(st.st_mode)) return path + " is a folder, not a file";
    return path + " is not a plain file";
}

bool SameFileOrDevice(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return false;
    // A file not made yet (a backup's image) is named by its path.
    std::error_code ea, eb;
    const fs::path ca = fs::weakly_canonical(a, ea), cb = fs::weakly_canonical(b, eb);
    if (!ea && !eb && ca == cb) return true;
    struct stat sa {}, sb {};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    if (S_ISBLK(sa.st_mode) && S_ISBLK(sb.st_mode)) return sa.st_rdev == sb.st_rdev;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string OnDriveProblem(const std::string& path, std::uint8_t drive, const std::vector<std::string>& others) {
    const std::optional<DriveEntry> e = DriveMap::instance().entry(drive);
    const std::string source = e ? e->sourcePath : std::string();
    if (SameFileOrDevice(path, source)) return path + " is the drive being rescued (" + source + ")";
    for (const std::string& other : others)
        if (SameFileOrDevice(path, other)) return path + " is " + other + ", which this run writes";
    // PathLiesOnDrive looks from the nearest folder that exists.
    const fs::path parent = fs::path(path).parent_path();
    std::string description;
    if (PathLiesOnDrive(parent.empty() ? "." : parent.string(), drive, &description))
        return path + " lies on the drive being rescued (" + description + ")";
    return {};
}

std::string CardFolderProblem(const std::string& folder) {
    // A folder not made yet would be made on the file system of its nearest
    // existing parent.
    std::error_code ec;
    const std::string existing =
        fs::is_directory(folder, ec) ? folder : existingFolderOf((fs::path(folder) / "x").string());
    struct stat st {};
    if (existing.empty() || ::stat(existing.c_str(), &st) != 0) return {};
    if (const std::string what = removableOrLoop(st.st_dev); !what.empty()) return folder + " lies on " + what;
    const std::string mine = majorMinor(st.st_dev);
    for (const MountEntry& m : ReadMountTable()) {
        if (m.majorMinor != mine) continue;
        if (isCardFileSystem(m.fsType))
            return folder + " lies on a " + m.fsType + " file system (" + m.source + "), as cards and sticks use";
        struct stat mst {};
        if (m.fsType.rfind("fuse", 0) == 0 && !m.source.empty() && m.source.front() == '/' &&
            ::stat(m.source.c_str(), &mst) == 0 && (S_ISREG(mst.st_mode) || S_ISBLK(mst.st_mode)))
            return folder + " lies in a mount of " + m.source;
    }
    return {};
}

}  // namespace camrescue
