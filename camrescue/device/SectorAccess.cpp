#include "camrescue/device/SectorAccess.h"

#include <sigcat/LittleEndianReader.h>

#include "camrescue/device/DriveMap.h"
#include "camrescue/platform/RaisedError.h"
#include "camrescue/platform/UserInterface.h"
#include "camrescue/shell/TextStore.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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

// One open volume: the file descriptor and what the drive map said about the
// drive when it was opened (its byte range inside the source, fault ranges).
struct Handle {
    int fd = -1;
    bool forWriting = false;
    DriveEntry entry;
    std::uint64_t size = 0;  // bytes of the drive (its range inside the source)
};

struct TableEntry {
    std::int16_t geometryKnown = 0;  // true = -1
    DriveGeometry geometry;
    Handle handle;
};

struct DriveTable {
    std::recursive_mutex mutex;
    std::array<TableEntry, 256> entries;
    std::string lastErrorText;
};

DriveTable& table() {
    static DriveTable t;
    return t;
}

// Size of the whole source and its logical sector size; false when the
// device does not answer (no medium).
bool querySource(int fd, std::uint64_t& size, std::uint32_t& sectorSize) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    if (S_ISBLK(st.st_mode)) {
        std::uint64_t bytes = 0;
        int ss = 0;
        if (::ioctl(fd, BLKGETSIZE64, &bytes) != 0) return false;
        if (::ioctl(fd, BLKSSZGET, &ss) != 0 || ss <= 0) ss = 512;
        if (bytes == 0) {
            errno = ENOMEDIUM;
            return false;
        }
        size = bytes;
        sectorSize = static_cast<std::uint32_t>(ss);
        return true;
    }
    if (S_ISREG(st.st_mode)) {
        size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
        sectorSize = 512;
        return true;
    }
    errno = ENOTBLK;
    return false;
}

// An image file does not say which sector size its medium had. A FAT volume
// does: an image of a card with 2048-byte sectors is read in 2048-byte
// sectors, so sector numbers on it mean what the volume means by them.
std::uint32_t imageSectorSize(int fd, std::uint64_t offset, std::uint32_t sectorSize) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return sectorSize;
    std::uint8_t boot[512];
    if (::pread(fd, boot, sizeof boot, static_cast<off_t>(offset)) != static_cast<ssize_t>(sizeof boot)) return sectorSize;
    sigcat::LittleEndianReader r(boot, sizeof boot);
    const std::uint16_t bps = r.u16At(11);
    const bool fatLike = r.u16At(510) == 0xAA55 && r.u8At(13) != 0 && r.u8At(16) != 0;
    return fatLike && (bps == 1024 || bps == 2048 || bps == 4096) ? bps : sectorSize;
}

// The drive's own byte length inside its source.
std::uint64_t rangeSize(const DriveEntry& e, std::uint64_t sourceBytes) {
    if (e.byteOffset >= sourceBytes) return 0;
    std::uint64_t rest = sourceBytes - e.byteOffset;
    return e.byteLength ? std::min(*e.byteLength, rest) : rest;
}

std::optional<DriveEntry> mapEntry(std::uint8_t drive) {
    if (drive < 1 || drive > 26) return std::nullopt;
    return DriveMap::instance().entry(drive);
}

bool driveGone(const DriveEntry& e) { return DriveMap::instance().gone(e.letter); }

// Opens the drive's source; -1 with errno set on failure.
int openSource(std::uint8_t drive, int flags, std::optional<DriveEntry>& entry) {
    entry = mapEntry(drive);
    if (!entry) {
        errno = ENOENT;
        return -1;
    }
    if (entry->sourcePath.empty()) {
        errno = ENOMEDIUM;
        return -1;
    }
    if (driveGone(*entry)) {
        errno = ENODEV;
        return -1;
    }
    int fd = -1;
    if (flags & O_WRONLY) {
        struct stat st {};
        if (::stat(entry->sourcePath.c_str(), &st) != 0) return -1;
        int extra = S_ISBLK(st.st_mode) ? O_EXCL : 0;
        do fd = ::open(entry->sourcePath.c_str(), O_WRONLY | O_CLOEXEC | extra);
        while (fd < 0 && errno == EINTR);
    } else {
        do fd = ::open(entry->sourcePath.c_str(), O_RDONLY | O_CLOEXEC);
        while (fd < 0 && errno == EINTR);
    }
    return fd;
}

