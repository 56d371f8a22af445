#include "camrescue/device/SectorAccess.h"
#include "camrescue/device/ReaderGone.h"

#include <sigcat/LittleEndianReader.h>

#include "camrescue/device/Device.h"
#include "camrescue/device/DeviceBroker.h"
#include "camrescue/device/DriveMap.h"
#include "camrescue/device/MapGuardedDevice.h"
#include "camrescue/platform/RaisedError.h"
#include "camrescue/platform/UserInterface.h"
#include "camrescue/shell/StoreTexts.h"
#include "camrescue/shell/TextStore.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>

namespace fs = std::filesystem;

namespace camrescue {

namespace {

constexpr const char* kDefaultTitle = "camrescue";

// One open volume: the device and what the drive map said about the drive
// when it was opened (its byte range inside the source, fault ranges).
struct Handle {
    std::unique_ptr<Device> device;
    bool forWriting = false;
    DriveEntry entry;
};

struct TableEntry {
    std::int16_t geometryKnown = 0;  // true = -1
    DriveGeometry geometry;
    Handle handle;
    // The drive's last answer was that it is gone (the reader pulled, the
    // card failed): said once, then every caller is refused quietly until the
    // drive answers again.
    bool stoppedAnswering = false;
};

struct DriveTable {
    std::recursive_mutex mutex;
    std::array<TableEntry, 256> entries;
    std::array<std::shared_ptr<Device>, 256> installed;   // InstallDriveDevice
    std::string lastErrorText;
};

DriveTable& table() {
    static DriveTable t;
    return t;
}

std::optional<DriveEntry> mapEntry(std::uint8_t drive) {
    if (drive < 1 || drive > 26) return std::nullopt;
    return DriveMap::instance().entry(drive);
}

// A failure to open a drive is said in a box, or told to whoever reads
// through the quiet forms (an engine, which reports it to its front end).
void say(const std::string& text, const DriveOpenTold* told) {
    if (told) {
        if (*told) (*told)(text);
        return;
    }
    ui().message(text, frmPasser().text(storetext::WarningTitle), Icon::Exclamation);
}

// The device service's refusals, by source and access: a refusal holds for a
// few seconds (see openThroughBroker).
struct Refusal {
    std::chrono::steady_clock::time_point when;
    std::string message;
};
constexpr auto kRefusalHolds = std::chrono::seconds(10);
std::map<std::pair<std::string, bool>, Refusal>& brokerRefusals() {
    static std::map<std::pair<std::string, bool>, Refusal> refusals;
    return refusals;
}
std::mutex& brokerRefusalsMutex() {
    static std::mutex m;
    return m;
}

// A source this process may not open (a card reader's block device without
// root): the desktop's device service asks the person and hands over a
// descriptor, for reading only unless the drive is opened for writing. A
// refusal is said once here, with the reason; nothing is read.
// A refusal holds for a few seconds: the several opens of one selection or
// run (geometry, size, the run's handle) ask once and say it once.
// `refusalSaid` is set when the service refused (now, said here, or a moment
// ago): the caller then says nothing more of it.
std::unique_ptr<FileDevice> openThroughBroker(const DriveEntry& entry, bool forWriting, int& error, bool* opened,
                                              const DriveOpenTold* told, bool& refusalSaid) {
    DeviceBroker* broker = deviceBroker();
    if (!broker) return nullptr;
    std::mutex& refusalsMutex = brokerRefusalsMutex();
    std::map<std::pair<std::string, bool>, Refusal>& refusals = brokerRefusals();
    const auto key = std::make_pair(entry.sourcePath, forWriting);
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(refusalsMutex);
        const auto it = refusals.find(key);
        if (it != refusals.end() && now - it->second.when < kRefusalHolds) {
            table().lastErrorText = it->second.message;
            // Said in a box once; a quiet caller (an engine) is told the reason each time.
            if (told && *told) (*told)(it->second.message);
            refusalSaid = true;
            return nullptr;
        }
    }
    // One authorisation and one open per drive: the descriptor the service
    // handed over is kept, and every later open of the same drive (the
    // passes, the check of a resumed scan, the tools) takes a copy of it, as
    // long as it still reads the device that path names now.
    static std::mutex openedMutex;
    static std::map<std::pair<std::string, bool>, int> openedBefore;
    {
        std::lock_guard lock(openedMutex);
        const auto it = openedBefore.find(key);
        if (it != openedBefore.end()) {
            struct stat now {}, kept {};
            if (::stat(entry.sourcePath.c_str(), &now) == 0 && ::fstat(it->second, &kept) == 0 &&
                now.st_rdev == kept.st_rdev && now.st_ino == kept.st_ino && ::lseek(it->second, 0, SEEK_END) > 0) {
                const int copy = ::fcntl(it->second, F_DUPFD_CLOEXEC, 0);
                if (copy >= 0) {
                    if (opened) *opened = true;
                    return FileDevice::adopt(copy, entry.byteOffset, entry.byteLength, forWriting, error);
                }
            }
            ::close(it->second);
            openedBefore.erase(it);
        }
    }
    const BrokerAccess access = forWriting ? BrokerAccess::Write : BrokerAccess::Read;
    const BrokerResult r = broker->open(entry.sourcePath, access);
    if (r.outcome == BrokerResult::Outcome::Opened) {
        const int keep = ::fcntl(r.fd, F_DUPFD_CLOEXEC, 0);
        std::lock_guard lock(openedMutex);
        if (keep >= 0) openedBefore[key] = keep;
    }
    if (r.outcome == BrokerResult::Outcome::Refused) {
        std::lock_guard lock(refusalsMutex);
        refusals[key] = {std::chrono::steady_clock::now(), r.message};
    }
    switch (r.outcome) {
        case BrokerResult::Outcome::Opened: {
            if (opened) *opened = true;
            return FileDevice::adopt(r.fd, entry.byteOffset, entry.byteLength, forWriting, error);
        }
        case BrokerResult::Outcome::Refused:
        case BrokerResult::Outcome::Failed:
            table().lastErrorText = r.message;
            say(r.message, told);
            refusalSaid = true;
            return nullptr;   // error stays EACCES
        case BrokerResult::Outcome::Unavailable: break;
    }
    return nullptr;
}

// Opens the drive's source as a plain device (no fault injection); nullptr
// with the errno value in `error` on failure.
std::unique_ptr<Device> openSource(std::uint8_t drive, bool forWriting, std::optional<DriveEntry>& entry, int& error,
                                       bool* opened = nullptr, const DriveOpenTold* told = nullptr,
                                       bool* refusalSaid = nullptr) {
    if (opened) *opened = false;
    bool refused = false;
    if (!refusalSaid) refusalSaid = &refused;
    *refusalSaid = false;
    entry = mapEntry(drive);
    if (!entry) {
        error = ENOENT;
        return nullptr;
    }
    if (entry->sourcePath.empty()) {
        error = ENOMEDIUM;
        return nullptr;
    }
    if (DriveMap::instance().gone(entry->letter)) {
        error = ENODEV;
        return nullptr;
    }
    if (const std::shared_ptr<Device>& installed = table().installed[drive]) {
        if (forWriting && !installed->writable()) {
            error = EACCES;
            return nullptr;
        }
        if (opened) *opened = true;
        return std::make_unique<ForwardingDevice>(installed);
    }
    std::unique_ptr<Device> device =
        FileDevice::open(entry->sourcePath, entry->byteOffset, entry->byteLength, forWriting, error, opened);
    if (!device && (error == EACCES || error == EPERM)) device = openThroughBroker(*entry, forWriting, error, opened, told, *refusalSaid);
    return device;
}

std::vector<FaultRange> faultRanges(const std::vector<SectorRange>& ranges) {
    std::vector<FaultRange> out;
    for (const SectorRange& r : ranges) out.push_back({r.first, r.last});
    return out;
}

// The drive as its table handle sees it: the source, wrapped in the faults
// the drive map asks for. A reader can be pulled while the handle is open,
// so every access asks the map.
std::unique_ptr<Device> withFaults(std::unique_ptr<Device> device, const DriveEntry& e, std::uint32_t sectorSize) {
    FaultPlan plan;
    plan.badReads = faultRanges(e.badRanges);
    plan.badWrites = faultRanges(e.badWriteRanges);
    plan.sectorSize = sectorSize;
    plan.readDelayMicros = e.slowMicros;
    plan.reader = e.reader;
    const char letter = e.letter;
    plan.access = [letter] { return DriveMap::instance().countAccess(letter); };
    return std::make_unique<FaultInjectingDevice>(std::move(device), std::move(plan));
}

// Reads length bytes at the drive-relative offset through the table handle.
// False (errno set) on any shortfall.
bool readThroughHandle(TableEntry& t, std::uint64_t offset, std::uint8_t* out, std::size_t length) {
    if (length == 0) return true;
    const IoResult r = t.handle.device->readAt(offset, std::span<std::uint8_t>(out, length));
    if (r.complete(length)) return true;
    if (ReaderGoneError(r.error)) t.stoppedAnswering = true;
    errno = r.error;  // 0: the end of the drive, a short read
    return false;
}

// Writes through the table handle; returns the bytes written and sets err
// (0 when all were written, or a short write at the drive's end).
std::size_t writeThroughHandle(TableEntry& t, std::uint64_t offset, const std::uint8_t* data, std::size_t length,
                               int& err) {
    err = 0;
    if (length == 0) return 0;
    const IoResult r = t.handle.device->writeAt(offset, std::span<const std::uint8_t>(data, length));
    if (r.bytes == 0) err = r.error;
    return r.bytes;
}

// OpenDrive of the sector layer: opens the volume for reading or writing into
// the table; on failure sets the last error text and says it (a box, or to
// `told` for the quiet forms).
bool openDrive(std::uint8_t drive, bool forWriting, int* errorOut = nullptr, const DriveOpenTold* told = nullptr) {
    DriveTable& dt = table();
    dt.lastErrorText.clear();
    std::optional<DriveEntry> entry;
    int error = 0;
    bool refusalSaid = false;
    std::unique_ptr<Device> device = openSource(drive, forWriting, entry, error, nullptr, told, &refusalSaid);
    TableEntry& t = dt.entries[drive];
    if (!device) {
        // A refusal of the device service was said once, with its reason,
        // and is the error text.
        if (!refusalSaid)
            dt.lastErrorText = frmPasser().text(forWriting ? storetext::CannotOpenForWriting : storetext::CannotOpenForReading) +
                               " " + std::to_string(error);
        // A drive that is not there (pulled, no card, dead) gets no box when
        // it is read: the engines, which read on, say once that it stopped
        // answering (DriveStoppedAnswering) and end their run, instead of a
        // box at every read.
        if (ReaderGoneError(error)) t.stoppedAnswering = true;
        if (!refusalSaid && (!ReaderGoneError(error) || forWriting)) say(dt.lastErrorText, told);
        errno = error;  // the callers of the sector routines read the cause here
        if (errorOut) *errorOut = error;
        return false;
    }
    t.stoppedAnswering = false;
    // An image of a failing card with its map beside it: what the map does
    // not list as read is unreadable, as it was on the card.
    std::string mapError;
    std::optional<RescueMap> map = MapBesideImage(entry->sourcePath, mapError);
    if (!mapError.empty()) {
        dt.lastErrorText = "The map beside the image cannot be read (" + mapError +
                           "), so the image's unread sectors cannot be told from its read ones. Move the map away "
                           "to read the image without it.";
        say(dt.lastErrorText, told);
        errno = EINVAL;
        if (errorOut) *errorOut = EINVAL;
        return false;
    }
    const std::uint32_t faultUnit =
        t.geometry.BytesPerSector > 0 ? static_cast<std::uint32_t>(t.geometry.BytesPerSector) : 512;
    Handle& h = t.handle;
    h.device = withFaults(std::move(device), *entry, faultUnit);
    if (map) h.device = std::make_unique<MapGuardedDevice>(std::move(h.device), std::move(*map), entry->byteOffset);
    h.forWriting = forWriting;
    h.entry = *entry;
    return true;
}

std::string errorTextOf(int err) { return std::to_string(err); }

IoResult readDriveAt(std::uint8_t drive, std::uint64_t offset, std::span<std::uint8_t> buffer,
                     const DriveOpenTold* told) {
    DriveTable& dt = table();
    std::lock_guard lock(dt.mutex);
    TableEntry& t = dt.entries[drive];
    try {
        if (!t.geometryKnown) GetGeometry(drive, t.geometry);
    } catch (const RaisedError&) {
        // The byte helpers need no sector count.
    }
    int error = 0;
    if (!t.handle.device && !openDrive(drive, false, &error, told)) return {0, error ? error : EIO};
    if (buffer.empty()) return {0, 0};
    const IoResult r = t.handle.device->readAt(offset, buffer);
    if (!r.complete(buffer.size()) && ReaderGoneError(r.error)) t.stoppedAnswering = true;
    return r;
}

std::uint64_t driveDataFrom(std::uint8_t drive, std::uint64_t offset, const DriveOpenTold* told) {
    DriveTable& dt = table();
    std::lock_guard lock(dt.mutex);
    TableEntry& t = dt.entries[drive];
    if (!t.handle.device && !openDrive(drive, false, nullptr, told)) return offset;
    return t.handle.device->dataFrom(offset);
}

}  // namespace

