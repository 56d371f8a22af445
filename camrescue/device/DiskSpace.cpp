/*
 * Answers size questions in two ways: a bare drive name takes its figure from the drive map's
 * source, and other text is treated as a path whose file system statvfs reports on.
 */
#include "camrescue/device/DiskSpace.h"

#include "camrescue/device/DriveMap.h"
#include "camrescue/device/DriveOpen.h"

#include <sys/statvfs.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace camrescue {

namespace {

// "E:" or "E:\" (or "E:/"): a drive name; anything else is a folder path.
std::uint8_t driveOfRootPath(const std::string& rootPath) {
    if (rootPath.size() < 2 || rootPath.size() > 3 || rootPath[1] != ':') return 0;
    return DriveNumberFromName(rootPath);
}

// Climbs towards the root until statvfs succeeds, so a destination folder that is not created yet
// still gets an answer: /mnt/a/b with only /mnt present is measured at /mnt. The root is its own
// parent, which ends the climb.
bool statvfsOfNearest(const std::string& path, struct statvfs& out) {
    if (path.empty()) return false;
    std::error_code ec;
    fs::path p = fs::absolute(path, ec);
    if (ec) return false;
    p = p.lexically_normal();
    while (true) {
        if (::statvfs(p.c_str(), &out) == 0) return true;
        if (!p.has_parent_path() || p.parent_path() == p) return false;
        p = p.parent_path();
    }
}

}  // namespace

std::string GetDiskCapacity(const std::string& rootPath) {
    if (std::uint8_t drive = driveOfRootPath(rootPath)) return std::to_string(DriveSizeBytes(drive));
    struct statvfs sv {};
    if (!statvfsOfNearest(rootPath, sv)) return "0";
    return std::to_string(static_cast<std::uint64_t>(sv.f_blocks) * sv.f_frsize);
}

double GetDiskFreeBytes(const std::string& rootPath) {
    if (std::uint8_t drive = driveOfRootPath(rootPath)) return static_cast<double>(DriveSizeBytes(drive));
    struct statvfs sv {};
    if (!statvfsOfNearest(rootPath, sv)) return 0.0;
    // f_bavail leaves out the blocks kept for root, so this is the room an ordinary process can
    // fill.
    return static_cast<double>(static_cast<std::uint64_t>(sv.f_bavail) * sv.f_frsize);
}

}  // namespace camrescue