bool overlaps(const std::vector<SectorRange>& ranges, std::uint64_t offset, std::uint64_t length,
              std::uint32_t sectorSize) {
    if (ranges.empty() || length == 0) return false;
    if (sectorSize == 0) sectorSize = 512;
    std::uint64_t first = offset / sectorSize;
    std::uint64_t last = (offset + length - 1) / sectorSize;
    return std::any_of(ranges.begin(), ranges.end(),
                       [&](const SectorRange& r) { return r.first <= last && first <= r.last; });
}

std::uint32_t faultSectorSize(const TableEntry& t) {
    return t.geometry.BytesPerSector > 0 ? static_cast<std::uint32_t>(t.geometry.BytesPerSector) : 512;
}

// Reads length bytes at the drive-relative offset through the table handle.
// False (errno set) on any shortfall.
bool readThroughHandle(TableEntry& t, std::uint64_t offset, std::uint8_t* out, std::size_t length) {
    Handle& h = t.handle;
    if (length == 0) return true;
    if (!DriveMap::instance().countAccess(h.entry.letter)) {
        errno = ENODEV;
        return false;
    }
    if (overlaps(h.entry.badRanges, offset, length, faultSectorSize(t))) {
        errno = EIO;
        return false;
    }
    if (offset >= h.size || length > h.size - offset) {
        errno = 0;  // the end of the drive: a short read
        return false;
    }
    std::size_t done = 0;
    while (done < length) {
        ssize_t r = ::pread(h.fd, out + done, length - done, static_cast<off_t>(h.entry.byteOffset + offset + done));
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (r == 0) {
            errno = 0;
            return false;
        }
        done += static_cast<std::size_t>(r);
    }
    return true;
}

// Writes through the table handle; returns the bytes written and sets err
// (0 when all were written, or a short write at the drive's end).
std::size_t writeThroughHandle(TableEntry& t, std::uint64_t offset, const std::uint8_t* data, std::size_t length,
                               int& err) {
    Handle& h = t.handle;
    err = 0;
    if (length == 0) return 0;
    if (!h.forWriting) {
        err = EACCES;  // a handle opened for reading refuses writes
        return 0;
    }
    if (!DriveMap::instance().countAccess(h.entry.letter)) {
        err = ENODEV;
        return 0;
    }
    if (overlaps(h.entry.badWriteRanges, offset, length, faultSectorSize(t))) {
        err = EIO;
        return 0;
    }
    if (offset >= h.size) {
        err = ENOSPC;
        return 0;
    }
    std::size_t allowed = static_cast<std::size_t>(std::min<std::uint64_t>(length, h.size - offset));
    std::size_t done = 0;
    while (done < allowed) {
        ssize_t w = ::pwrite(h.fd, data + done, allowed - done, static_cast<off_t>(h.entry.byteOffset + offset + done));
        if (w < 0) {
            if (errno == EINTR) continue;
            if (done == 0) err = errno;
            return done;
        }
        if (w == 0) break;
        done += static_cast<std::size_t>(w);
    }
    return done;
}

// OpenDrive of the sector layer: opens the volume for reading or writing into
// the table; on failure sets the last error text and shows it.
bool openDrive(std::uint8_t drive, bool forWriting) {
    DriveTable& dt = table();
    dt.lastErrorText.clear();
    std::optional<DriveEntry> entry;
    int fd = openSource(drive, forWriting ? O_WRONLY : O_RDONLY, entry);
    std::uint64_t sourceBytes = 0;
    std::uint32_t sectorSize = 512;
    if (fd >= 0 && !querySource(fd, sourceBytes, sectorSize)) {
        int e = errno ? errno : EIO;
        ::close(fd);
        fd = -1;
        errno = e;
    }
    if (fd < 0) {
        int e = errno;
        dt.lastErrorText = frmPasser().text(forWriting ? "LANG383" : "LANG384") + " " + std::to_string(e);
        ui().message(dt.lastErrorText, frmPasser().text("LANG379"), Icon::Exclamation);
        return false;
    }
    Handle& h = dt.entries[drive].handle;
    h.fd = fd;
    h.forWriting = forWriting;
    h.entry = *entry;
    h.size = rangeSize(*entry, sourceBytes);
    return true;
}

