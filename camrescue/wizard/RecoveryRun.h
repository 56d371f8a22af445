#pragma once
// One Start on the recovery page: the Vudev Azoz on the selected drive and,
// when the user agrees, the Deep Scan, with the folder questions, status,
// counts, progress, Stop and the final choice. The desktop page and the
// command line drive the same logic; they show it through a RecoveryView and
// answer its questions through the UserInterface seam.

#include "camrescue/device/DriveDevice.h"
#include "camrescue/fat/FATEngine.h"
#include "camrescue/shell/LanguageStrings.h"
#include "camrescue/verify/CheckQueue.h"
#include "camrescue/deepscan/DeepScan.h"
#include "camrescue/wizard/EarlierResults.h"
#include "camrescue/wizard/RecoveryView.h"
#include "camrescue/wizard/RunProblemTexts.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace camrescue {

class DestinationLock;

// The selected drive's facts (set when a drive is selected in the list).
struct SelectedDrive {
    char letter = 0;                 // 'E'
    std::string mediaType;           // LabelInfoMedia: "Removable", "CD-ROM", ...
    DriveGeometry geometry;          // BytesPerSector and TotalSectors are the scans' facts
    std::int32_t sectorsAtOnce = 0;  // UpDownSecAtOnce
    std::int32_t retryCount = 1;     // UpDownRetry
};

// The Deep Scan over every sector of the disk the volume lies on: the
// partition table, every partition and the space between them.
struct WholeDiskScan {
    char letter = 0;                 // the drive that is the whole disk
    DriveGeometry geometry;
    std::uint64_t volumeByteOffset = 0;  // where the selected volume starts on it
};

enum class FinalChoice { None, ShowViewer, ShowMainMenu, RunAgain };

struct RecoveryOutcome {
    std::int64_t turboCount = 0;     // files of the Vudev Azoz
    std::int64_t deepCount = 0;      // files of the Deep Scan
    std::int64_t movedUnderNames = 0;   // of the Deep Scan's files, those an old folder named: moved under their names
    std::int64_t reassembled = 0;       // of the Deep Scan's files, photos and movies found in pieces and put back together
    bool checksStopped = false;         // a stop ended the checking: the files not reached are unchecked
    std::int64_t total = 0;          // both
    bool refused = false;            // the run did not start (CD-ROM, no sectors, the destination)
    std::string refusal;             // why the destination was refused, as the person was told
    bool turboFailed = false;        // the Vudev Azoz raised an error
    std::string foreignFileSystem;   // "exFAT", "NTFS", ...: what the card holds instead of FAT
    bool catalogueFailed = false;    // the file type catalogue could not be loaded: nothing was looked for
    bool turboStopped = false;
    // The drive stopped answering (the reader pulled, the card dead): said
    // once, and the run ended there.
    bool readerGone = false;
    bool deepScanRan = false;
    bool deepScanResumed = false;    // the run continued a stopped Deep Scan (no file system pass)
    DeepScanResult deepScan;
    // Files either pass saved with an unreadable sector inside (zeros in its
    // place), by full path: the file system pass's, then the Deep Scan's.
    std::vector<std::string> damagedFiles;
    // What the file system pass could not read or could not trust.
    PassProblems fileSystemProblems;
    // Why the Deep Scan covered the whole card from sector 0 instead of
    // starting at the data area, and the same in English words ("" when it did not).
    WholeCardReason deepScanWholeCardReason = WholeCardReason::None;
    std::int64_t deepScanFrom = -1;  // the sector the Deep Scan began at (-1: it did not run)
    std::string deepScanWholeCard;
    std::string baseFolder;
    FinalChoice choice = FinalChoice::None;
    // Each saved file's check, in the order the files were saved (empty when
    // checkSavedFiles is off); also written into each result folder's index.
    std::vector<verify::CheckedFile> checks;
};

class RecoveryRun : private FATEngineListener {
public:
    RecoveryRun(RecoveryView& view, const RecoveryWizardTexts& texts);

