/*
 * Builds the list of removable drives from what udisks2 knows. UDisks2ManagedObjects fetches the
 * service's objects in one call, and readBlockInterfaces turns each into a block record, a drive
 * record, both or neither. DrivesFromUDisks2 needs no bus: it joins the records by object path,
 * filters and sorts them, and passes the entries on to be given letters. The message readers share
 * one read position, so each value must be read or skipped, and each container left, before the
 * next can be read. Without sd-bus only the fetching is replaced, by one that returns nothing.
 */
#include "camrescue/device/UDisks2Discovery.h"

#include <algorithm>
#include <map>
#include <set>

#ifdef CAMRESCUE_HAVE_SDBUS
#include "camrescue/device/SdBusOwners.h"
#endif

namespace camrescue {

namespace {

std::string baseName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Chooses the blocks to offer in one pass, then sorts them and makes the entries. The maps and
// Found hold pointers into objects, so its vectors must stay unchanged until the entries are
// built. systemDisks holds bare device names such as "sda", since they are compared with the last
// part of a device path.
std::vector<DriveEntry> DrivesFromUDisks2(const UDisks2Objects& objects, const std::vector<std::string>& systemDisks) {
    std::map<std::string, const UDisks2Drive*> drives;
    for (const UDisks2Drive& d : objects.drives) drives[d.object] = &d;
    std::map<std::string, const UDisks2Block*> blocks;
    for (const UDisks2Block& b : objects.blocks) blocks[b.object] = &b;
    // Object paths of the tables that have at least one partition listed. A disk whose table is
    // empty is not among them and so is still offered as a whole.
    std::set<std::string> withPartitions;
    for (const UDisks2Block& b : objects.blocks)
        if (b.partitionNumber > 0) withPartitions.insert(b.partitionTable);
    const std::set<std::string> system(systemDisks.begin(), systemDisks.end());

    struct Found {
        std::string disk;   // the whole disk's device name, for the order
        int partition = 0;
        const UDisks2Block* block = nullptr;
        const UDisks2Drive* drive = nullptr;
    };
    std::vector<Found> found;
    for (const UDisks2Block& b : objects.blocks) {
        if (b.device.empty() || b.hintSystem || b.hintIgnore) continue;
        // A partition's disk tells its name and drive.
        const UDisks2Block* disk = &b;
        if (b.partitionNumber > 0) {
            const auto it = blocks.find(b.partitionTable);
            // Without its disk's block record a partition has neither a disk name nor a drive to
            // judge it by, so it is left out.
            if (it == blocks.end()) continue;
            disk = it->second;
            if (b.extendedPartition) continue;   // only a container of partitions
        } else if (b.hasPartitionTable && withPartitions.count(b.object)) {
            continue;   // its partitions are the drives
        }
        const auto d = drives.find(disk->drive);
        if (d == drives.end()) continue;   // no drive behind it: a loop, md or dm device
        const UDisks2Drive& drive = *d->second;
        const std::string name = baseName(disk->device);
        // The name is the disk's even when b is a partition, so "sda" in the system list also
        // keeps out /dev/sda1 and /dev/sda2.
        if (system.count(name)) continue;
        const bool card = name.rfind("mmcblk", 0) == 0;
        // One sign is enough. A USB hard disk that reports itself as fixed is kept for its bus,
        // and an mmcblk device for its name alone; an internal disk with none of the signs is
        // dropped.
        if (!(drive.optical || drive.removable || drive.mediaRemovable || card || drive.connectionBus == "usb" ||
              drive.connectionBus == "sdio"))
            continue;
        found.push_back({name, b.partitionNumber, &b, &drive});
    }
    // Partitions of one disk compare as numbers, so 2 comes before 10, which an order by device
    // text would reverse. The order matters because the letters are handed out over the sorted
    // list.
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        if (a.disk != b.disk) return DeviceNameLess(a.disk, b.disk);
        return a.partition < b.partition;
    });

    std::vector<DriveEntry> out;
    for (const Found& f : found) {
        DriveEntry e;
        // A reader without a card: the letter stands, no medium behind it.
        e.sourcePath = f.drive->mediaAvailable ? f.block->device : "";
        e.type = f.drive->optical ? DriveType::CdRom : DriveType::Removable;
        // The space is added only when both parts are present; with one missing the other stands
        // alone, and with both missing the model is empty.
        e.model = f.drive->vendor.empty() ? f.drive->model
                  : f.drive->model.empty() ? f.drive->vendor
                                           : f.drive->vendor + " " + f.drive->model;
        e.label = f.block->idLabel;
        e.fileSystem = f.block->idType;
        out.push_back(e);
    }
    return LetterDiscoveredDrives(std::move(out));
}

