// The engine's public face: the scan in its order of steps, Stop and Pause,
// the three raised errors, and folder creation.

#include "camrescue/fat/FATEngine.h"

#include "camrescue/carve/formats/Format.h"
#include "camrescue/device/DriveMap.h"
#include "camrescue/exfat/ExFatPass.h"
#include "camrescue/fat/OldFolderSpotter.h"
#include "camrescue/platform/EngineError.h"
#include "camrescue/platform/RaisedError.h"
#include "camrescue/shell/StoreTexts.h"
#include "camrescue/shell/TextStore.h"

#include <algorithm>
#include <cctype>
#include <sys/stat.h>
#include <utility>

namespace camrescue {

// The catalogue's answer whether files of an extension are wanted.
bool IsSearchAllowed(const std::string& strExt);
bool IsSearchTurnedOff(const std::string& strExt);
bool CatalogueHeld();

FATEngine::FATEngine() : FATEngine(nullptr) {}

FATEngine::~FATEngine() = default;

FATEngine::FATEngine(FATEngineListener* listener) : listener_(listener) {
    LoadStandardNames();
}

bool FATEngine::searchAllowed(const std::string& ext) const {
    if (allFiles_) return true;
    std::string name = ext;
    while (!name.empty() && name.back() == ' ') name.pop_back();
    const formats::Format* format = formats::FindFormat(name);
    const std::vector<std::string> names = format ? formats::Extensions(*format) : std::vector<std::string>{name};
    // A caller's rule, asked under every name of the format.
    if (searchAllowed_)
        return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return searchAllowed_(n); });
    // Without the catalogue nothing is looked for (the run says why).
    if (!CatalogueHeld()) return false;
    if (IsSearchAllowed(name)) return true;
    // Every picture, video and sound the format table knows is wanted, also
    // where the catalogue knows it by another of its names (JPG for JPEG and
    // THM) or not at all (HEIC), unless the catalogue turns one of its names off.
    return format && std::none_of(names.begin(), names.end(), [](const std::string& n) { return IsSearchTurnedOff(n); });
}

void FATEngine::scan(std::shared_ptr<Device> card, char letter) {
    setCard(card);
    letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    const std::uint8_t drive = letter >= 'A' && letter <= 'Z' ? static_cast<std::uint8_t>(letter - 'A' + 1) : 0;
    const std::string driveName = drive ? std::string(1, letter) + ":" : std::string("the card");
    if (drive && GetDriveType(driveName + "\\") == static_cast<unsigned>(DriveType::CdRom))
        throw EngineError(Failure::NotOnOpticalDisc, "VudevAzoz", "Not on CDROM");

    // Writing the results onto the card being rescued would overwrite the
    // very data the run is after.
    std::string source;
    if (drive && !destFolder_.empty() && PathLiesOnDrive(destFolder_, drive, &source))
        throw EngineError(Failure::DestinationOnSource, "VudevAzoz",
                          "The destination folder " + destFolder_ + " lies on the drive being rescued (" + driveName +
                              " " + source + "). Choose a destination folder on another disk.");

    TextStore& t = frmPasser();
    // Nothing of a walk of another card waits for a sweep.
    exfat_.reset();
    exfatHeapByte_ = exfatClusterBytes_ = 0;
    oldFoldersPending_ = false;
    problems_ = PassProblems{};
    dataAreaCredible_ = false;
    table_.forgetReadProblems();
    dirReader_.forgetReadProblems();
    logInfo("Started Pre-Scan");
    ForceDirectories(destFolder_ + "/");
    if (stopRequested_) return;
    logInfo("Reading BootSector");
    // A card that cannot be opened has no boot sector to fall back from:
    // the defaults would read nothing and call it an empty card.
    if (std::string why; card && !card->open(&why)) {
        if (!why.empty()) tellDriveNotOpened(why);
        throw EngineError(Failure::BootSectorUnreadable, t.text(storetext::WarningTitle),
                          t.text(storetext::BootSectorUnreadable) + "\r\n\r\n" + t.text(storetext::DeepScanStillFinds));
    }
    if (DriveHoldsExFat(reader_.device())) {
        // An exFAT card: its own pass fills the same records and raises the same events.
        exfat_ = std::make_unique<ExFatPass>(static_cast<PassHost&>(*this));
        exfat_->run();
        return;
    }
    if (!ReadBootSector()) {
        // A sector that was read but is not valid is not called unreadable.
        const std::string what = bootRefusal_.empty() ? t.text(storetext::BootSectorUnreadable)
                                                      : "The boot sector was read, but it does not describe a volume "
                                                        "that can be read: " + bootRefusal_ + ".";
        throw EngineError(Failure::BootSectorUnreadable, t.text(storetext::WarningTitle),
                          what + "\r\n\r\n" + t.text(storetext::DeepScanStillFinds));
    }
    ReadClusterChains();
    if (stopRequested_) return;
    logInfo("Reading FAT Table");
    if (!ReadAllDirectories())
        throw EngineError(Failure::FoldersIncomplete, t.text(storetext::WarningTitle),
                          t.text(storetext::FoldersIncomplete) + "\r\n\r\n" + t.text(storetext::DeepScanStillFinds));
    if (stopRequested_) return;
    logInfo("Saving files found");
    if (!saveThenReadOldFolders())
        throw EngineError(Failure::FoldersIncomplete, t.text(storetext::WarningTitle),
                          t.text(storetext::FoldersIncomplete) + "\r\n\r\n" + t.text(storetext::DeepScanStillFinds));
    if (stopRequested_) return;
    logInfo("Finished Pre-Scan");
}