// ---------------------------------------------------------------------------

std::int64_t SectorBytePosition(std::int64_t sector, std::int32_t bytesPerSector) {
    // The multiplier is the sector size as a signed 16-bit value.
    std::int64_t position = 0;
    if (__builtin_mul_overflow(sector, static_cast<std::int64_t>(static_cast<std::int16_t>(bytesPerSector)), &position))
        return -1;
    return position;
}

double UnsignedPairValue(std::int32_t low, std::int32_t high) {
    return static_cast<double>(static_cast<std::uint32_t>(high)) * 4294967296.0 +
           static_cast<double>(static_cast<std::uint32_t>(low));
}

std::string DriveName(std::uint8_t drive) { return std::string(1, static_cast<char>('A' + drive - 1)) + ":"; }

bool GetGeometry(std::uint8_t drive, DriveGeometry& geometry) {
    DriveTable& dt = table();
    std::lock_guard lock(dt.mutex);
    std::optional<DriveEntry> entry;
    int error = 0;
    bool opened = false;
    std::unique_ptr<Device> source = openSource(drive, false, entry, error, &opened);
    if (!source && !opened) {
        errno = error;
        return false;  // entry and record untouched
    }
    const bool ok = source != nullptr;  // opened, but the query may have failed
    if (ok) dt.entries[drive].stoppedAnswering = false;
    const std::uint32_t sectorSize = ok ? source->sectorSize() : 512;
    if (ok) {
        const std::uint64_t bytes = source->size();
        std::uint64_t cylinders = bytes / sectorSize;
        // TotalSectors is the signed 64-bit product of the three counts.
        if (cylinders > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            throw RaisedError(errnum::Overflow, "GetGeometry", "Overflow");
        DriveGeometry g;
        if (entry->floppy) {
            g.MediaClass = 1;
            g.Removable = 1;
        } else {
            switch (entry->type) {
                case DriveType::Removable:
                case DriveType::CdRom: g.MediaClass = 2; g.Removable = 1; break;
                case DriveType::Fixed:
                case DriveType::Remote:
                case DriveType::RamDisk: g.MediaClass = 3; g.Removable = 0; break;
                default: g.MediaClass = 0; g.Removable = 0; break;
            }
        }
        g.Cylinders = static_cast<std::int64_t>(cylinders);
        g.TracksPerCylinder = 1;
        g.SectorsPerTrack = 1;
        g.BytesPerSector = static_cast<std::int32_t>(sectorSize);
        g.TotalSectors = g.Cylinders * g.TracksPerCylinder * g.SectorsPerTrack;
        g.Spare = 0;
        geometry = g;
    }
    // Known in both cases, with the caller's record as it now stands.
    TableEntry& t = dt.entries[drive];
    t.geometryKnown = -1;
    t.geometry = geometry;
    return ok;
}

bool ReadSectors(std::uint8_t drive, std::int64_t firstSector, std::int32_t count, std::span<std::uint8_t> buffer) {
    DriveTable& dt = table();
    std::lock_guard lock(dt.mutex);
    TableEntry& t = dt.entries[drive];
    try {
        if (!t.geometryKnown) GetGeometry(drive, t.geometry);
        if (!t.handle.device && !openDrive(drive, false)) return false;
        if (count < 0) return false;
        // A drive whose geometry could not be queried has no sector size: the
        // read cannot be what the caller asked for.
        if (t.geometry.BytesPerSector <= 0) return false;
        if (count == 0) return true;
        std::uint64_t length = static_cast<std::uint64_t>(count) * static_cast<std::uint64_t>(t.geometry.BytesPerSector);
        if (length > buffer.size()) return false;
        std::int64_t position = SectorBytePosition(firstSector, t.geometry.BytesPerSector);
        if (position < 0) return false;  // the seek is refused
        return readThroughHandle(t, static_cast<std::uint64_t>(position), buffer.data(), static_cast<std::size_t>(length));
    } catch (const RaisedError& e) {
        ui().message(e.description() + " - dwStartSector=" + std::to_string(firstSector) +
                         "; BytesPerSector=" + std::to_string(t.geometry.BytesPerSector),
                     kDefaultTitle, Icon::Exclamation);
        return false;
    } catch (const std::exception& e) {
        ui().message(std::string(e.what()) + " - dwStartSector=" + std::to_string(firstSector) +
                         "; BytesPerSector=" + std::to_string(t.geometry.BytesPerSector),
                     kDefaultTitle, Icon::Exclamation);
        return false;
    }
}

bool OpenForWrite(std::uint8_t drive, std::string& errorText) {
    DriveTable& dt = table();
    std::lock_guard lock(dt.mutex);
    TableEntry& t = dt.entries[drive];
    if (!t.geometryKnown) GetGeometry(drive, t.geometry);
    if (t.handle.device) return true;
    if (!openDrive(drive, true)) {
        errorText = dt.lastErrorText;
        return false;
    }
    return true;
}

bool WriteSectors(std::uint8_t drive, std::int32_t& low, std::int32_t& high, std::span<const std::uint8_t> buffer,
                  std::int32_t byteCount, std::string& errorText) {
    DriveTable& dt = table();
    std::lock_guard lock(dt.mutex);
    TableEntry& t = dt.entries[drive];
    if (!t.handle.device) {
        errorText = "SetFilePointer call failed. Error code=" + errorTextOf(EBADF);
        return false;
    }
    std::int64_t position = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(static_cast<std::uint32_t>(high)) << 32) | static_cast<std::uint32_t>(low));
    if (position < 0) {
        errorText = "SetFilePointer call failed. Error code=" + errorTextOf(EINVAL);
        return false;
    }
    // Never read beyond the caller's buffer.
    if (byteCount < 0 || static_cast<std::uint64_t>(byteCount) > buffer.size()) {
        errorText = "Tried to write " + std::to_string(byteCount) + " bytes, but the buffer holds only " +
                    std::to_string(buffer.size());
        return false;
    }
    int err = 0;
    std::size_t written =
        writeThroughHandle(t, static_cast<std::uint64_t>(position), buffer.data(), static_cast<std::size_t>(byteCount), err);
    if (written == static_cast<std::size_t>(byteCount)) return true;
    if (written == 0 && err != 0) {
        errorText = "WriteFile call failed. Error code=" + errorTextOf(err);
        return false;
    }
    errorText = "Tried to write " + std::to_string(byteCount) + " bytes, but only managed to write " +
                std::to_string(written);
    return false;
}

