// The volume: reading its boot sector (the backup one when the first is
// unusable, a damaged sector size), its geometry, and the engine's reads of
// the drive.

#include "camrescue/fat/FATEngine.h"

#include "camrescue/device/DriveDevice.h"
#include "camrescue/platform/RaisedError.h"
#include "camrescue/platform/UserInterface.h"

#include <sigcat/LittleEndianReader.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace camrescue {

namespace {

struct ArithmeticError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::int32_t checked32(std::int64_t v) {
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
        throw ArithmeticError("Overflow");
    return static_cast<std::int32_t>(v);
}

std::int32_t divide(std::int64_t a, std::int64_t b) {
    if (b == 0) throw ArithmeticError("Division by zero");
    return checked32(a / b);   // truncates toward zero
}

void setFat16Default(BootSector& b) {
    b.BytesPerSector = 512;
    b.SectorsPerCluster = 4;
    b.ReservedSectors = 1;
    b.NumberFATs = 2;
    b.RootEntries = 512;
    b.TotalSectors16 = 0;
    b.SectorsPerFAT16 = 247;
    b.TotalSectors32 = 262144;
    b.SectorsPerFAT32 = 0;
    b.RootCluster = 0;
    b.BackupBootSector = 0;
}

void setFat32Default(BootSector& b) {
    b.BytesPerSector = 512;
    b.SectorsPerCluster = 4;
    b.ReservedSectors = 32;
    b.NumberFATs = 2;
    b.RootEntries = 0;
    b.TotalSectors16 = 0;
    b.SectorsPerFAT16 = 0;
    b.TotalSectors32 = 1048576;
    b.SectorsPerFAT32 = 962;
    b.RootCluster = 2;
    b.BackupBootSector = 6;
}

}  // namespace

void FATEngine::logInfo(const std::string& text) {
    if (listener_) listener_->LogInfoMessage(text);
}

void FATEngine::logError(const std::string& text) {
    if (listener_) listener_->LogErrorMessage(text);
}

void FATEngine::pump() { ui().pumpEvents(); }

std::int32_t FATEngine::volumeBytesPerSector() const { return boot_.BytesPerSector; }

std::int32_t FATEngine::driveBytesPerSector() const {
    DriveGeometry g = TableGeometry(drive_);
    return g.BytesPerSector;
}

std::size_t FATEngine::sectorBufferSize() const {
    // Two sectors of the largest size in play, and never less than 2048 bytes.
    std::int64_t largest = std::max<std::int64_t>({2048, volumeBytesPerSector(), driveBytesPerSector()});
    return static_cast<std::size_t>(std::min<std::int64_t>(largest, 65536) * 2);
}

bool FATEngine::readDrive(std::int64_t sector, std::int64_t count, std::span<std::uint8_t> out, int* error) {
    const auto fail = [error](int e) {
        if (error) *error = e;
        return false;
    };
    if (!device_ || deviceDrive_ != drive_) {
        device_ = std::make_unique<DriveDevice>(drive_);
        deviceDrive_ = drive_;
    }
    std::int32_t bps = driveBytesPerSector();
    if (bps <= 0) {
        // Not queried yet: the drive says its sector size now.
        DriveGeometry g;
        try {
            GetGeometry(drive_, g);
        } catch (const RaisedError&) {
        }
        bps = driveBytesPerSector();
    }
    if (bps <= 0 || sector < 0 || count < 0) return fail(EINVAL);
    const std::uint64_t length = static_cast<std::uint64_t>(count) * static_cast<std::uint64_t>(bps);
    if (length > out.size()) return fail(EINVAL);
    if (length == 0) return true;
    const IoResult r = device_->readAt(static_cast<std::uint64_t>(sector) * static_cast<std::uint64_t>(bps),
                                       out.first(static_cast<std::size_t>(length)));
    return r.complete(static_cast<std::size_t>(length)) || fail(r.error);
}

bool FATEngine::readSectorsRetry(std::int32_t sector, int tries) {
    if (sectorBuffer_.size() < sectorBufferSize()) sectorBuffer_.assign(sectorBufferSize(), 0);
    for (int i = 0; i < tries; ++i)
        if (readDrive(sector, 1, sectorBuffer_)) return true;
    return false;
}

bool FATEngine::ReadDeviceBootSector(std::uint8_t bDrive) {
    drive_ = bDrive;
    return ReadBootSector();
}

void FATEngine::publishVolume() const {
    CurrentBootSector() = boot_;
    FirstDataSector() = firstDataSector_;
}

