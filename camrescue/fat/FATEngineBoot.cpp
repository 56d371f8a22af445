// Reading the volume's boot sector: the backup one when the first is
// unusable, a damaged sector size mended by where the table starts.

#include "camrescue/fat/FATEngine.h"

#include "camrescue/platform/UserInterface.h"

#include <sigcat/LittleEndianReader.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace camrescue {

namespace {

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

void FATEngine::tellDriveNotOpened(const std::string& text) {
    driveNotOpened_ = true;
    if (listener_) listener_->OnDriveNotOpened(text);
}

void FATEngine::pump() { ui().pumpEvents(); }

bool FATEngine::ReadDeviceBootSector(std::uint8_t bDrive) {
    setDrive(bDrive);
    return ReadBootSector();
}

void FATEngine::publishVolume() const {
    CurrentBootSector() = volume_.boot;
    FirstDataSector() = volume_.firstDataSector;
}

bool FATEngine::ReadBootSector() {
    BootSector& boot = volume_.boot;
    // Nothing of an earlier volume's layout survives a new reading: a boot
    // sector whose geometry cannot be computed leaves the data area at 0.
    volume_.firstDataSector = 0;
    std::vector<std::uint8_t>& sector = reader_.buffer();
    // However the reading ends, what it found is what the classic routines see.
    struct Publish {
        const FATEngine& engine;
        ~Publish() { engine.publishVolume(); }
    } publish{*this};
    std::fill(sector.begin(), sector.end(), 0);
    boot = ParseBootSector(sector);

    if (!reader_.readRetry(0, 3)) {
        // A drive that cannot be opened has no boot sector to fall back
        // from: the defaults would read nothing and call it an empty card.
        if (driveNotOpened_ && !DriveHasHandle(reader_.drive())) return false;
        boot = ParseBootSector(sector);
        setFat16Default(boot);
    } else {
        boot = ParseBootSector(sector);
        if (boot.BytesPerSector != 512 && boot.BytesPerSector != 2048 && boot.SectorsPerFAT16 == 0) {
            // The primary is unusable: take the backup boot sector.
            if (!reader_.readRetry(boot.BackupBootSector, 3))
                setFat32Default(boot);
            else
                boot = ParseBootSector(sector);
        }
    }

    // One damaged byte: a sector size the drive does not have, while the
    // drive's own puts the allocation table where the boot sector says.
    const std::int32_t driveBps = reader_.driveBytesPerSector();
    if (driveBps > 0 && boot.BytesPerSector != driveBps && !tableStartsWithMedia(boot, boot.BytesPerSector) &&
        tableStartsWithMedia(boot, driveBps)) {
        logError("The boot sector's sector size " + std::to_string(boot.BytesPerSector) + " does not fit the volume; " +
                 std::to_string(driveBps) + " does");
        boot.BytesPerSector = static_cast<std::int16_t>(driveBps);
    }

    if (!volume_.computeGeometry()) return false;
    // Scratch buffers hold two sectors of the largest size in play.
    dirReader_.fitCache();
    if (volume_.BytesPerCluster > 32768) {
        logError("BytesPerCluster > 32768");
        return false;
    }
    if (!volume_.locateRoot()) return false;
    table_.ChooseChainMode();
    return true;
}

bool FATEngine::tableStartsWithMedia(const BootSector& boot, std::int32_t bytesPerSector) {
    const std::int32_t driveBps = reader_.driveBytesPerSector();
    if (bytesPerSector <= 0 || driveBps <= 0 || boot.ReservedSectors == 0) return false;
    const std::int64_t at = static_cast<std::int64_t>(boot.ReservedSectors) * bytesPerSector;
    if (at / driveBps > std::numeric_limits<std::int32_t>::max()) return false;
    if (!reader_.readRetry(static_cast<std::int32_t>(at / driveBps), 1)) return false;
    const std::uint8_t first = reader_.buffer()[static_cast<std::size_t>(at % driveBps)];
    return first == boot.MediaDescriptor && first >= 0xF0;
}

}  // namespace camrescue
