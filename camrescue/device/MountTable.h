#pragma once
// The mounted file systems as the kernel lists them in /proc/self/mountinfo.

#include <string>
#include <vector>

namespace camrescue {

struct MountEntry {
    std::string majorMinor;   // the mounted file system's device, "8:17" (0:N for FUSE and tmpfs)
    std::string mountPoint;   // unescaped ("\040" is a blank)
    std::string fsType;       // "vfat", "fuse", "fuse.sshfs", ...
    std::string source;       // what was mounted: "/dev/sdb1", an image file of a FUSE mount, "tmpfs"
};

// Every line of a mountinfo file; lines that are not in its format are skipped.
std::vector<MountEntry> ReadMountTable(const std::string& path = "/proc/self/mountinfo");

// The mount points of an image file: file systems mounted from a loop device
// over it (or one of that loop device's partitions), and FUSE mounts whose
// source is the file itself. Empty for anything but a regular file.
std::vector<std::string> MountPointsOfImage(const std::string& imagePath,
                                            const std::string& mountInfo = "/proc/self/mountinfo");

}  // namespace camrescue