bool FATEngine::ReadBootSector() {
    BootSector& boot = boot_;
    // Nothing of an earlier volume's layout survives a new reading: a boot
    // sector whose geometry cannot be computed leaves the data area at 0.
    firstDataSector_ = 0;
    // However the reading ends, what it found is what the classic routines see.
    struct Publish {
        const FATEngine& engine;
        ~Publish() { engine.publishVolume(); }
    } publish{*this};
    std::fill(sectorBuffer_.begin(), sectorBuffer_.end(), 0);
    boot = ParseBootSector(sectorBuffer_);

    if (!readSectorsRetry(0, 3)) {
        boot = ParseBootSector(sectorBuffer_);
        setFat16Default(boot);
    } else {
        boot = ParseBootSector(sectorBuffer_);
        if (boot.BytesPerSector != 512 && boot.BytesPerSector != 2048 && boot.SectorsPerFAT16 == 0) {
            // The primary is unusable: take the backup boot sector.
            if (!readSectorsRetry(boot.BackupBootSector, 3))
                setFat32Default(boot);
            else
                boot = ParseBootSector(sectorBuffer_);
        }
    }

    // One damaged byte: a sector size the drive does not have, while the
    // drive's own puts the allocation table where the boot sector says.
    const std::int32_t driveBps = driveBytesPerSector();
    if (driveBps > 0 && boot.BytesPerSector != driveBps && !tableStartsWithMedia(boot, boot.BytesPerSector) &&
        tableStartsWithMedia(boot, driveBps)) {
        logError("The boot sector's sector size " + std::to_string(boot.BytesPerSector) + " does not fit the volume; " +
                 std::to_string(driveBps) + " does");
        boot.BytesPerSector = static_cast<std::int16_t>(driveBps);
    }

    try {
        if (!computeGeometry()) return false;
        if (BytesPerCluster > 32768) {
            logError("BytesPerCluster > 32768");
            return false;
        }
        if (FATType == Fat32 && (boot.RootCluster > CountOfClusters || boot.RootCluster < 2)) return false;
        if (FATType == Fat32)
            FirstRootDirSector = checked32(static_cast<std::int64_t>(boot.RootCluster - 2LL) * boot.SectorsPerCluster +
                                           firstDataSector_);
        else
            FirstRootDirSector = checked32(static_cast<std::int64_t>(boot.NumberFATs) * SectorsPerFAT +
                                           boot.ReservedSectors);
        RootClusterNumber = FATType == Fat32 ? boot.RootCluster : 0;
    } catch (const ArithmeticError&) {
        return false;
    }
    ChooseChainMode();
    return true;
}

bool FATEngine::tableStartsWithMedia(const BootSector& boot, std::int32_t bytesPerSector) {
    const std::int32_t driveBps = driveBytesPerSector();
    if (bytesPerSector <= 0 || driveBps <= 0 || boot.ReservedSectors == 0) return false;
    const std::int64_t at = static_cast<std::int64_t>(boot.ReservedSectors) * bytesPerSector;
    if (at / driveBps > std::numeric_limits<std::int32_t>::max()) return false;
    if (!readSectorsRetry(static_cast<std::int32_t>(at / driveBps), 1)) return false;
    const std::uint8_t first = sectorBuffer_[static_cast<std::size_t>(at % driveBps)];
    return first == boot.MediaDescriptor && first >= 0xF0;
}

bool FATEngine::computeGeometry() {
    const BootSector& b = boot_;
    try {
        RootDirSectors = divide(static_cast<std::int64_t>(b.RootEntries) * 32 + (b.BytesPerSector - 1LL), b.BytesPerSector);
        SectorsPerFAT = b.SectorsPerFAT16 != 0 ? b.SectorsPerFAT16 : b.SectorsPerFAT32;
        firstDataSector_ =
            checked32(static_cast<std::int64_t>(b.NumberFATs) * SectorsPerFAT + b.ReservedSectors + RootDirSectors);
        VolumeSectors = b.TotalSectors16 != 0 ? b.TotalSectors16 : b.TotalSectors32;
        DataSectors = checked32(static_cast<std::int64_t>(VolumeSectors) - firstDataSector_);
        CountOfClusters = divide(DataSectors, b.SectorsPerCluster);
        FATType = CountOfClusters < 4085 ? Fat12 : CountOfClusters < 65525 ? Fat16 : Fat32;
        BytesPerCluster = checked32(static_cast<std::int64_t>(b.SectorsPerCluster) * b.BytesPerSector);
    } catch (const ArithmeticError&) {
        return false;
    }
    // Scratch buffers hold two sectors of the largest size in play.
    if (sectorBuffer_.size() < sectorBufferSize()) sectorBuffer_.assign(sectorBufferSize(), 0);
    if (fatCache_.size() < sectorBufferSize()) fatCache_.assign(sectorBufferSize(), 0);
    if (dirCache_.size() < sectorBufferSize()) dirCache_.assign(sectorBufferSize(), 0);
    return true;
}

std::int32_t FATEngine::ClusterToSector(std::int32_t cluster) const {
    std::int64_t v = (static_cast<std::int64_t>(cluster) - 2) * boot_.SectorsPerCluster + firstDataSector_;
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) return -1;
    return static_cast<std::int32_t>(v);
}

}  // namespace camrescue
