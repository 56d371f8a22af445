// The disk a drive lies on: a partition's whole disk (or a loop device's
// backing image), how a drive's source is described, and whether a folder
// lies on a drive (a destination must never be on the card being rescued).

#include "camrescue/device/DriveMap.h"
#include "camrescue/device/SysBlock.h"

#include "camrescue/device/MountTable.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <set>

namespace fs = std::filesystem;

namespace camrescue {

using namespace sysblock;

namespace {

// The sysfs folder of a block device ("/sys/devices/.../sdb/sdb1"); empty when there is none.
fs::path sysBlockFolder(dev_t dev) {
    std::error_code ec;
    fs::path sys = fs::canonical(fs::path("/sys/dev/block") / (std::to_string(major(dev)) + ":" + std::to_string(minor(dev))), ec);
    return ec ? fs::path() : sys;
}

bool isPartitionFolder(const fs::path& sys) {
    std::error_code ec;
    return !sys.empty() && fs::exists(sys / "partition", ec);
}

// The image file a loop device (or a partition of one) reads, stat'ed.
bool loopBackingFile(dev_t dev, struct stat& out) {
    fs::path sys = sysBlockFolder(dev);
    if (sys.empty()) return false;
    if (isPartitionFolder(sys)) sys = sys.parent_path();
    const std::string backing = readSmallFile(sys / "loop" / "backing_file");
    return !backing.empty() && ::stat(backing.c_str(), &out) == 0;
}

// For a partition device node ("/dev/sdb1"): its disk's node and the
// partition's first byte on it, from sysfs.
std::optional<std::pair<std::string, std::uint64_t>> partitionDevice(const std::string& node) {
    struct stat st {};
    if (::stat(node.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return std::nullopt;
    const fs::path sys = sysBlockFolder(st.st_rdev);
    if (!isPartitionFolder(sys)) return std::nullopt;
    const std::string start = readSmallFile(sys / "start");
    if (start.empty() || start.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    // sysfs counts a partition's start in 512-byte units whatever the sector size.
    return std::pair{"/dev/" + sys.parent_path().filename().string(), std::stoull(start) * 512};
}

}  // namespace

bool DriveIsPartition(std::uint8_t drive) {
    const std::optional<DriveEntry> e = DriveMap::instance().entry(drive);
    if (!e || e->sourcePath.empty() || e->wholeDisk) return false;
    if (!e->discovered) return e->partitionNumber > 0 || e->byteOffset != 0;
    return partitionDevice(e->sourcePath).has_value();
}

WholeDisk AttachWholeDiskOf(std::uint8_t drive) {
    WholeDisk w;
    const std::optional<DriveEntry> e = DriveMap::instance().entry(drive);
    if (!e || e->sourcePath.empty() || e->wholeDisk) return w;
    if (!e->discovered) {
        if (e->partitionNumber == 0 && e->byteOffset == 0) return w;
        w.letter = AttachWholeImage(e->sourcePath);
        w.volumeByteOffset = e->byteOffset;
        return w;
    }
    if (const auto disk = partitionDevice(e->sourcePath)) {
        w.letter = AttachWholeImage(disk->first);
        w.volumeByteOffset = disk->second;
    }
    return w;
}

std::string DriveSourceDescription(std::uint8_t drive) {
    std::optional<DriveEntry> e = DriveMap::instance().entry(drive);
    if (!e || e->sourcePath.empty()) return {};
    if (e->wholeDisk) return e->sourcePath + " (whole disk)";
    if (e->partitionNumber > 0 && !e->discovered)
        return e->sourcePath + " (partition " + std::to_string(e->partitionNumber) + ")";
    if (e->byteOffset != 0 || e->byteLength)
        return e->sourcePath + " (bytes from " + std::to_string(e->byteOffset) + ")";
    return e->sourcePath;
}

bool PathLiesOnDrive(const std::string& folder, std::uint8_t drive, std::string* sourceDescription) {
    std::optional<DriveEntry> e = DriveMap::instance().entry(drive);
    if (!e || e->sourcePath.empty()) return false;
    std::error_code ec;
    fs::path p = fs::absolute(folder, ec);
    if (ec) return false;
    p = p.lexically_normal();
    struct stat fst {};
    while (true) {
        if (::stat(p.c_str(), &fst) == 0) break;
        if (!p.has_parent_path() || p.parent_path() == p) return false;
        p = p.parent_path();
    }
    struct stat sst {};
    if (::stat(e->sourcePath.c_str(), &sst) != 0) return false;

    const fs::path folderSys = sysBlockFolder(fst.st_dev);
    const std::string folderDevName = folderSys.empty() ? std::string() : folderSys.filename().string();
    bool hit = false;
    if (S_ISBLK(sst.st_mode)) {
        if (fst.st_dev == sst.st_rdev) hit = true;
        const fs::path src = sysBlockFolder(sst.st_rdev);
        // A whole disk holds every partition on it.
        if (!hit && !folderDevName.empty() && !src.empty() && !isPartitionFolder(src) && fs::exists(src / folderDevName, ec))
            hit = true;
        // Device mapper / md volumes built on the source.
        if (!hit && !src.empty() && !isPartitionFolder(src)) {
            std::set<std::string> under;
            disksOfDevice("/sys", fst.st_dev, under, 0);
            if (under.count(src.filename().string())) hit = true;
        }
        // A card that is a loop device, and a folder on another loop device
        // over the same image file.
        struct stat a {}, b {};
        if (!hit && loopBackingFile(sst.st_rdev, a) && loopBackingFile(fst.st_dev, b) && a.st_dev == b.st_dev &&
            a.st_ino == b.st_ino)
            hit = true;
    } else {
        // The image itself is mounted through a loop device.
        struct stat bst {};
        if (loopBackingFile(fst.st_dev, bst) && bst.st_dev == sst.st_dev && bst.st_ino == sst.st_ino) hit = true;
    }
    // A FUSE mount (or any other) whose mounted source is the card or its
    // image: writing below it writes into the card.
    if (!hit) {
        const std::string mine = std::to_string(major(fst.st_dev)) + ":" + std::to_string(minor(fst.st_dev));
        for (const MountEntry& m : ReadMountTable()) {
            struct stat mst {};
            if (m.majorMinor != mine || m.source.empty() || m.source.front() != '/' || ::stat(m.source.c_str(), &mst) != 0)
                continue;
            if (S_ISBLK(sst.st_mode) ? S_ISBLK(mst.st_mode) && mst.st_rdev == sst.st_rdev
                                     : mst.st_dev == sst.st_dev && mst.st_ino == sst.st_ino)
                hit = true;
        }
    }
    if (hit && sourceDescription) *sourceDescription = DriveSourceDescription(drive);
    return hit;
}

}  // namespace camrescue