#pragma once
// The drive map: which source (block device node or disk image file, or a
// byte range of one) stands behind each drive letter, and its type. Filled
// from removable block devices udisks2 reports (or, without it, found in
// sysfs), from image files the user
// attaches, or - with discovery off - from the environment variable
// CAMRESCUE_DRIVES, e.g.
//   A=,removable;C=/tmp/c.img,fixed;D=/dev/sr0,cdrom;E=/tmp/card.img,removable,bad=2048-2111;F=,removable
// An empty path is a reader without a medium. Extra fields: bad=A-B[+C-D...]
// (sectors whose reads fail with EIO), badwrite=... (the same for writes),
// gone=N (every access after the N-th fails, a reader pulled mid-run),
// slow=N (every read takes N more microseconds, a slow reader),
// reader=usb2|usb3|MBPS/MICROS (the time the reads would take on such a
// reader is counted, not waited for: DriveReadCounts),
// partition=N (that partition of an image with a partition table).

#include "camrescue/device/ReadMeter.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace camrescue {

enum class DriveType { Unknown = 0, NoRootDir = 1, Removable = 2, Fixed = 3, Remote = 4, CdRom = 5, RamDisk = 6 };

// "E:" or "E:\" -> DriveType value (NoRootDir for a letter not in the map).
unsigned GetDriveType(const std::string& name);

// "D:\\\0E:\\\0\0" layout: each drive root followed by a zero character, the
// whole closed by one more zero; empty when the map is empty.
std::string GetLogicalDriveStrings();

// Attach a disk image: one letter per partition (MBR or GPT), or one for a
// plain image; returns the letters (empty when the file cannot be read).
std::vector<char> AttachImage(const std::string& path);
// Attach a disk image as AttachImage does, and return the letter of its
// partition `number` (as the kernel numbers them): an image with more
// partitions than free letters gives that one a letter first. 0 when the
// image has no such partition, cannot be read or no letter is free.
char AttachImagePartition(const std::string& path, int number);
// Attach a disk image (or device) as one drive over all of it, partition
// table, every partition and the space between them; 0 when it cannot be read.
char AttachWholeImage(const std::string& path);

// The disk a drive that is one partition lies on (an attached image's
// partition, or a partition device such as /dev/sdb1 whose disk is
// /dev/sdb), attached as a drive of its own, and where the partition starts
// on it. letter 0 when the drive is no partition or its disk cannot be opened.
struct WholeDisk {
    char letter = 0;
    std::uint64_t volumeByteOffset = 0;
};
WholeDisk AttachWholeDiskOf(std::uint8_t drive);
// Whether a drive is one partition of a larger disk or image.
bool DriveIsPartition(std::uint8_t drive);

// True when the folder path lies on the same device/file as the drive's source
// (a destination folder on the card being rescued).
bool PathLiesOnDrive(const std::string& folder, std::uint8_t drive, std::string* sourceDescription = nullptr);

// e.g. "/dev/sdb1" or "/tmp/card.img (partition 1)"; empty for no drive.
std::string DriveSourceDescription(std::uint8_t drive);

// An inclusive range of sector numbers (the source's 512-byte units as the
// drive sees them: sector n covers bytes n*BytesPerSector ...).
struct SectorRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
};

struct DriveEntry {
    char letter = 0;                  // 'A'..'Z'
    std::string sourcePath;           // device node or image file; empty = no medium
    DriveType type = DriveType::Unknown;
    bool floppy = false;              // a floppy drive: its geometry reports a floppy medium
    std::uint64_t byteOffset = 0;     // start of the drive inside the source
    std::optional<std::uint64_t> byteLength;  // length inside the source; none = to its end
    int partitionNumber = 0;          // 1-based when the drive is a partition of its source
    std::vector<SectorRange> badRanges;
    std::vector<SectorRange> badWriteRanges;
    std::optional<std::uint64_t> goneAfter;   // accesses allowed before the reader is "pulled"
    std::uint32_t slowMicros = 0;             // added to every read
    ReaderSpeed reader;                       // reader=usb2, usb3 or MBPS/MICROS: the reads' modelled time
    bool discovered = false;          // found in sysfs (as opposed to attached / configured)
    bool wholeDisk = false;           // every sector of a partitioned source (partition table and all)
    // As udisks2 describes it (empty from sysfs): the drive's vendor and
    // model, the volume's label and file system ("vfat").
    std::string model;
    std::string label;
    std::string fileSystem;
};