    // Where the catalogue comes from (defaults: the program's loaded catalogue).
    std::function<void()> loadFileTypes;
    std::function<ISupportedFileTypes*()> catalogue;
    // A base folder for this run instead of the DestDir setting (the command
    // line's --dest); must end with "/".
    std::optional<std::string> baseFolderOverride;
    // The front end has checked the destination (DestinationProblem) and
    // holds its lock; the command line does both before it reads the card.
    bool destinationHeld = false;
    // The desktop page asks the final question; the command line does not.
    bool askFinalQuestion = true;
    // Whether the Deep Scan follows the file system pass, chosen before the
    // start (the page's tick box); unset: asked when the pass ends.
    std::optional<bool> deepScanAfterPass;
    // The page shows the end of the run on its result page: the counts, the
    // damaged files and what the passes could not read. No box says them
    // and no final question is asked (the choice is ShowMainMenu).
    bool resultOnPage = false;
    // The next Start runs the Deep Scan alone on the drive of the run
    // before (the result page's Deep Scan Now): what that run saved is not
    // saved again, and no earlier results are asked about.
    bool deepScanAlone = false;
    // The Deep Scan saves again what the file system pass saved (off: a file
    // is saved once, under its name).
    bool keepDuplicates = false;
    // Deleted files overwritten since are saved anyway, into "Overwritten/".
    bool keepOverwritten = false;
    // The file system pass saves into the card's folder tree.
    bool keepFolders = false;
    // The file system pass saves every listed file, not only pictures,
    // videos and sounds (setting AllFiles).
    bool allFiles = false;
    // The file system pass writes more than twice the card's size if the
    // card's folders list that much (off: it stops saving there).
    bool noOutputLimit = false;
    // (The four start from the settings KeepDuplicates, KeepOverwritten,
    // KeepFolders and NoOutputLimit: "1", "yes" or "true" turn them on.)
    // The Deep Scan covers this whole disk instead of the volume's data area.
    std::optional<WholeDiskScan> wholeDisk;
    // Engine progress lines, for a front end that shows them.
    std::function<void(const std::string&)> onLogInfo;
    // Every file either pass saved, as it is closed (the command line's report).
    std::function<void(const SavedFile&)> onFileSaved;
    // Each saved file is checked (decoded, its structure walked) on a worker
    // thread as it is closed; the run waits for the last checks at its end.
    bool checkSavedFiles = true;

    // The front end's device of a drive: the next run reads that drive
    // through it (a drive it is not given is opened by the run).
    void useCard(std::shared_ptr<DriveDevice> card) {
        if (card) cards_[static_cast<char>('A' + card->drive() - 1)] = std::move(card);
    }
    // The run. Returns when both scans are over (and the final question answered).
    RecoveryOutcome Start(const SelectedDrive& drive);
    // The Stop button.
    void Stop();

    bool turboRunning() const { return turboRunning_; }
    std::int64_t& fileCounter() { return fileCounter_; }

private:
    void LogInfoMessage(const std::string& strText) override;
    void OnListing(const std::string& folder, std::int32_t filesListed) override;
    void OnNotSavedReaderGone(const std::string& name) override;
    void LogErrorMessage(const std::string& strText) override;
    void OnProgress(std::int32_t CurrentFile) override;
    void OnSavingBytes(std::uint64_t done, std::uint64_t total) override;
    void OnFATFilesFound(std::int32_t FilesFound) override;
    void OnFoundFATFile(const std::string& PathName, const std::string& FileName) override;
    void OnSavedFile(const SavedFile& file) override;
    void OnWriteRaised(long raised) override;
    void OnDriveNotOpened(const std::string& text) override;

    // With a spotter, the search for old folders goes along the scan, and
    // the files it saves are noted in `swept` (at their places in the volume).
    // What the run holds of the card for putting photos back together.
    std::vector<HeldExtent> holdingFor(const std::vector<HeldExtent>& swept, const OldFolderSpotter* spotter) const;
    void runDeepScan(const SelectedDrive& drive, RecoveryOutcome& outcome,
                     const std::optional<DeepScanPosition>& resumeFrom = std::nullopt, OldFolderSpotter* spotter = nullptr,
                     std::vector<HeldExtent>* swept = nullptr);
    // The steps of Start: the page made ready; the drive and the destination
    // accepted (false: refused, and said why); the catalogue and the passes
    // (the Deep Scan's count); a new recovery; the file system pass (thrown:
    // it failed); what follows it (the Deep Scan question, the old folders);
    // the checks, the earlier results and the last boxes.
    void resetForRun(const SelectedDrive& drive);
    bool acceptDriveAndDestination(const SelectedDrive& drive, RecoveryOutcome& outcome, DestinationLock& lock);
    std::int64_t scanPhase(const SelectedDrive& drive, RecoveryOutcome& outcome);
    std::int64_t newRecovery(const SelectedDrive& drive, RecoveryOutcome& outcome);
    void runFileSystemPass(const SelectedDrive& drive, RecoveryOutcome& outcome, const std::string& turboFolder,
                           std::unique_ptr<FATEngine>& pass);
    // The engine Stop and Pause reach while it works, and no longer once it
    // is done, however it ends.
    class EngineInUse {
    public:
        EngineInUse(RecoveryRun& run, FATEngine& engine) : run_(run) { run_.engine_ = &engine; }
        ~EngineInUse() { release(); }
        EngineInUse(const EngineInUse&) = delete;
        EngineInUse& operator=(const EngineInUse&) = delete;
        void release() { run_.engine_ = nullptr; }