void CloseDrive(std::uint8_t drive) {
    DriveTable& dt = table();
    std::lock_guard lock(dt.mutex);
    Handle& h = dt.entries[drive].handle;
    if (!h.device) return;
    h = Handle{};  // a device opened for writing flushes before it closes
}

IoResult ReadDriveAt(std::uint8_t drive, std::uint64_t offset, std::span<std::uint8_t> buffer) {
    return readDriveAt(drive, offset, buffer, nullptr);
}

IoResult ReadDriveAt(std::uint8_t drive, std::uint64_t offset, std::span<std::uint8_t> buffer,
                     const DriveOpenTold& told) {
    return readDriveAt(drive, offset, buffer, &told);
}

bool ReadBytesAt(std::uint8_t drive, std::uint64_t offset, std::span<std::uint8_t> buffer) {
    const IoResult r = ReadDriveAt(drive, offset, buffer);
    if (r.complete(buffer.size())) return true;
    errno = r.error;  // 0: the end of the drive, a short read
    return false;
}

std::uint64_t DriveDataFrom(std::uint8_t drive, std::uint64_t offset) { return driveDataFrom(drive, offset, nullptr); }

std::uint64_t DriveDataFrom(std::uint8_t drive, std::uint64_t offset, const DriveOpenTold& told) {
    return driveDataFrom(drive, offset, &told);
}