std::string errorTextOf(int err) { return std::to_string(err); }

}  // namespace

// ---------------------------------------------------------------------------

std::int64_t SectorBytePosition(std::int32_t sector, std::int32_t bytesPerSector) {
    // The multiplier is the sector size as a signed 16-bit value; the product
    // of a 32-bit and a 16-bit signed number always fits in 64 bits.
    return static_cast<std::int64_t>(sector) * static_cast<std::int64_t>(static_cast<std::int16_t>(bytesPerSector));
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
    int fd = openSource(drive, O_RDONLY, entry);
    if (fd < 0) return false;  // entry and record untouched
    std::uint64_t sourceBytes = 0;
    std::uint32_t sectorSize = 512;
    bool ok = querySource(fd, sourceBytes, sectorSize);
    if (ok) sectorSize = imageSectorSize(fd, entry->byteOffset, sectorSize);
    ::close(fd);
    if (ok) {
        std::uint64_t bytes = rangeSize(*entry, sourceBytes);
        std::uint64_t cylinders = bytes / sectorSize;
        // TotalSectors is the signed 32-bit product of the three counts.
        if (cylinders > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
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
        g.Cylinders = static_cast<std::int32_t>(cylinders);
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

bool ReadSectors(std::uint8_t drive, std::int32_t firstSector, std::int16_t count, std::span<std::uint8_t> buffer) {
    DriveTable& dt = table();
    std::lock_guard lock(dt.mutex);
    TableEntry& t = dt.entries[drive];
    try {
        if (!t.geometryKnown) GetGeometry(drive, t.geometry);
        if (t.handle.fd < 0 && !openDrive(drive, false)) return false;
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
    if (t.handle.fd >= 0) return true;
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
    if (t.handle.fd < 0) {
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
    if (h.fd < 0) return;
    if (h.forWriting) ::fdatasync(h.fd);  // what was written reaches the card before the handle goes
    ::close(h.fd);
    h = Handle{};
}

bool ReadBytesAt(std::uint8_t drive, std::uint64_t offset, std::span<std::uint8_t> buffer) {
    DriveTable& dt = table();
    std::lock_guard lock(dt.mutex);
    TableEntry& t = dt.entries[drive];
    try {
        if (!t.geometryKnown) GetGeometry(drive, t.geometry);
    } catch (const RaisedError&) {
        // The byte helpers need no sector count.
    }
    if (t.handle.fd < 0 && !openDrive(drive, false)) return false;
    return readThroughHandle(t, offset, buffer.data(), buffer.size());
}

bool WriteBytesAt(std::uint8_t drive, std::uint64_t offset, std::span<const std::uint8_t> buffer, std::string& errorText) {
    DriveTable& dt = table();
    std::lock_guard lock(dt.mutex);
    TableEntry& t = dt.entries[drive];
    if (t.handle.fd < 0) {
        try {
            if (!OpenForWrite(drive, errorText)) return false;
        } catch (const RaisedError&) {
            if (t.handle.fd < 0 && !openDrive(drive, true)) {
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
    int fd = openSource(drive, O_RDONLY, entry);
    if (fd < 0) {
        // A source opened exclusively for writing by us still has its size.
        const Handle& h = dt.entries[drive].handle;
        return h.fd >= 0 ? h.size : 0;
    }
    std::uint64_t sourceBytes = 0;
    std::uint32_t sectorSize = 512;
    bool ok = querySource(fd, sourceBytes, sectorSize);
    ::close(fd);
    return ok ? rangeSize(*entry, sourceBytes) : 0;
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

bool DriveGeometryKnown(std::uint8_t drive) {
    std::lock_guard lock(table().mutex);
    return table().entries[drive].geometryKnown != 0;
}

DriveGeometry TableGeometry(std::uint8_t drive) {
    std::lock_guard lock(table().mutex);
    return table().entries[drive].geometry;
}

bool DriveHasHandle(std::uint8_t drive) {
    std::lock_guard lock(table().mutex);
    return table().entries[drive].handle.fd >= 0;
}

}  // namespace camrescue
