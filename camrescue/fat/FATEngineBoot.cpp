// Reading the volume's boot sector: the backup one when the first is
// unusable, a damaged sector size mended by where the table starts.

#include "camrescue/fat/FATEngine.h"

#include "camrescue/fat/BootSectorFit.h"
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
    if (listener_) listener_->OnDriveNotOpened(text);
}

void FATEngine::pump() { ui().pumpEvents(); }

bool FATEngine::ReadDeviceBootSector(std::shared_ptr<Device> card) {
    setCard(card);
    if (!card || !card->open(nullptr)) return false;
    return ReadBootSector();
}

std::uint64_t FATEngine::clusterAreaByte() const {
    if (exfatClusterBytes_) return exfatHeapByte_;
    if (volume_.BytesPerCluster <= 0 || volume_.boot.BytesPerSector <= 0 || volume_.firstDataSector <= 0) return 0;
    return static_cast<std::uint64_t>(volume_.firstDataSector) * static_cast<std::uint64_t>(volume_.boot.BytesPerSector);
}

std::uint64_t FATEngine::clusterBytes() const {
    if (exfatClusterBytes_) return exfatClusterBytes_;
    return clusterAreaByte() ? static_cast<std::uint64_t>(volume_.BytesPerCluster) : 0;
}

FATEngine::BootCopy FATEngine::readBootCopy(std::int64_t sector, std::int64_t cardBytes) {
    BootCopy copy;
    copy.sector = sector;
    if (sector > std::numeric_limits<std::int32_t>::max() || !reader_.readRetry(static_cast<std::int32_t>(sector), 3))
        return copy;
    copy.read = true;
    const std::vector<std::uint8_t>& bytes = reader_.buffer();
    copy.record = ParseBootSector(bytes);
    copy.signature = sigcat::LittleEndianReader(bytes).u16At(510) == 0xAA55;
    copy.misfit = GeometryMisfit(copy.record, cardBytes);
    return copy;
}

int FATEngine::bootCopyScore(const BootCopy& copy, std::int64_t cardBytes) {
    if (!copy.read) return -1;
    int score = copy.misfit.empty() ? 4 : 0;
    const BootSector& b = copy.record;
    const std::int32_t spf = b.SectorsPerFAT16 != 0 ? b.SectorsPerFAT16 : b.SectorsPerFAT32;
    // The second table lies where the first one's size says: the size is right.
    if (b.NumberFATs >= 2 && spf > 0 && b.BytesPerSector > 0 &&
        startsWithMedia((static_cast<std::int64_t>(b.ReservedSectors) + spf) * b.BytesPerSector, b.MediaDescriptor))
        score += 2;
    if (VolumeFitsCard(b, cardBytes)) score += 1;
    return score;
}

std::int64_t FATEngine::cardBytes() {
    const std::uint64_t size = reader_.device().size();
    return size > 0 && size <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? static_cast<std::int64_t>(size)
               : 0;
}

bool FATEngine::chooseBootSector() {
    BootSector& boot = volume_.boot;
    const std::int64_t card = cardBytes();
    const BootCopy main = readBootCopy(0, card);
    // A card that cannot be opened has no boot sector to fall back from:
    // the defaults would read nothing and call it an empty card.
    if (!main.read && !reader_.hasCard()) return false;
    problems_.bootSectorUnreadable = !main.read;
    problems_.bootSectorInvalid = main.read && !main.misfit.empty();
    problems_.bootSectorWhy = main.misfit;
    // FAT32 keeps a copy at the sector its boot sector names (6 as formatted);
    // a FAT12/16 volume has none, so a sound one is not read twice.
    const bool fat32 = !main.read || main.record.SectorsPerFAT16 == 0;
    if (main.read && main.misfit.empty() && !fat32) {
        boot = main.record;
        return true;
    }
    const std::int16_t named = main.read ? main.record.BackupBootSector : 0;
    BootCopy backup = readBootCopy(named >= 1 && named < 32 && main.misfit.empty() ? named : 6, card);
    const bool backupUsable = backup.read && backup.signature && backup.misfit.empty();
    const bool differs = main.read && backup.read && !SameGeometry(main.record, backup.record);
    if (backupUsable && (!main.read || (differs && bootCopyScore(backup, card) > bootCopyScore(main, card)))) {
        boot = backup.record;
        problems_.backupBootSectorUsed = true;
        problems_.backupBootSector = backup.sector;
        // A sector 0 that was read and lost to its backup was not valid,
        // whatever the reason its backup fits better.
        if (main.read && main.misfit.empty()) {
            problems_.bootSectorInvalid = true;
            problems_.bootSectorWhy = "it does not match its backup, whose layout fits the card";
        }
        logInfo("The boot sector's layout does not fit the card; its backup at sector " +
                 std::to_string(backup.sector) + " is used");
        return true;
    }
    if (!main.read) {
        setFat16Default(boot);
        bootGuessed_ = true;
    } else {
        boot = main.record;
        const std::int32_t bps = static_cast<std::uint16_t>(boot.BytesPerSector);
        if (bps != 512 && bps != 2048 && boot.SectorsPerFAT16 == 0 && !backup.read) {
            setFat32Default(boot);
            bootGuessed_ = true;
        }
    }
    return true;
}

