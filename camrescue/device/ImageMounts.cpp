// Where an image file is mounted: through a loop device over it, or by a
// FUSE file system that reads the file itself. Writing the image then writes
// under a mounted file system, as writing a mounted card would.

#include "camrescue/device/MountTable.h"
#include "camrescue/device/SysBlock.h"

#include <sys/stat.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace camrescue {

namespace {

bool sameFile(const struct stat& a, const std::string& path) {
    struct stat b {};
    return !path.empty() && ::stat(path.c_str(), &b) == 0 && S_ISREG(b.st_mode) && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

// The file a loop device (or a partition of one) reads, by "major:minor".
std::string loopBackingFile(const std::string& majorMinor) {
    std::error_code ec;
    fs::path sys = fs::canonical("/sys/dev/block/" + majorMinor, ec);
    if (ec) return {};
    if (fs::exists(sys / "partition", ec)) sys = sys.parent_path();
    return sysblock::readSmallFile(sys / "loop" / "backing_file");
}

}  // namespace

std::vector<std::string> MountPointsOfImage(const std::string& imagePath, const std::string& mountInfo) {
    struct stat image {};
    if (::stat(imagePath.c_str(), &image) != 0 || !S_ISREG(image.st_mode)) return {};
    std::vector<std::string> points;
    for (const MountEntry& m : ReadMountTable(mountInfo)) {
        const bool fuse = !m.source.empty() && m.source.front() == '/' && sameFile(image, m.source);
        if (fuse || sameFile(image, loopBackingFile(m.majorMinor))) points.push_back(m.mountPoint);
    }
    return points;
}

}  // namespace camrescue