bool WriteBytesAt(std::uint8_t drive, std::uint64_t offset, std::span<const std::uint8_t> buffer, std::string& errorText) {
    DriveTable& dt = table();
    std::lock_guard lock(dt.mutex);
    TableEntry& t = dt.entries[drive];
    if (!t.handle.device) {
        try {
            if (!OpenForWrite(drive, errorText)) return false;
        } catch (const RaisedError&) {
            if (!t.handle.device && !openDrive(drive, true)) {
                errorText = dt.lastErrorText;
                return false;
            }
        }
    }
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        errorText = "SetFilePointer call failed. Error code=" + errorTextOf(EINVAL);
        return false;
    }
    int err = 0;
    std::size_t written = writeThroughHandle(t, offset, buffer.data(), buffer.size(), err);
    if (written == buffer.size()) return true;
    if (written == 0 && err != 0) {
        errorText = "WriteFile call failed. Error code=" + errorTextOf(err);
        return false;
    }
    errorText = "Tried to write " + std::to_string(buffer.size()) + " bytes, but only managed to write " +
                std::to_string(written);
    return false;
}

std::uint64_t DriveSizeBytes(std::uint8_t drive) {
    DriveTable& dt = table();
    std::lock_guard lock(dt.mutex);
    std::optional<DriveEntry> entry;
    int error = 0;
    std::unique_ptr<Device> source = openSource(drive, false, entry, error);
    if (!source) {
        // A source opened exclusively for writing by us still has its size.
        const Handle& h = dt.entries[drive].handle;
        return h.device ? h.device->size() : 0;
    }
    return source->size();
}