bool FATEngine::ReadBootSector() {
    BootSector& boot = volume_.boot;
    // Nothing of an earlier volume's layout survives a new reading: a boot
    // sector whose geometry cannot be computed leaves the data area at 0.
    volume_.firstDataSector = 0;
    problems_ = PassProblems{};
    dataAreaCredible_ = false;
    bootGuessed_ = false;
    bootRefusal_.clear();
    table_.forgetReadProblems();
    dirReader_.forgetReadProblems();
    std::fill(reader_.buffer().begin(), reader_.buffer().end(), 0);
    boot = ParseBootSector(reader_.buffer());
    if (!chooseBootSector()) return false;

    // One damaged byte: a sector size the drive does not have, while the
    // drive's own puts the allocation table where the boot sector says.
    const std::int32_t driveBps = reader_.driveBytesPerSector();
    if (driveBps > 0 && boot.BytesPerSector != driveBps && !tableStartsWithMedia(boot, boot.BytesPerSector) &&
        tableStartsWithMedia(boot, driveBps)) {
        logError("The boot sector's sector size " + std::to_string(boot.BytesPerSector) + " does not fit the volume; " +
                 std::to_string(driveBps) + " does");
        boot.BytesPerSector = static_cast<std::int16_t>(driveBps);
    }
    // Guessed layouts and a boot sector no copy of which fits the card do not
    // say where the data area starts: the Deep Scan then covers the whole card.
    const std::string misfit = GeometryMisfit(boot, cardBytes());
    dataAreaCredible_ = !bootGuessed_ && misfit.empty();
    problems_.noCredibleBootSector = !dataAreaCredible_;

    if (!volume_.computeGeometry()) return refuseBoot("its sizes overflow");
    // Scratch buffers hold two sectors of the largest size in play.
    dirReader_.fitCache();
    if (volume_.BytesPerCluster > 32768) {
        logError("BytesPerCluster > 32768");
        return refuseBoot("its clusters of " + std::to_string(volume_.BytesPerCluster) + " bytes are larger than 32768");
    }
    if (!volume_.locateRoot()) return refuseBoot("its root folder lies outside the volume");
    table_.ChooseChainMode();
    return true;
}

bool FATEngine::refuseBoot(const std::string& why) {
    bootRefusal_ = why;
    return false;
}

bool FATEngine::tableStartsWithMedia(const BootSector& boot, std::int32_t bytesPerSector) {
    if (bytesPerSector <= 0 || boot.ReservedSectors == 0) return false;
    return startsWithMedia(static_cast<std::int64_t>(boot.ReservedSectors) * bytesPerSector, boot.MediaDescriptor);
}

bool FATEngine::startsWithMedia(std::int64_t at, std::uint8_t media) {
    const std::int32_t driveBps = reader_.driveBytesPerSector();
    if (driveBps <= 0 || at < 0) return false;
    if (at / driveBps > std::numeric_limits<std::int32_t>::max()) return false;
    if (!reader_.readRetry(static_cast<std::int32_t>(at / driveBps), 1)) return false;
    const std::uint8_t first = reader_.buffer()[static_cast<std::size_t>(at % driveBps)];
    return first == media && first >= 0xF0;
}

}  // namespace camrescue