#ifdef CAMRESCUE_HAVE_SDBUS

namespace {

using sdbus::Bus;
using sdbus::Error;
using sdbus::Message;

constexpr std::uint64_t kAnswerTimeout = 5'000'000;   // 5 s

// One property value of the types the objects use; a value of another type
// than expected is passed over (a service of another version).
bool readString(sd_bus_message* m, const char* contents, std::string& out) {
    const char* s = nullptr;
    if (sd_bus_message_enter_container(m, 'v', contents) < 0) return false;
    const bool ok = sd_bus_message_read_basic(m, contents[0], &s) >= 0 && s;
    if (ok) out = s;
    sd_bus_message_exit_container(m);
    return ok;
}

bool readBool(sd_bus_message* m, bool& out) {
    // sd-bus stores a D-Bus boolean as an int, so reading straight into a bool would write past
    // it.
    int v = 0;
    if (sd_bus_message_read(m, "v", "b", &v) < 0) return false;
    out = v != 0;
    return true;
}

// A byte array holding a path with its closing zero.
bool readBytePath(sd_bus_message* m, std::string& out) {
    const void* data = nullptr;
    std::size_t size = 0;
    if (sd_bus_message_enter_container(m, 'v', "ay") < 0) return false;
    const bool ok = sd_bus_message_read_array(m, 'y', &data, &size) >= 0;
    sd_bus_message_exit_container(m);
    if (!ok) return false;
    const char* p = static_cast<const char*>(data);
    out.assign(p, size);
    // "/dev/sdb" arrives as nine bytes with its zero and is cut to eight characters. A zero left
    // at the end would make the name differ from the same name in the system list.
    if (const std::size_t zero = out.find('\0'); zero != std::string::npos) out.resize(zero);
    return true;
}

// Reads one a{sv} of properties, handing each name to `take`, which reads
// the value it wants (true) or leaves it to be passed over (false).
template <class Take>
int readProperties(sd_bus_message* m, Take take) {
    // Returns a negative errno-style value on failure, as the sd-bus calls do. The message is then
    // left partway through, so the caller has to give up the whole reply.
    int r = sd_bus_message_enter_container(m, 'a', "{sv}");
    if (r < 0) return r;
    // Entering gives a positive value for a further entry, 0 at the end of the array and a
    // negative one on error; the check after the loop separates the last two.
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char* name = nullptr;
        if ((r = sd_bus_message_read(m, "s", &name)) < 0) return r;
        char type = 0;
        const char* contents = nullptr;
        // Peeking does not move the read position. It gives the type held by the variant, so take
        // can compare it before reading anything.
        if ((r = sd_bus_message_peek_type(m, &type, &contents)) < 0) return r;
        if (!take(std::string(name ? name : ""), std::string(contents ? contents : "")) &&
            (r = sd_bus_message_skip(m, "v")) < 0)
            return r;
        if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    }
    if (r < 0) return r;
    return sd_bus_message_exit_container(m);
}