// One partition of a partition table (byte range inside the disk).
struct PartitionInfo {
    int number = 0;                   // 1-based, as the kernel numbers them
    std::uint64_t byteOffset = 0;
    std::uint64_t byteLength = 0;
    std::uint8_t mbrType = 0;         // MBR partition type; 0 for GPT entries
    std::string gptTypeGuid;          // GPT type GUID in text form; empty for MBR
    bool looksFat = false;            // type or boot sector says FAT
};

// Reads an MBR or GPT partition table from a disk or image file; empty when
// there is none (a plain volume image, a superfloppy card).
std::vector<PartitionInfo> ReadPartitionTable(const std::string& path, std::uint32_t sectorSize = 512);

class DriveMap {
public:
    // The process-wide map; filled on first use (from CAMRESCUE_DRIVES or discovery).
    static DriveMap& instance();

    // Rebuilds the map: CAMRESCUE_DRIVES when set, else discovery through
    // udisks2 when its service answers, sysfs otherwise; the attached images
    // are kept after the discovered devices.
    void refresh();
    // Forgets everything, attached images too; the next use refreshes.
    void reset();

    std::optional<DriveEntry> entry(char letter);
    std::optional<DriveEntry> entry(std::uint8_t drive);
    std::vector<DriveEntry> entries();        // sorted by letter

    // preferPartition: the partition that gets a letter first when there are
    // more partitions than free letters.
    std::vector<char> attachImage(const std::string& path, bool whole = false, int preferPartition = 0);
    // Adds or replaces one entry (tests, scripted use).
    void setEntry(const DriveEntry& entry);

    // Parses a CAMRESCUE_DRIVES text; throws RaisedError on bad syntax.
    static std::vector<DriveEntry> parseDriveText(const std::string& driveText);

    // The fault-injection access counter of a drive (for gone=N).
    // Returns false when the access must fail because the reader is gone.
    bool countAccess(char letter);
    // True once a gone=N drive has used up its accesses.
    bool gone(char letter);

private:
    DriveMap() = default;
    void ensureLoaded();
    void discover();
    char freeLetter() const;
    std::size_t freeLetterCount() const;

    std::recursive_mutex mutex_;
    bool loaded_ = false;
    std::vector<DriveEntry> entries_;
    std::vector<DriveEntry> attached_;
    std::vector<std::pair<char, std::uint64_t>> accessCounts_;
};

// The block devices the running system lives on (/, /boot, /usr, /var, /home
// and swap) as whole-disk sysfs names ("sda", "nvme0n1"), following device
// mapper and md members and loop backing files; discovery skips them.
std::vector<std::string> SystemDiskNames();

// Discovery proper, over a sysfs tree (normally "/sys") and a device folder
// ("/dev"): removable disks, mmcblk cards and USB-attached disks as Removable
// (their partitions, or the disk itself when it has none), sr* as CdRom, never
// a disk named in systemDisks. Letters are given from D: upward in natural
// device order.
std::vector<DriveEntry> DiscoverBlockDevices(const std::string& sysRoot, const std::string& devRoot,
                                             const std::vector<std::string>& systemDisks);

// Discovered drives take the letters from D: on, in the order given, and are
// marked discovered; those past Z: are left out.
std::vector<DriveEntry> LetterDiscoveredDrives(std::vector<DriveEntry> drives);

// Natural order of device names: sdb before sdaa, mmcblk2 before mmcblk10.
bool DeviceNameLess(const std::string& a, const std::string& b);

// The drive number of a drive name ("E", "E:", "e:\", "E:/"); 0 when the text
// names no drive.
std::uint8_t DriveNumberFromName(const std::string& name);

}  // namespace camrescue