bool FATEngine::saveThenReadOldFolders() {
    // The files the folder tree lists are saved before the old folders are
    // looked for: that search reads every free cluster, and a reader that
    // goes away during it must not take the listed files with it.
    startSaving();
    const std::size_t listed = files_.size();
    listedFiles_ = listed;
    SaveFoundFiles(0);
    if (oldFoldersLater_) {
        oldFoldersPending_ = !stopRequested_ && !readerGone_;
        if (!oldFoldersPending_) finishSaving();
        return true;
    }
    bool oldFoldersRead = true;
    if (!stopRequested_ && !readerGone_) {
        oldFoldersRead = ReadOldDirectories();
        if (oldFoldersRead) SaveFoundFiles(listed);
    }
    finishSaving();
    return oldFoldersRead;
}

std::unique_ptr<OldFolderSpotter> FATEngine::spotOldFolders(std::uint64_t volumeByte) {
    if (!oldFoldersPending_) return nullptr;
    if (exfat_) return exfat_->spotOldFolders(volumeByte);
    const std::int32_t bps = reader_.driveBytesPerSector();
    const std::int32_t first = volume_.ClusterToSector(2);
    if (bps <= 0 || bps != volume_.boot.BytesPerSector || first < 0 || volume_.BytesPerCluster <= 0) return nullptr;
    OldFolderSpotter::Layout layout;
    layout.volumeByte = volumeByte;
    layout.clusterTwoByte = volumeByte + static_cast<std::uint64_t>(first) * static_cast<std::uint64_t>(bps);
    layout.clusterBytes = static_cast<std::uint32_t>(volume_.BytesPerCluster);
    layout.sectorBytes = static_cast<std::uint32_t>(bps);
    layout.lastCluster = lastOrphanCluster();
    return std::make_unique<OldFolderSpotter>(
        layout, [this](std::int32_t c) { return mayHoldOldFolder(c); },
        [this](std::int32_t c, std::span<const std::uint8_t> sector) { return firstSectorLooksLikeFolder(c, sector); },
        slack_);
}

void FATEngine::readOldFolders(const OldFolderSpotter* spotted, const std::vector<HeldExtent>& alsoHeld, bool cardGone) {
    if (!oldFoldersPending_) return;
    oldFoldersPending_ = false;
    // With the card gone, what cannot be read is not the card's fault to
    // report again: the run says the reader went away, once.
    const PassProblems problemsBefore = problems_;
    heldOnly_ = cardGone;
    // What this run read already comes from the destination: the saved
    // files, the sweep's, and the folder clusters the sweep kept.
    std::vector<HeldExtent> held = held_;
    held.insert(held.end(), alsoHeld.begin(), alsoHeld.end());
    if (spotted) held.insert(held.end(), spotted->kept().begin(), spotted->kept().end());
    // The sweep's whole files, which a file of the old folders may be.
    takeOver_.clear();
    for (const HeldExtent& e : alsoHeld)
        // Each of the sweep's files by its first byte (a photo put back
        // together from pieces too: its first piece starts it).
        if (e.fileOffset == 0 && !e.path.empty()) takeOver_.emplace(e.firstByte, e);
    struct Done {
        FATEngine& e;
        const PassProblems& before;
        ~Done() {
            e.finishSaving();
            e.takeOver_.clear();
            if (e.heldOnly_) e.problems_ = before;
            e.heldOnly_ = false;
        }
    } done{*this, problemsBefore};
    const bool read = exfat_ ? exfat_->readOldFolders(spotted, std::move(held)) : readFatOldFolders(spotted, std::move(held));
    if (!read && !stopRequested_ && !cardGone) {
        TextStore& t = frmPasser();
        throw EngineError(Failure::FoldersIncomplete, t.text(storetext::WarningTitle),
                          t.text(storetext::FoldersIncomplete) + "\r\n\r\n" + t.text(storetext::DeepScanStillFinds));
    }
}

bool FATEngine::readFatOldFolders(const OldFolderSpotter* spotted, std::vector<HeldExtent> held) {
    holdBytes(std::move(held));
    if (stopRequested_ || readerGone_) return false;
    const bool read = ReadOldDirectories(spotted);
    if (read) SaveFoundFiles(listedFiles_);
    return read;
}

void FATEngine::setClusterHeap(std::int64_t firstDataSector, std::uint64_t heapByte, std::uint64_t clusterBytes) {
    volume_.firstDataSector = firstDataSector;
    exfatHeapByte_ = heapByte;
    exfatClusterBytes_ = clusterBytes;
}

void FATEngine::skipOldFolders() {
    if (!oldFoldersPending_) return;
    oldFoldersPending_ = false;
    exfat_.reset();
    finishSaving();
}

PassProblems FATEngine::problems() const {
    PassProblems p = problems_;
    p.tableSectorsFromCopy = table_.sectorsFromCopy();
    p.tableSectorsUnreadable = table_.sectorsUnreadable();
    return p;
}

bool FATEngine::ForceDirectories(const std::string& strDir) {
    std::string path = strDir;
    // Doubled separators ("dest//") name the same folder.
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const auto slash = path.rfind('/');
    const std::string parent = slash == std::string::npos ? std::string() : path.substr(0, slash);
    struct stat st;
    const bool isDir = ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (path.size() >= 3 && !isDir && path != parent) {
        const bool parentOk = ForceDirectories(parent);
        const bool created = ::mkdir(path.c_str(), 0777) == 0;
        return parentOk && created;
    }
    return true;
}

bool FATEngine::ReadClusterChains() {
    try {
        table_.readAll([this] { pump(); });
        return true;
    } catch (const std::exception& e) {
        logError(std::string("Exception in ReadClusterChains : ") + e.what());
        return false;
    }
}

}  // namespace camrescue