    private:
        RecoveryRun& run_;
    };
    std::int64_t afterFileSystemPass(const SelectedDrive& drive, RecoveryOutcome& outcome, FATEngine& pass);
    void endRun(RecoveryOutcome& outcome, bool run);
    // The file system pass's old folders, after the Deep Scan went over the
    // card (spotter and swept from it) or without it, and what they add.
    void readOldFolders(FATEngine& engine, const SelectedDrive& drive, RecoveryOutcome& outcome,
                        const OldFolderSpotter* spotter, const std::vector<HeldExtent>& swept);
    // Where the volume begins on the drive the Deep Scan reads.
    std::uint64_t volumeOnScannedDrive() const;
    // The question whether to continue a stopped Deep Scan of this drive.
    std::optional<DeepScanPosition> offerToContinue(const SelectedDrive& drive);
    void fileSaved(const SavedFile& file);
    // After the sweep: the photos it found cut short where another file
    // begins, followed through the clusters no saved file holds and put back
    // together where the whole picture then decodes (RunReassembly.cpp).
    // Their new pieces join `swept`, so old folders that name them take them.
    // Without a Deep Scan, on a card of small clusters: one read of the data
    // area in order that spots the old folders (OldFolderSweep.cpp); null
    // where reading each free cluster's first sector costs less.
    std::unique_ptr<OldFolderSpotter> sweepForOldFolders(FATEngine& pass, const SelectedDrive& drive);
    // The old folders the sweep spotted are no photo's pieces either.
    void reassembleCutFiles(const FATEngine& pass, const SelectedDrive& drive, RecoveryOutcome& outcome,
                             const OldFolderSpotter* spotter, std::vector<HeldExtent>& swept);
    // Waits for the checks with progress (Stop ends the wait) and writes the indexes.
    void finishChecks(RecoveryOutcome& outcome);
    // The earlier results question; Yes sets them aside (and nothing else).
    void offerToRemovePreviousResults();
    // At the run's end: drops the earlier results set aside, or puts them back.
    void settleEarlierResults(bool completed);
    void errorBox(long number, const std::string& description);
    // After the file system pass: a drive that stopped answering ends the
    // run with one message instead of offering the Deep Scan.
    bool endIfReaderGone(const SelectedDrive& drive, RecoveryOutcome& outcome);

    RecoveryView& view_;
    const RecoveryWizardTexts& texts_;
    FATEngine* engine_ = nullptr;
    std::vector<SavedExtent> alreadySaved_;   // what this run's file system pass saved whole
    std::vector<HeldExtent> held_;            // the drive's bytes its saved files hold
    std::shared_ptr<SlackSpool> slack_;       // and the slack of their last clusters
    std::int64_t takenOver_ = 0;              // Deep Scan files the old folders named, moved under their names
    std::vector<HeldExtent> cutFiles_;        // the sweep's photos and movies cut at another file's start (in the volume)
    // On a card formatted since its files were written, the chunks the sweep
    // read, kept in the slack spool: putting photos in pieces back together
    // reads its candidate clusters from there, not from the card again.
    std::vector<HeldExtent> sweptChunks_;
    bool keepSweptChunks_ = false;
    // Photos put back together, by path: their pieces go with them when an old folder names them.
    std::map<std::string, std::vector<std::pair<std::uint64_t, std::uint64_t>>> reassembled_;
    std::uint64_t savingBytesTotal_ = 0;      // the bytes the file system pass's saving deals with now
    std::int64_t dataAreaStart_ = 0;          // where the Deep Scan starts: this run's volume's data area
    WholeCardReason wholeCardReason_ = WholeCardReason::None;  // why the Deep Scan starts at sector 0 instead
    // Where the Deep Scan starts after the file system pass: sector 0, with
    // why, when the pass's data area is not to be trusted or it found nothing.
    void chooseDeepScanStart(const FATEngine& engine, const SelectedDrive& drive);
    // The box naming what the file system pass could not read or trust.
    void tellPassProblems(const RecoveryOutcome& outcome);
    bool turboRunning_ = false;
    bool stopped_ = false;
    bool stopFlag_ = false;
    std::int64_t filesBegun_ = 0;   // listed files the file system pass began to save
    std::int64_t turboCount_ = 0;
    std::int64_t fileCounter_ = 0;
    std::string baseFolder_;
    std::uint8_t driveNumber_ = 0;            // the drive of this run
    // Each drive this run reads, as one device for the whole run (the drive,
    // and the whole disk a Deep Scan reads from its first sector); let go
    // when the run ends.
    std::shared_ptr<DriveDevice> card(char letter);
    std::map<char, std::shared_ptr<DriveDevice>> cards_;
    bool cardStoppedAnswering(char letter) const;
    // The pass's errors after the drive stopped answering: told in the one
    // box that says the drive went away.
    std::vector<std::string> heldErrors_;
    std::unique_ptr<verify::CheckQueue> checks_;
    std::unique_ptr<EarlierResults> earlier_;   // the earlier results this run replaces, set aside
};

}  // namespace camrescue
