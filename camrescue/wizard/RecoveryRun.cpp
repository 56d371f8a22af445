#include "camrescue/wizard/RecoveryRun.h"

#include "camrescue/carve/formats/Format.h"
#include "camrescue/reassembly/CutFiles.h"
#include "camrescue/fat/OldFolderSpotter.h"

#include "camrescue/verify/CheckIndex.h"

#include "camrescue/device/ForeignFileSystem.h"
#include "camrescue/output/OutputFile.h"
#include "camrescue/platform/EngineError.h"
#include "camrescue/platform/RaisedError.h"
#include "camrescue/platform/UserInterface.h"
#include "camrescue/shell/Settings.h"
#include "camrescue/shell/StoreTexts.h"
#include "camrescue/shell/TextStore.h"
#include "camrescue/deepscan/DeepScanMessages.h"
#include "camrescue/wizard/Destination.h"
#include "camrescue/wizard/EarlierResults.h"
#include "camrescue/wizard/filedet.h"

#include <algorithm>
#include <cmath>
#include <sys/stat.h>

namespace camrescue {

namespace {

// These are appended straight to baseFolder_, which Start makes end in a slash. They end in one
// themselves, so code that needs the folder entry itself takes the last character off first.
constexpr const char* kRecoveredFolder = "My Recovered Device/";
constexpr const char* kTurboFolder = "My Recovered Device/Vudev Azoz/";
constexpr const char* kDeepFolder = "My Recovered Device/Deep Scan/";

}  // namespace

RecoveryRun::RecoveryRun(RecoveryView& view, const RecoveryWizardTexts& texts) : view_(view), texts_(texts) {
    const auto setting = [](const char* name) {
        const std::string v = ReadRegistryString(kSettingsKey, name);
        return v == "1" || v == "yes" || v == "true";
    };
    keepDuplicates = setting("KeepDuplicates");
    keepOverwritten = setting("KeepOverwritten");
    keepFolders = setting("KeepFolders");
    allFiles = setting("AllFiles");
    noOutputLimit = setting("NoOutputLimit");
    loadFileTypes = [] { LoadFileTypes(); };
    catalogue = [] { return FileTypesCatalogue(); };
}

void RecoveryRun::errorBox(long number, const std::string& description) {
    ui().message(texts_.line(RecoveryLine::Error) + " " + std::to_string(number) + ". " + description, texts_.line(RecoveryLine::BoxTitle), Icon::Critical);
}

void RecoveryRun::LogInfoMessage(const std::string& strText) {
    if (onLogInfo) onLogInfo(strText);
}

void RecoveryRun::LogErrorMessage(const std::string& strText) {
    // A drive that stopped answering is said once, with the files it kept
    // from being saved (OnNotSavedReaderGone).
    if (driveNumber_ != 0 && cardStoppedAnswering(static_cast<char>('A' + driveNumber_ - 1))) return;
    ui().message(strText, "camrescue", Icon::Exclamation);
}

void RecoveryRun::OnFATFilesFound(std::int32_t FilesFound) {
    // Told again when the old folders add files: the count goes on.
    view_.setFileCount(FilesFound);
    turboCount_ = FilesFound;
}

void RecoveryRun::OnNotSavedReaderGone(const std::string& name) {
    heldErrors_.push_back(desktopTexts().format(DesktopLine::NotSavedReaderGone, {name}));
}

void RecoveryRun::OnListing(const std::string& folder, std::int32_t filesListed) {
    // The count grows from the first folder on; the current line names the folder.
    view_.setFileCount(filesListed);
    view_.setCurrent(folder.empty() ? "/" : folder);
}

void RecoveryRun::OnFoundFATFile(const std::string&, const std::string& FileName) {
    ++filesBegun_;
    if (turboCount_ > 0)
        view_.setCurrent(desktopTexts().format(DesktopLine::SavingFileOf, {FileName, std::to_string(filesBegun_),
                                                                           std::to_string(turboCount_)}));
    else
        view_.setCurrent(FileName);
}

void RecoveryRun::OnSavedFile(const SavedFile& file) { fileSaved(file); }

// One raised number can stand for several texts; each gets its own box.
void RecoveryRun::OnWriteRaised(long raised) {
    for (const std::string& text : FileWriteRaisedTexts(raised)) ui().message(text, "camrescue", Icon::None);
}

void RecoveryRun::OnDriveNotOpened(const std::string& text) {
    // A refusal of the device service is said once (perhaps by the page already).
    if (!FailureToSay(driveNumber_)) return;
    ShowDriveNotOpened(text);
}

void RecoveryRun::fileSaved(const SavedFile& file) {
    if (const auto put = reassembled_.find(file.takenFrom); !file.takenFrom.empty() && put != reassembled_.end()) {
        // A photo put back together, moved under the name an old folder gives it.
        SavedFile named = file;
        named.status = SavedFileStatus::Reassembled;
        named.pieces = put->second;
        reassembled_.erase(put);
        if (onFileSaved) onFileSaved(named);
    } else if (onFileSaved) {
        onFileSaved(file);
    }
    if (!file.takenFrom.empty()) {
        // A Deep Scan file moved under its name: its check goes with it.
        ++takenOver_;
        if (checks_) checks_->moved(file.takenFrom, file.path);
        return;
    }
    if (checks_) checks_->add(file.path, file.unreadableSectors);
}

void RecoveryRun::finishChecks(RecoveryOutcome& outcome) {
    if (!checks_ || checks_->added() == 0) return;
    view_.progressVisible = true;
    view_.changed("ProgressBar");
    view_.setStatus(desktopTexts().line(DesktopLine::CheckingSavedFiles));
    verify::FinishedChecks finished = verify::FinishChecks(
        *checks_,
        [this](std::size_t done, std::size_t total) {
            view_.setCurrent(desktopTexts().format(DesktopLine::FilesChecked, {std::to_string(done), std::to_string(total)}));
            view_.setProgress(total ? static_cast<int>(done * 100 / total) : 100);
        },
        [this, &outcome] {
            ui().pumpEvents();
            outcome.checksStopped = stopped_ || stopFlag_;
            return !outcome.checksStopped;
        });
    outcome.checks = std::move(finished.files);
    if (!finished.indexProblem.empty())
        ui().message("The check index could not be written: " + finished.indexProblem, "camrescue", Icon::Exclamation);
    view_.progressVisible = false;
    view_.changed("ProgressBar");
}

void RecoveryRun::OnProgress(std::int32_t CurrentFile) {
    if (turboCount_ <= 0) return;
    // Speed and time left go by the bytes the saving told just before, where it did.
    if (savingBytesTotal_ == 0)
        view_.setProgressUnits(static_cast<std::uint64_t>(std::max(CurrentFile, 0)), static_cast<std::uint64_t>(turboCount_), 0);
    view_.setProgress(static_cast<int>(std::nearbyint(100.0 / static_cast<double>(turboCount_) * CurrentFile)));
}

void RecoveryRun::OnSavingBytes(std::uint64_t done, std::uint64_t total) {
    // Speed and time left in bytes, whatever the files' sizes.
    savingBytesTotal_ = total;
    if (total > 0) view_.setProgressUnits(done, total, 1);
}

// Ends whichever part is running. In the file system pass stopped_ is set before the engine is
// told, because Start reads it to tell a stop from a failure. At other times stopFlag_ is set, the
// flag handed to the DeepScan. engine_ is null outside the engine's life and is tested for that.
void RecoveryRun::Stop() {
    view_.xpbutStopEnabled = false;
    view_.changed("xpbutStop");
    if (turboRunning_) {
        stopped_ = true;
        view_.setStatus(texts_.line(RecoveryLine::Stopping));
        if (engine_) engine_->StopScan();
    } else {
        stopFlag_ = true;
    }
}

void RecoveryRun::offerToRemovePreviousResults() {
    const auto isLink = [](std::string path) {
        path.pop_back();
        struct stat st;
        return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    };
    // Through a linked My Recovered Device or Vudev Azoz nothing can be
    // deleted: the person is told instead of asked.
    if (isLink(baseFolder_ + kRecoveredFolder) || isLink(baseFolder_ + kTurboFolder)) {
        ui().message(LinkedFoldersText(LinkedResultFolders(baseFolder_)), texts_.line(RecoveryLine::RecoverFilesTitle), Icon::Exclamation);
        return;
    }
    std::string folder = baseFolder_ + kRecoveredFolder;
    folder.pop_back();
    if (ui().ask(texts_.line(RecoveryLine::DeleteEarlierResults) + "\r\n\r\n" + folder, texts_.line(RecoveryLine::RecoverFilesTitle), Buttons::YesNo, Icon::Question, Answer::No) !=
        Answer::Yes)
        return;
    // Set aside, not deleted: they go only once this run has completed.
    earlier_ = std::make_unique<EarlierResults>();
    earlier_->setAside(baseFolder_, true, true, SourceOfDrive(driveNumber_));
    if (const std::string text = EarlierResultsSetAsideText(*earlier_, desktopTexts()); !text.empty())
        ui().message(text, texts_.line(RecoveryLine::RecoverFilesTitle), Icon::Exclamation);
}

void RecoveryRun::settleEarlierResults(bool completed) {
    if (!earlier_) return;
    if (completed) {
        earlier_->drop();
        if (const std::string text = EarlierResultsNotDeletedText(*earlier_, desktopTexts()); !text.empty())
            ui().message(text, texts_.line(RecoveryLine::RecoverFilesTitle), Icon::Exclamation);
    } else {
        const EarlierResults::PutBack back = earlier_->putBack();
        if (const std::string text = EarlierResultsPutBackText(*earlier_, back, desktopTexts()); !text.empty())
            ui().message(text, texts_.line(RecoveryLine::RecoverFilesTitle), Icon::Exclamation);
    }
    earlier_.reset();
}

std::shared_ptr<DriveDevice> RecoveryRun::card(char letter) {
    std::shared_ptr<DriveDevice>& device = cards_[letter];
    if (!device) device = std::make_shared<DriveDevice>(static_cast<std::uint8_t>(letter - 'A' + 1));
    return device;
}

bool RecoveryRun::cardStoppedAnswering(char letter) const {
    const auto it = cards_.find(letter);
    return it != cards_.end() && it->second->stoppedAnswering();
}

bool RecoveryRun::endIfReaderGone(const SelectedDrive& drive, RecoveryOutcome& outcome) {
    if (!cardStoppedAnswering(drive.letter) && !(wholeDisk && cardStoppedAnswering(wholeDisk->letter))) return false;
    outcome.readerGone = true;
    const DesktopTexts& more = desktopTexts();
    std::string text = more.line(DesktopLine::ReaderGone);
    for (const std::string& e : heldErrors_) text += "\r\n\r\n" + e;
    heldErrors_.clear();
    ui().message(text, more.line(DesktopLine::ReaderGoneTitle), Icon::Exclamation);
    return true;
}

std::optional<DeepScanPosition> RecoveryRun::offerToContinue(const SelectedDrive& drive) {
    char scanned = drive.letter;
    DriveGeometry geometry = drive.geometry;
    if (wholeDisk && wholeDisk->geometry.BytesPerSector > 0) {
        scanned = wholeDisk->letter;
        geometry = wholeDisk->geometry;
    }
    return OfferDeepScanResume(baseFolder_ + kDeepFolder, *card(scanned), geometry.BytesPerSector, geometry.TotalSectors,
                               catalogue ? catalogue() : nullptr);
}

std::uint64_t RecoveryRun::volumeOnScannedDrive() const {
    return wholeDisk && wholeDisk->geometry.BytesPerSector > 0 ? wholeDisk->volumeByteOffset : 0;
}

void RecoveryRun::runDeepScan(const SelectedDrive& drive, RecoveryOutcome& outcome,
                              const std::optional<DeepScanPosition>& resumeFrom, OldFolderSpotter* spotter,
                              std::vector<HeldExtent>* swept) {
    DeepScanSettings s;
    s.drive = static_cast<std::uint8_t>(drive.letter - 'A' + 1);
    s.device = card(drive.letter);
    s.bytesPerSector = drive.geometry.BytesPerSector;
    s.totalSectors = drive.geometry.TotalSectors;
    s.firstSector = dataAreaStart_;  // this run's reading (0 when it found none)
    if (!resumeFrom && wholeCardReason_ != WholeCardReason::None && !wholeDisk) {
        outcome.deepScanWholeCardReason = wholeCardReason_;
        outcome.deepScanWholeCard = WholeCardReasonWords(wholeCardReason_);
        if (onLogInfo) onLogInfo("The Deep Scan covers the whole card from sector 0: " + outcome.deepScanWholeCard);
    }
    s.sectorsAtOnce = drive.sectorsAtOnce;
    s.retryCount = drive.retryCount;
    s.deepScanFolder = baseFolder_ + kDeepFolder;
    if (!keepDuplicates) s.alreadySaved = alreadySaved_;
    // What the file system pass read and saved is read from its files.
    const std::uint64_t volumeAt = volumeOnScannedDrive();
    s.held = held_;
    for (HeldExtent& e : s.held) e.firstByte += volumeAt;
    s.slack = slack_;
    if (wholeDisk && wholeDisk->geometry.BytesPerSector > 0) {
        // From the disk's first sector; what the file system pass saved is
        // found at its place on the disk.
        const std::int64_t volumeBps = s.bytesPerSector;
        s.drive = static_cast<std::uint8_t>(wholeDisk->letter - 'A' + 1);
        s.device = card(wholeDisk->letter);
        s.bytesPerSector = wholeDisk->geometry.BytesPerSector;
        s.totalSectors = wholeDisk->geometry.TotalSectors;
        s.firstSector = 0;
        std::vector<SavedExtent> onDisk;
        for (SavedExtent e : s.alreadySaved) {
            const std::int64_t at = e.firstSector * volumeBps + static_cast<std::int64_t>(wholeDisk->volumeByteOffset);
            if (at % s.bytesPerSector != 0) continue;
            e.firstSector = at / s.bytesPerSector;
            onDisk.push_back(e);
        }
        s.alreadySaved = std::move(onDisk);
    }
    const std::uint64_t sectorBytes = static_cast<std::uint64_t>(std::max(s.bytesPerSector, 0));
    s.onFileSaved = [this, swept, volumeAt, sectorBytes](const SavedFile& f) {
        fileSaved(f);
        // Its bytes are the drive's from its first sector on, where none was unreadable.
        const std::uint64_t at = static_cast<std::uint64_t>(f.startSector) * sectorBytes;
        if (swept && f.unreadableSectors == 0 && f.size > 0 && at >= volumeAt) {
            swept->push_back({at - volumeAt, static_cast<std::uint64_t>(f.size), f.path, 0,
                              static_cast<std::uint64_t>(f.size)});
            // A photo or movie cut where another file begins: perhaps in pieces.
            if (f.status == SavedFileStatus::Cut && reassembly::MayBeInPieces(f.path)) cutFiles_.push_back(swept->back());
        }
    };
    sweptChunks_.clear();
    const bool keepChunks = keepSweptChunks_ && slack_ && !resumeFrom;
    if (spotter || keepChunks)
        s.onChunk = [this, spotter, keepChunks, volumeAt](std::uint64_t at, std::span<const std::uint8_t> bytes,
                                                          std::span<const std::uint8_t> unreadable) {
            if (spotter) spotter->see(at, bytes, unreadable);
            if (keepChunks && at >= volumeAt) KeepSweptChunk(*slack_, at - volumeAt, bytes, unreadable, sweptChunks_);
        };
    s.resumeFrom = resumeFrom;
    s.tellFinished = !resultOnPage;
    outcome.deepScanFrom = resumeFrom ? resumeFrom->nextSector : s.firstSector;
    DeepScan scan(s, catalogue ? catalogue() : nullptr, texts_, view_, stopFlag_, fileCounter_);
    std::int32_t found = 0;
    outcome.deepScan = scan.RunDeepScan(found);
    outcome.deepScanRan = true;
    outcome.readerGone = outcome.deepScan.readerGone;
    outcome.damagedFiles.insert(outcome.damagedFiles.end(), outcome.deepScan.damagedFiles.begin(),
                                outcome.deepScan.damagedFiles.end());
    outcome.deepCount = outcome.deepScan.found;
}

void RecoveryRun::readOldFolders(FATEngine& engine, const SelectedDrive& drive, RecoveryOutcome& outcome,
                                 const OldFolderSpotter* spotter, const std::vector<HeldExtent>& swept) {
    if (!engine.oldFoldersPending()) return;
    // A run stopped in its file system pass ends there. A Deep Scan that was
    // stopped has looked at the clusters it went over; the old folders in
    // the rest are read. A reader gone during the Deep Scan is not asked
    // again: what the sweep read before still gives the old folders, and the
    // files it cut out that they name take their names.
    if (stopped_) {
        engine.skipOldFolders();
        return;
    }
    const bool cardGone = outcome.readerGone;
    const std::size_t damagedBefore = engine.damagedFiles().size();
    const std::int64_t savedBefore = engine.savedCount();
    EngineInUse inUse(*this, engine);
    turboRunning_ = true;
    view_.setStatus(texts_.line(RecoveryLine::Scanning));
    try {
        engine.readOldFolders(spotter, swept, cardGone);
    } catch (const EngineError& e) {
        if (!stopped_) ui().message(classicError(e).description(), "camrescue", Icon::None);
    } catch (const RaisedError& e) {
        // A numbered error of a component the pass called (the catalogue, the writer).
        if (!stopped_) ui().message(e.description(), "camrescue", Icon::None);
    }
    inUse.release();
    turboRunning_ = false;
    outcome.damagedFiles.insert(outcome.damagedFiles.end(), engine.damagedFiles().begin() + static_cast<std::ptrdiff_t>(damagedBefore),
                                engine.damagedFiles().end());
    outcome.fileSystemProblems = engine.problems();
    turboCount_ = engine.savedCount();
    if (stopped_) outcome.turboStopped = true;
    // The Deep Scan's files the old folders named were moved under their names.
    outcome.deepCount -= takenOver_;
    outcome.deepScan.found -= takenOver_;
    outcome.movedUnderNames = takenOver_;
    if (engine.savedCount() != savedBefore) view_.setFileCount(turboCount_ + outcome.deepCount);
    // The old folders gave files: the file system pass did find some.
    if (outcome.deepScanWholeCardReason == WholeCardReason::NoFilesFound && engine.savedCount() > 0) {
        outcome.deepScanWholeCardReason = WholeCardReason::None;
        outcome.deepScanWholeCard.clear();
    }
    if (!cardGone) endIfReaderGone(drive, outcome);   // a reader gone during the Deep Scan was said then
}

void RecoveryRun::chooseDeepScanStart(const FATEngine& engine, const SelectedDrive& drive) {
    dataAreaStart_ = engine.firstDataSector();
    wholeCardReason_ = WholeCardReason::None;
    if (!engine.dataAreaCredible())
        wholeCardReason_ = WholeCardReason::NoCredibleBootSector;
    else if (drive.geometry.TotalSectors > 0 && dataAreaStart_ >= drive.geometry.TotalSectors)
        wholeCardReason_ = WholeCardReason::DataAreaPastEnd;
    else if (engine.savedCount() == 0 && !stopped_)
        wholeCardReason_ = WholeCardReason::NoFilesFound;
    if (wholeCardReason_ != WholeCardReason::None) dataAreaStart_ = 0;
}

void RecoveryRun::tellPassProblems(const RecoveryOutcome& outcome) {
    if (!askFinalQuestion || resultOnPage) return;
    std::vector<std::string> lines = PassProblemBoxLines(outcome.fileSystemProblems, desktopTexts());
    lines.push_back(WholeCardBoxLine(outcome.deepScanWholeCardReason, desktopTexts()));
    std::string text;
    for (const std::string& line : lines)
        if (!line.empty()) text += (text.empty() ? "" : "\r\n") + line;
    if (!text.empty()) ui().message(text, texts_.line(RecoveryLine::RecoveryFinishedTitle), Icon::Exclamation);
}

void RecoveryRun::resetForRun(const SelectedDrive& drive) {
    stopped_ = false;
    // Nothing an earlier run of this page read may stand in for this card's
    // bytes; a Deep Scan alone after a run on the same drive keeps what that
    // run saved, so that it is not saved twice.
    const std::uint8_t number = drive.letter ? static_cast<std::uint8_t>(drive.letter - 'A' + 1) : 0;
    if (!deepScanAlone || number != driveNumber_) {
        dataAreaStart_ = 0;
        alreadySaved_.clear();
        held_.clear();
        slack_.reset();
    }
    takenOver_ = 0;
    cutFiles_.clear();
    reassembled_.clear();
    savingBytesTotal_ = 0;
    driveNumber_ = drive.letter ? static_cast<std::uint8_t>(drive.letter - 'A' + 1) : 0;
    heldErrors_.clear();
    checks_ = checkSavedFiles ? std::make_unique<verify::CheckQueue>() : nullptr;
    view_.driveListVisible = false;
    view_.xpbutStartEnabled = false;
    view_.xpbutBackEnabled = false;
    view_.xpbutStopEnabled = true;
    view_.statisticsVisible = true;
    view_.changed("buttons");
    view_.setFileFound("");
    view_.setCurrent("");
    view_.setStatus(texts_.line(RecoveryLine::Starting));
    turboCount_ = 0;
    filesBegun_ = 0;
    keepSweptChunks_ = false;
}

bool RecoveryRun::acceptDriveAndDestination(const SelectedDrive& drive, RecoveryOutcome& outcome, DestinationLock& lock) {
    bool run = true;
    if (drive.mediaType == "CD-ROM") {
        ui().message("You have selected a CD-ROM drive. It is not possible to recover data from CD.", "CD-ROM Drive Selected",
                     Icon::Critical);
        run = false;
    } else if (drive.geometry.TotalSectors == 0) {
        run = false;
    }
    // The destination: a folder the results can be written into, not on the
    // card, and no other run writing there; checked before either pass.
    if (run) {
        try {
            baseFolder_ = baseFolderOverride ? *baseFolderOverride : DestinationBaseFolder(true);
        } catch (const RaisedError& e) {
            baseFolder_.clear();
            outcome.refusal = e.description();
        }
        if (!baseFolder_.empty() && baseFolder_.back() != '/') baseFolder_ += '/';
        outcome.baseFolder = baseFolder_;
        if (!destinationHeld && outcome.refusal.empty()) {
            outcome.refusal = DestinationProblem(baseFolder_, static_cast<std::uint8_t>(drive.letter - 'A' + 1));
            if (outcome.refusal.empty()) outcome.refusal = lock.acquire(baseFolder_);
        }
        if (!outcome.refusal.empty()) {
            ui().message(outcome.refusal, texts_.line(RecoveryLine::BoxTitle), Icon::Critical);
            run = false;
        }
    }
    return run;
}

std::int64_t RecoveryRun::scanPhase(const SelectedDrive& drive, RecoveryOutcome& outcome) {
    std::int64_t deepCount = 0;
    // 3. The catalogue.
    try {
        if (loadFileTypes) loadFileTypes();
    } catch (const RaisedError& e) {
        outcome.catalogueFailed = true;
        errorBox(e.number(), e.description());
    }
    view_.progressVisible = true;
    view_.changed("ProgressBar");

    // A Deep Scan of this drive that stopped before its end, into this
    // folder, continues where it stopped (the file system pass's files
    // are there already); or a new recovery starts.
    std::optional<DeepScanPosition> resumeFrom;
    if (!outcome.catalogueFailed && !deepScanAlone) resumeFrom = offerToContinue(drive);
    if (deepScanAlone && !outcome.catalogueFailed) {
        turboRunning_ = false;
        view_.EditDestPath = baseFolder_;
        runDeepScan(drive, outcome);
        deepCount = outcome.deepCount;
        view_.setProgress(0);
    } else if (resumeFrom) {
        turboRunning_ = false;
        dataAreaStart_ = 0;
        view_.EditDestPath = baseFolder_;
        view_.Label5 = texts_.line(RecoveryLine::OpenResultFolder);
        view_.Label5Visible = true;
        view_.changed("Label5");
        outcome.deepScanResumed = true;
        runDeepScan(drive, outcome, resumeFrom);
        deepCount = outcome.deepCount;
        view_.setProgress(0);
    } else {
        deepCount = newRecovery(drive, outcome);
    }
    return deepCount;
}

std::int64_t RecoveryRun::newRecovery(const SelectedDrive& drive, RecoveryOutcome& outcome) {
    std::int64_t deepCount = 0;
    turboRunning_ = true;
    // Nothing of an earlier card's layout may reach this run's Deep Scan.
    dataAreaStart_ = 0;
    wholeCardReason_ = WholeCardReason::None;
    // The file system pass, kept until its old folders are read.
    std::unique_ptr<FATEngine> pass;
    try {
        view_.EditDestPath = baseFolder_;
        const std::string turboFolder = baseFolder_ + kTurboFolder;
        struct stat st;
        if (::stat(turboFolder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) offerToRemovePreviousResults();
        view_.Label5 = texts_.line(RecoveryLine::OpenResultFolder);
        view_.Label5Visible = true;
        view_.changed("Label5");
        view_.setStatus(texts_.line(RecoveryLine::Scanning));

        // A card with another file system: say what it holds, and offer
        // the Deep Scan, which needs no file system.
        if (const std::optional<std::string> other =
                ForeignFileSystemOn(*card(drive.letter))) {
            outcome.foreignFileSystem = *other;
            throw RaisedError(0, "RecoveryRun",
                              "This card holds an " + *other +
                                  " file system. The Vudev Azoz reads FAT12, FAT16, FAT32 and exFAT only; the Deep Scan "
                                  "searches the card's raw sectors for photos, video and audio.");
        }

        runFileSystemPass(drive, outcome, turboFolder, pass);
        deepCount = afterFileSystemPass(drive, outcome, *pass);
        if (pass) pass->skipOldFolders();
        view_.setProgress(0);
        turboRunning_ = false;
    } catch (const RaisedError& e) {
        if (pass) pass->skipOldFolders();
        outcome.turboFailed = true;
        view_.setProgress(0);
        turboRunning_ = false;
        // A drive that stopped answering is said once: the pass's own
        // error is the same fact, and there is nothing left to scan.
        if (!endIfReaderGone(drive, outcome)) {
            ui().message(e.description(), "camrescue", Icon::None);
            const std::string question =
                texts_.line(RecoveryLine::TurboFailed) + "\r\n\r\n" + texts_.line(RecoveryLine::DeepScanAfterFailure);
            if (deepScanAfterPass ? *deepScanAfterPass
                                  : ui().ask(question, texts_.line(RecoveryLine::TurboFailedTitle), Buttons::YesNo,
                                             Icon::Question) == Answer::Yes) {
                runDeepScan(drive, outcome);
                deepCount = outcome.deepCount;
            }
        }
    }
    return deepCount;
}

void RecoveryRun::runFileSystemPass(const SelectedDrive& drive, RecoveryOutcome& outcome, const std::string& turboFolder,
                                    std::unique_ptr<FATEngine>& pass) {
    pass = std::make_unique<FATEngine>(static_cast<FATEngineListener*>(this));
    FATEngine& engine = *pass;
    EngineInUse inUse(*this, engine);
    // Its search for old folders goes along the Deep Scan's sweep.
    engine.SetOldFoldersLater(true);
    if (const std::string lists = StandardNameListsText(engine.standardNameLists()); !lists.empty())
        ui().message(lists, frmPasser().text(storetext::WarningTitle), Icon::Exclamation);
    engine.SetDestFolder(turboFolder);
    engine.SetSectorsAtOnce(static_cast<std::int16_t>(std::clamp(drive.sectorsAtOnce, 0, 32767)));
    engine.SetKeepOverwritten(keepOverwritten);
    engine.SetAllFiles(allFiles);
    engine.SetKeepFolders(keepFolders);
    engine.SetOutputLimited(!noOutputLimit);
    // What the pass found and wrote, also when it stopped or failed:
    // the count is what was written whole, not what the folders listed.
    const auto keepWhatThePassDid = [&] {
        chooseDeepScanStart(engine, drive);
        alreadySaved_ = engine.savedExtents();
        held_ = engine.heldBytes();
        slack_ = engine.slackSpool();
        outcome.damagedFiles = engine.damagedFiles();
        outcome.fileSystemProblems = engine.problems();
        turboCount_ = engine.savedCount();
        view_.setFileCount(turboCount_);
    };
    // A walk ended by Stop reports itself as an error; the
    // user stopped it, so it is handled as a stop.
    try {
        engine.scan(card(drive.letter), drive.letter);
        keepWhatThePassDid();
    } catch (const EngineError& e) {
        keepWhatThePassDid();
        if (!stopped_) throw classicError(e);
    } catch (const RaisedError&) {
        // A numbered error of a component the pass called (the catalogue).
        keepWhatThePassDid();
        if (!stopped_) throw;
    }
}

std::int64_t RecoveryRun::afterFileSystemPass(const SelectedDrive& drive, RecoveryOutcome& outcome, FATEngine& pass) {
    std::int64_t deepCount = 0;
    if (endIfReaderGone(drive, outcome)) {
        view_.setStatus(desktopTexts().line(DesktopLine::ResultReaderGone));
    } else if (stopped_) {
        outcome.turboStopped = true;
        view_.setStatus(texts_.line(RecoveryLine::TurboStopped));
        if (!resultOnPage)
            ui().message(texts_.line(RecoveryLine::ScanStopped), texts_.line(RecoveryLine::RecoverFilesTitle), Icon::Information);
    } else {
        turboRunning_ = false;
        view_.setStatus(texts_.line(RecoveryLine::TurboFinished));
        std::string question = texts_.line(RecoveryLine::TurboFound) + " " + view_.lblFileFound + " " + texts_.line(RecoveryLine::FilesWord);
        if (pass.oldFoldersPending()) question += " " + desktopTexts().line(DesktopLine::OldFoldersNext);
        question += "\r\n\r\n" + texts_.line(RecoveryLine::DeepScanOffer);
        std::unique_ptr<OldFolderSpotter> spotter;
        std::vector<HeldExtent> swept;
        const bool deepScan =
            deepScanAfterPass ? *deepScanAfterPass
                              : ui().ask(question, texts_.line(RecoveryLine::TurboFinishedTitle), Buttons::YesNo,
                                         Icon::Question) == Answer::Yes;
        if (deepScan) {
            spotter = pass.spotOldFolders(volumeOnScannedDrive());
            // A card formatted since: its photos may lie in pieces, which are
            // looked for among the clusters the sweep reads.
            keepSweptChunks_ = pass.oldFoldersPending() && !wholeDisk;
            runDeepScan(drive, outcome, std::nullopt, spotter.get(), &swept);
            reassembleCutFiles(pass, drive, outcome, spotter.get(), swept);
            deepCount = outcome.deepCount;
        } else if (pass.oldFoldersPending()) {
            spotter = sweepForOldFolders(pass, drive);
        }
        readOldFolders(pass, drive, outcome, spotter.get(), swept);
        deepCount = outcome.deepCount;
    }
    return deepCount;
}

void RecoveryRun::endRun(RecoveryOutcome& outcome, bool run) {
    // The last checks (the files were checked while the scans ran).
    finishChecks(outcome);
    checks_.reset();
    // The earlier results this run replaces go only when every pass it ran
    // reached its end and read every sector it needed; otherwise they are
    // put back (a card that can no longer be read whole may hold less than
    // they do).
    settleEarlierResults(run && !outcome.catalogueFailed && !outcome.turboFailed && !outcome.turboStopped &&
                         !outcome.readerGone && !stopped_ && !stopFlag_ && !outcome.fileSystemProblems.unreadable() &&
                         (!outcome.deepScanRan ||
                          (outcome.deepScan.completed && outcome.deepScan.unreadableSectors == 0)));

    // 6. Reset.
    view_.xpbutStopEnabled = false;
    view_.xpbutBackEnabled = true;
    view_.statisticsVisible = true;
    view_.changed("buttons");
    view_.setProgress(0);
    view_.setStatus(texts_.line(RecoveryLine::Ready));
    outcome.total = turboCount_;
    if (!run) outcome.turboCount = turboCount_;

    // Files saved with zeros where the card could not be read are named, so
    // that nobody takes them for whole.
    if (askFinalQuestion && !resultOnPage && !outcome.damagedFiles.empty()) {
        std::string text =
            desktopTexts().format(DesktopLine::UnreadableInFiles, {std::to_string(outcome.damagedFiles.size())});
        for (std::size_t i = 0; i < outcome.damagedFiles.size() && i < 20; ++i) text += "\r\n" + outcome.damagedFiles[i];
        if (outcome.damagedFiles.size() > 20) text += "\r\n...";
        ui().message(text, texts_.line(RecoveryLine::RecoveryFinishedTitle), Icon::Exclamation);
    }

    tellPassProblems(outcome);

    // 7. Final question: on the page, its result panel.
    if (askFinalQuestion && resultOnPage) {
        outcome.choice = FinalChoice::ShowMainMenu;
    } else if (askFinalQuestion) {
        if (turboCount_ == 0 && outcome.readerGone) {
            // Searching a drive that stopped answering again finds nothing:
            // the page says how to go on (the card back in, or a backup).
            outcome.choice = FinalChoice::None;
        } else if (turboCount_ == 0) {
            outcome.choice = ui().ask(texts_.line(RecoveryLine::NoFilesFound), texts_.line(RecoveryLine::NoFilesFoundTitle), Buttons::YesNo, Icon::Question) == Answer::Yes
                                 ? FinalChoice::RunAgain
                                 : FinalChoice::ShowMainMenu;
        } else {
            outcome.choice = ui().ask(std::to_string(turboCount_) + " " + texts_.line(RecoveryLine::FilesRecovered), texts_.line(RecoveryLine::RecoveryFinishedTitle), Buttons::YesNo,
                                      Icon::Question) == Answer::Yes
                                 ? FinalChoice::ShowViewer
                                 : FinalChoice::ShowMainMenu;
        }
    }
}

RecoveryOutcome RecoveryRun::Start(const SelectedDrive& drive) {
    RecoveryOutcome outcome;
    // 1. Reset.
    resetForRun(drive);
    // 2. The drive and the destination: a folder the results can be written
    // into, not on the card, and no other run writing there; checked before
    // either pass.
    DestinationLock lock;
    const bool run = acceptDriveAndDestination(drive, outcome, lock);
    outcome.refused = !run;
    if (run) {
        // 3. and 4. The catalogue, and the passes.
        const std::int64_t deepCount = scanPhase(drive, outcome);
        // 5. Totals.
        outcome.turboCount = turboCount_;
        turboCount_ += deepCount;
        view_.progressVisible = false;
        view_.changed("ProgressBar");
    }
    // 6. and 7. The checks, the earlier results, the final question.
    endRun(outcome, run);
    // The drives are let go; a run that follows opens them afresh (the
    // reader may hold another card by then).
    for (auto& [letter, device] : cards_) device->release();
    cards_.clear();
    return outcome;
}

}  // namespace camrescue
