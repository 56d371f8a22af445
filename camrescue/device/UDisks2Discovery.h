#pragma once
// Removable drives as the udisks2 service knows them: its object manager's
// objects (GetManagedObjects on /org/freedesktop/UDisks2) with their Block,
// Partition, PartitionTable and Drive interfaces, and the drive map's
// entries made from them by the same rules as the sysfs discovery.

#include "camrescue/device/DriveMap.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace camrescue {

// One org.freedesktop.UDisks2.Block object (with its partition facts).
struct UDisks2Block {
    std::string object;            // /org/freedesktop/UDisks2/block_devices/sdb1
    std::string device;            // /dev/sdb1 (PreferredDevice, else Device)
    std::uint64_t size = 0;
    std::string idLabel;           // the volume's label ("CANON_DC")
    std::string idType;            // its file system ("vfat", "exfat")
    std::string drive;             // the Drive object; "/" for none (a loop device)
    bool hintSystem = false;       // udisks2 counts it as the system's own
    bool hintIgnore = false;       // not to be shown
    bool hasPartitionTable = false;
    int partitionNumber = 0;       // > 0: a partition of partitionTable
    std::string partitionTable;    // the Block object of its disk
    bool extendedPartition = false;
};

// One org.freedesktop.UDisks2.Drive object.
struct UDisks2Drive {
    std::string object;
    std::string vendor;
    std::string model;             // "Card Reader", "SD/MMC"
    bool removable = false;        // the drive can be unplugged (Removable)
    bool mediaRemovable = false;   // its medium can be taken out (a card reader)
    bool mediaAvailable = true;
    bool optical = false;
    std::string connectionBus;     // "usb", "sdio", "ieee1394", ""
};

struct UDisks2Objects {
    std::vector<UDisks2Block> blocks;
    std::vector<UDisks2Drive> drives;
};

// Asks the service on the system bus (or DBUS_SYSTEM_BUS_ADDRESS's bus);
// none when the service does not answer (not installed, no bus, built
// without sd-bus).
std::optional<UDisks2Objects> UDisks2ManagedObjects();

// The drive map's entries: cards and removable, USB- or SDIO-attached disks
// (each partition, or the disk itself when it has none) and optical drives,
// never a block udisks2 marks as the system's or as one to ignore, nor one of
// the disks named in systemDisks ("sda"). Letters from D: upward in natural
// device order; model and label are udisks2's.
std::vector<DriveEntry> DrivesFromUDisks2(const UDisks2Objects& objects, const std::vector<std::string>& systemDisks);

}  // namespace camrescue