// Reads the interfaces of one object, which may come in any order. Both records are therefore
// filled as the interfaces appear and added to out only at the end, according to which of Block
// and Drive were seen; partition details without a Block interface are dropped.
int readBlockInterfaces(sd_bus_message* m, const std::string& object, UDisks2Objects& out) {
    UDisks2Block block;
    block.object = object;
    UDisks2Drive drive;
    drive.object = object;
    bool isBlock = false, isDrive = false;
    // Kept apart from block.device because Device and PreferredDevice can come in either order;
    // the preferred name wins once both have been read.
    std::string preferred;
    int r = sd_bus_message_enter_container(m, 'a', "{sa{sv}}");
    if (r < 0) return r;
    while ((r = sd_bus_message_enter_container(m, 'e', "sa{sv}")) > 0) {
        const char* iface = nullptr;
        if ((r = sd_bus_message_read(m, "s", &iface)) < 0) return r;
        const std::string interface = iface ? iface : "";
        if (interface == "org.freedesktop.UDisks2.Block") {
            isBlock = true;
            // Each property is tested for type and name together, so one with a known name but
            // another type falls through to false and is skipped by readProperties.
            r = readProperties(m, [&](const std::string& n, const std::string& t) {
                if (t == "ay" && n == "Device") return readBytePath(m, block.device);
                if (t == "ay" && n == "PreferredDevice") return readBytePath(m, preferred);
                if (t == "t" && n == "Size") return sd_bus_message_read(m, "v", "t", &block.size) >= 0;
                if (t == "s" && n == "IdLabel") return readString(m, "s", block.idLabel);
                if (t == "s" && n == "IdType") return readString(m, "s", block.idType);
                if (t == "o" && n == "Drive") return readString(m, "o", block.drive);
                if (t == "b" && n == "HintSystem") return readBool(m, block.hintSystem);
                if (t == "b" && n == "HintIgnore") return readBool(m, block.hintIgnore);
                return false;
            });
        } else if (interface == "org.freedesktop.UDisks2.Partition") {
            r = readProperties(m, [&](const std::string& n, const std::string& t) {
                if (t == "u" && n == "Number") {
                    std::uint32_t v = 0;
                    if (sd_bus_message_read(m, "v", "u", &v) < 0) return false;
                    // The cap of 1048576 keeps the cast to int positive: 3000000000 would
                    // otherwise turn negative and fail the partitionNumber > 0 tests.
                    block.partitionNumber = static_cast<int>(std::min<std::uint32_t>(v, 1u << 20));
                    return true;
                }
                if (t == "o" && n == "Table") return readString(m, "o", block.partitionTable);
                if (t == "b" && n == "IsContainer") return readBool(m, block.extendedPartition);
                return false;
            });
        } else if (interface == "org.freedesktop.UDisks2.PartitionTable") {
            // The presence of the interface is all that is needed, so its properties are skipped
            // unread.
            block.hasPartitionTable = true;
            r = sd_bus_message_skip(m, "a{sv}");
        } else if (interface == "org.freedesktop.UDisks2.Drive") {
            isDrive = true;
            r = readProperties(m, [&](const std::string& n, const std::string& t) {
                if (t == "s" && n == "Vendor") return readString(m, "s", drive.vendor);
                if (t == "s" && n == "Model") return readString(m, "s", drive.model);
                if (t == "b" && n == "Removable") return readBool(m, drive.removable);
                if (t == "b" && n == "MediaRemovable") return readBool(m, drive.mediaRemovable);
                if (t == "b" && n == "MediaAvailable") return readBool(m, drive.mediaAvailable);
                if (t == "b" && n == "Optical") return readBool(m, drive.optical);
                if (t == "s" && n == "ConnectionBus") return readString(m, "s", drive.connectionBus);
                return false;
            });
        } else {
            // An interface of no interest must still be consumed, or leaving the dictionary entry
            // below would fail.
            r = sd_bus_message_skip(m, "a{sv}");
        }
        if (r < 0) return r;
        if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    }
    if (r < 0) return r;
    if (!preferred.empty()) block.device = preferred;
    if (isBlock) out.blocks.push_back(block);
    if (isDrive) out.drives.push_back(drive);
    return sd_bus_message_exit_container(m);
}

}  // namespace

// Gives all objects or none: an error at any point drops what was already read, so the caller does
// not mistake part of a list for the whole. An empty list from a service that answered is still a
// value, unlike nullopt.
std::optional<UDisks2Objects> UDisks2ManagedObjects() {
    Bus bus;
    if (sd_bus_open_system(&bus.bus) < 0) return std::nullopt;
    Message call, reply;
    Error error;
    // Never starts the service just to list drives: one that is not
    // running leaves discovery to sysfs.
    if (sd_bus_message_new_method_call(bus.bus, &call.m, "org.freedesktop.UDisks2", "/org/freedesktop/UDisks2",
                                       "org.freedesktop.DBus.ObjectManager", "GetManagedObjects") < 0 ||
        sd_bus_message_set_auto_start(call.m, 0) < 0 ||
        sd_bus_call(bus.bus, call.m, kAnswerTimeout, &error.e, &reply.m) < 0)
        return std::nullopt;
    UDisks2Objects out;
    if (sd_bus_message_enter_container(reply.m, 'a', "{oa{sa{sv}}}") < 0) return std::nullopt;
    int r = 0;
    while ((r = sd_bus_message_enter_container(reply.m, 'e', "oa{sa{sv}}")) > 0) {
        const char* object = nullptr;
        if (sd_bus_message_read(reply.m, "o", &object) < 0 || !object) return std::nullopt;
        if (readBlockInterfaces(reply.m, object, out) < 0) return std::nullopt;
        if (sd_bus_message_exit_container(reply.m) < 0) return std::nullopt;
    }
    // The loop ends on 0 after the last object and on a negative value for a damaged reply; only
    // the first counts as a full list.
    if (r < 0) return std::nullopt;
    return out;
}

#else

std::optional<UDisks2Objects> UDisks2ManagedObjects() { return std::nullopt; }

#endif

}  // namespace camrescue