namespace {

// "E:" or "E:\" (or "E:/"): a drive name; anything else is a folder path.
std::uint8_t driveOfRootPath(const std::string& rootPath) {
    if (rootPath.size() < 2 || rootPath.size() > 3 || rootPath[1] != ':') return 0;
    return DriveNumberFromName(rootPath);
}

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
    return static_cast<double>(static_cast<std::uint64_t>(sv.f_bavail) * sv.f_frsize);
}

const std::string& LastDeviceErrorText() { return table().lastErrorText; }

void ResetDriveTable() {
    DriveTable& dt = table();
    std::lock_guard lock(dt.mutex);
    for (std::size_t i = 0; i < dt.entries.size(); ++i) {
        CloseDrive(static_cast<std::uint8_t>(i));
        dt.entries[i] = TableEntry{};
    }
    dt.lastErrorText.clear();
}

void InstallDriveDevice(std::uint8_t drive, std::shared_ptr<Device> device) {
    DriveTable& dt = table();
    std::lock_guard lock(dt.mutex);
    dt.installed[drive] = std::move(device);
}

bool DriveGeometryKnown(std::uint8_t drive) {
    std::lock_guard lock(table().mutex);
    return table().entries[drive].geometryKnown != 0;
}

DriveGeometry TableGeometry(std::uint8_t drive) {
    std::lock_guard lock(table().mutex);
    return table().entries[drive].geometry;
}

bool DriveAccessRefused(std::uint8_t drive) {
    const std::optional<DriveEntry> entry = mapEntry(drive);
    if (!entry || entry->sourcePath.empty()) return false;
    std::lock_guard lock(brokerRefusalsMutex());
    const auto it = brokerRefusals().find({entry->sourcePath, false});
    return it != brokerRefusals().end() && std::chrono::steady_clock::now() - it->second.when < kRefusalHolds;
}

bool DriveStoppedAnswering(std::uint8_t drive) {
    std::lock_guard lock(table().mutex);
    return table().entries[drive].stoppedAnswering;
}

bool DriveHasHandle(std::uint8_t drive) {
    std::lock_guard lock(table().mutex);
    return table().entries[drive].handle.device != nullptr;
}

}  // namespace camrescue
