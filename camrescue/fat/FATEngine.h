#pragma once
// FATEngine performs the Vudev Azoz: it reads a drive's FAT12/16/32 file
// system (boot sector, allocation table, every directory including deleted and
// shifted entries), lists every file of a wanted type and saves each under its
// own name into the destination folder, reporting through five events.

#include "camrescue/fat/EntryTimes.h"
#include "camrescue/device/HeldBytesDevice.h"
#include "camrescue/fat/AllocationTable.h"
#include "camrescue/fat/BootSector.h"
#include "camrescue/fat/DirectoryReader.h"
#include "camrescue/fat/FatVolume.h"
#include "camrescue/fat/ListedRecords.h"
#include "camrescue/fat/PassHost.h"
#include "camrescue/fat/PassProblems.h"
#include "camrescue/fat/SaveLimits.h"
#include "camrescue/fat/VolumeReader.h"
#include "camrescue/fat/DirectoryEntry.h"
#include "camrescue/output/OutputFile.h"
#include "camrescue/output/SavedFile.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <string>
#include <utility>
#include <vector>

namespace camrescue {

class OldFolderSpotter;
class ExFatPass;

// The engine's single listener; events are delivered synchronously.
class FATEngineListener {
public:
    virtual ~FATEngineListener() = default;
    virtual void LogInfoMessage(const std::string& strText) { (void)strText; }
    virtual void LogErrorMessage(const std::string& strText) { (void)strText; }
    virtual void OnProgress(std::int32_t CurrentFile) { (void)CurrentFile; }
    // While listed files are saved: the bytes of the files dealt with so far
    // of all those this part of the saving deals with.
    virtual void OnSavingBytes(std::uint64_t done, std::uint64_t total) {
        (void)done;
        (void)total;
    }
    virtual void OnFATFilesFound(std::int32_t FilesFound) { (void)FilesFound; }
    // While the card's folders are read, before anything is saved: the
    // folder read next and the files listed so far.
    virtual void OnListing(const std::string& folder, std::int32_t filesListed) {
        (void)folder;
        (void)filesListed;
    }
    virtual void OnFoundFATFile(const std::string& PathName, const std::string& FileName) {
        (void)PathName;
        (void)FileName;
    }
    // A listed file could not be saved because the drive stopped answering
    // (after its log line).
    virtual void OnNotSavedReaderGone(const std::string& name) { (void)name; }
    // After OnFoundFATFile: the saved file's facts (origin, size, damage).
    virtual void OnSavedFile(const SavedFile& file) { (void)file; }
    // A saved file's write raised error `raised` (FileWriteRaisedTexts).
    virtual void OnWriteRaised(long raised) { (void)raised; }
    // The drive could not be opened: `text` says why (the device layer's
    // words, for a box); the read that needed it failed.
    virtual void OnDriveNotOpened(const std::string& text) { (void)text; }
};

// Whether the standard name lists beside the program (stddirs.lis and
// stdfiles.lis, which give deleted entries their first letters back) could be
// read when the engine was made.
enum class StandardNameLists : std::uint8_t { Read, FolderListUnreadable, FileListUnreadable };

// What a front end says when a list could not be read ("" when both were):
// which list, and what that costs.
std::string StandardNameListsText(StandardNameLists lists);

class FATEngine : private PassHost {
public:
    FATEngine();
    explicit FATEngine(FATEngineListener* listener);
    ~FATEngine() override;

    void setListener(FATEngineListener* listener) { listener_ = listener; }
    // Decides whether an extension is wanted; defaults to the loaded catalogue.
    void setSearchAllowed(std::function<bool(const std::string&)> allowed) { searchAllowed_ = std::move(allowed); }

    // Public face.
    void SetSectorsAtOnce(std::int16_t intSecAtOnce) { sectorsAtOnce_ = intSecAtOnce; }
    void SetDestFolder(const std::string& strDestDir) { destFolder_ = strDestDir; }
    // Deleted files whose first bytes are not a file of their type (overwritten
    // since) are not saved; with this set they are saved into "Overwritten/".
    void SetKeepOverwritten(bool keep) { keepOverwritten_ = keep; }
    // Every listed file is saved, live and deleted, whatever its type.
    void SetAllFiles(bool all) { allFiles_ = all; }
    // Files are saved into the card's folder tree below the destination
    // (DCIM/100CANON/IMG_0001.JPG) instead of side by side.
    void SetKeepFolders(bool keep) { keepFolders_ = keep; }
    // The pass writes at most twice the card's size (SaveLimits) and then
    // stops saving; off lifts that limit.
    void SetOutputLimited(bool limited) { outputLimited_ = limited; }
    void StopScan() { stopRequested_ = true; }
    void PauseScan() { paused_ = true; }
    void ResumeScan() { paused_ = false; }
    // Reads the card's file system and saves every wanted file; throws
    // EngineError when the pass cannot go on. letter: the card's drive in the
    // drive map (0 for none), by which a destination on the card itself is
    // refused.
    void scan(std::shared_ptr<Device> card, char letter);
    // Reads the card's boot sector and its volume's layout (the device tools,
    // the reassembly).
    bool ReadDeviceBootSector(std::shared_ptr<Device> card);
    bool ForceDirectories(const std::string& strDir);

    bool stopRequested() const override { return stopRequested_; }
    bool readerGone() const override { return readerGone_; }
    StandardNameLists standardNameLists() const { return standardNameLists_; }

    // What the last scan found and saved.
    // Files saved by the last scan (written whole and closed).
    std::int64_t savedCount() const { return savedCount_; }
    std::int64_t overwrittenCount() const { return overwrittenCount_; }
    const std::vector<DirectoryRecord>& directories() const { return dirs_; }
    const std::vector<FileRecord>& files() const { return files_; }
    const std::vector<SavedExtent>& savedExtents() const { return savedExtents_; }
    // The drive's bytes the saved files hold (each run of clusters read
    // whole), and where the slack of their last clusters is kept (null
    // before saving): what a later sweep need not read again.
    const std::vector<HeldExtent>& heldBytes() const { return held_; }
    const std::shared_ptr<SlackSpool>& slackSpool() const override { return slack_; }
    // Files saved with an unreadable sector inside them (zeros in its place), by full path.
    const std::vector<std::string>& damagedFiles() const { return damagedFiles_; }
    // What the last scan could not read or could not trust.
    PassProblems problems() const;
    // Whether the last boot sector reading found a layout that fits the card:
    // otherwise firstDataSector() is a guess, and a Deep Scan should cover
    // the whole card.
    bool dataAreaCredible() const { return dataAreaCredible_; }

    // The volume as the last boot sector reading found it: the record and
    // its geometry (valid after a reading that returned true; the exFAT
    // pass: its cluster heap's first sector, in the drive's sectors).
    // Writable for tests that set a geometry up without a drive.
    const FatVolume& volume() const { return volume_; }
    FatVolume& volume() { return volume_; }
    BootSector& bootSector() { return volume_.boot; }
    const BootSector& bootSector() const { return volume_.boot; }
    std::int64_t firstDataSector() const { return volume_.firstDataSector; }
    // Where the data area's clusters lie on the drive: the byte of the first
    // cluster and their size (0 when the last reading found no volume).
    std::uint64_t clusterAreaByte() const;
    std::uint64_t clusterBytes() const;
    std::int32_t ClusterToSector(std::int32_t cluster) const { return volume_.ClusterToSector(cluster); }
    const AllocationTable& allocationTable() const { return table_; }
    const std::vector<std::int32_t>& fatTable() const { return table_.entries(); }
    // Whether a cluster's first sector begins like a folder: its "." and
    // ".." entries, or nothing but directory entries, at least two of them
    // files (part of a folder whose first cluster is gone).
    bool firstSectorLooksLikeFolder(std::int32_t cluster, std::span<const std::uint8_t> sector) const;

    // The old folders after a sweep. With SetOldFoldersLater, scan() saves
    // what the folder tree lists and leaves the search for old folders and
    // the saving of what they add to readOldFolders, called after a sweep
    // over the card that spotted them as it went by (spotOldFolders), or
    // without one (then each free cluster's first sector is read); the bytes
    // in alsoHeld (the sweep's files) are read from the destination.
    // skipOldFolders ends the saving without them.
    void SetOldFoldersLater(bool later) { oldFoldersLater_ = later; }
    bool oldFoldersPending() const override { return oldFoldersPending_; }
    // volumeByte: where the volume begins on the drive swept.
    std::unique_ptr<OldFolderSpotter> spotOldFolders(std::uint64_t volumeByte);
    // cardGone: the reader went away during the sweep. Only what the run
    // holds is read (nothing is asked of the card), and only the sweep's
    // files that an old folder names whole are saved: moved under their names.
    void readOldFolders(const OldFolderSpotter* spotted, const std::vector<HeldExtent>& alsoHeld,
                        bool cardGone = false);   // throws EngineError
    void skipOldFolders();

    // Whether an entry is a plausible one for this volume.
    bool IsValidEntry(const DirectoryEntry& entry) const { return dirReader_.IsValidEntry(entry); }

    // Names: a deleted entry's first letter back from the standard name lists.
    static std::string ReplaceDeletedMark(const std::string& name);
    std::string MatchStandardName(const std::string& name, bool useFileList) const;
    static std::string GetExtension(const std::string& name);
    std::vector<std::string>& standardDirNames() { return stdDirs_; }
    std::vector<std::string>& standardFileNames() { return stdFiles_; }

    std::int16_t sectorsAtOnce() const { return sectorsAtOnce_; }
    // The card the engine reads (a scan sets it; tests read without one).
    void setCard(std::shared_ptr<Device> card) { reader_.setCard(std::move(card)); }

private:
    void logInfo(const std::string& text) override;
    void logError(const std::string& text) override;
    // What the device layer could not open, to the listener.
    void tellDriveNotOpened(const std::string& text);
    void pump() override;
    // The rest of what a walk needs of the pass (PassHost).
    void tellListing(const std::string& folder) override;
    bool listDirectory(const DirectoryRecord& record, std::int64_t sector) override;
    bool listFile(const FileRecord& record, std::int64_t sector) override;
    std::vector<DirectoryRecord>& directoryRecords() override { return dirs_; }
    const std::vector<FileRecord>& fileRecords() const override { return files_; }
    FileRecord& fileRecord(std::size_t i) override { return files_[i]; }
    VolumeReader& reader() override { return reader_; }
    void holdBytes(std::vector<HeldExtent> held) override { reader_.holdBytes(std::move(held), slack_, heldOnly_); }
    bool cardGone() const override { return heldOnly_; }
    void setClusterHeap(std::int64_t firstDataSector, std::uint64_t heapByte, std::uint64_t clusterBytes) override;
    PassProblems& problemsFound() override { return problems_; }
    void setDataAreaCredible(bool credible) override { dataAreaCredible_ = credible; }
    bool oldFoldersLater() const override { return oldFoldersLater_; }
    void setOldFoldersPending(bool pending) override { oldFoldersPending_ = pending; }
    bool searchAllowed(const std::string& ext) const;

    // Boot sector and geometry (FATEngineBoot.cpp).
    bool ReadBootSector();
    // Whether boot's first allocation table, with bytesPerSector, starts
    // with the boot sector's media byte as a FAT does.
    bool tableStartsWithMedia(const BootSector& boot, std::int32_t bytesPerSector);
    // Whether the byte at `at` of the drive is the media byte (a table's first).
    bool startsWithMedia(std::int64_t at, std::uint8_t media);
    // One copy of the boot sector (sector 0 or its backup) as read.
    struct BootCopy {
        std::int64_t sector = 0;
        bool read = false;        // the sector could be read
        BootSector record;
        bool signature = false;   // it ends with 55 AA
        std::string misfit;       // why its layout cannot be the card's ("" when it can)
    };
    BootCopy readBootCopy(std::int64_t sector, std::int64_t cardBytes);
    // How well a copy fits the card: its layout fits, its second table lies
    // where its table size says, the whole volume fits (-1: unread).
    int bootCopyScore(const BootCopy& copy, std::int64_t cardBytes);
    // Sector 0, or its backup where sector 0 is unreadable or fits the card
    // worse; defaults where neither is usable. False: the drive cannot be opened.
    bool chooseBootSector();
    // The drive's size in bytes (0: not known).
    std::int64_t cardBytes();
    // A boot sector that was read but gives no usable volume: why, kept for the error.
    bool refuseBoot(const std::string& why);
    std::string bootRefusal_;

    // Allocation table: the first table read whole.
    bool ReadClusterChains();

    // The walk over every folder (DirectoryWalk.cpp).
    bool LoadStandardNames();
    // The folder tree from the root: live folders and the deleted ones in them.
    bool ReadAllDirectories();
    // The old folders (FindOrphanDirectories) and the folders in them.
    bool ReadOldDirectories(const OldFolderSpotter* spotted = nullptr);
    // Saves what the folder tree lists, then reads the old folders and saves
    // what they add. False: the old folders could not all be read (stopped).
    bool saveThenReadOldFolders();
    bool walkListedDirectories();
    // Folders of a quick-formatted card that no directory leads to any more;
    // where a sweep went by, the clusters it spotted (no read of their own).
    bool FindOrphanDirectories(const OldFolderSpotter* spotted = nullptr);
    bool readFirstSector(std::int32_t cluster, std::vector<std::uint8_t>& sector);
    // Whether a cluster may hold an old folder: free (or the table is blank), not read yet.
    bool mayHoldOldFolder(std::int32_t cluster) const;
    std::int64_t lastOrphanCluster() const;
    void ReadDirectory(std::int32_t cluster, std::int32_t sector);
    void readDirectoryEntries(std::int32_t cluster, std::int32_t sector);
    bool IsValidDeletedDirectory(std::int32_t cluster);
    void AddDirectory(const DirectoryRecord& record);
    void AddFile(const FileRecord& record);

    // Saving (SaveFiles.cpp).
    // The files listed from `first` on, in the order of their first cluster
    // (between startSaving and finishSaving).
    bool SaveFoundFiles(std::size_t first);
    // The save loop of both passes over files_: firstBytesAt(i) reads file
    // i's first sector from the card (nullopt: it cannot tell), by which a
    // deleted file's first bytes are another file's now, or a file listed
    // under an unknown name shows what it is; saveAt(i, subPath) saves file i. Each cluster run is saved once, and no more than
    // the budget is written. A pass that saves what its folder tree lists
    // before it looks for old folders calls startSaving once, saveListedFrom
    // for the files from `first` on (in the order of their first cluster;
    // false: stopped, or the reader went away) after each part of
    // its walk, and finishSaving once, which tells what was turned away.
    void startSaving() override;
    bool saveListedFrom(std::size_t first, const FirstBytes& firstBytesAt, const SaveAt& saveAt) override;
    void finishSaving() override;
    // One file of the loop; noRoom counts those the destination had no room for.
    struct NoRoom {
        std::int64_t count = 0;
        std::string first;
    };
    // Files skipped because the destination has no room for them: said once,
    // at the end, so a full disk is never taken for a complete rescue.
    NoRoom noRoom_;
    std::size_t filesAnnounced_ = 0;   // the total OnFATFilesFound told last
    void saveListedFile(std::size_t i, const FirstBytes& firstBytesAt,
                        const std::function<bool(std::size_t, const std::string&)>& saveAt, NoRoom& noRoom);
    // Whether a listed file is wanted: by its name, or (byStart) by its first bytes.
    bool wantedOnSaving(const FileRecord& file, const std::optional<std::vector<std::uint8_t>>& head) const;
    // Whether a listed entry is kept at all: wanted by its name, or its name
    // is no known format's and its first bytes may say it is one.
    bool keepListed(FileRecord& record) const;
    // What the loop turned away or could not save, told and kept among the problems.
    void tellSaveLimits(const NoRoom& noRoom);
    bool HasFreeSpace(const std::string& folder, std::int64_t size) const;
    bool SaveFATFileEXT(FileRecord& file, const std::string& subPath);
    // The one saver of both passes (SaveRuns.cpp).
    // Saves file into the destination folder below subPath; false (and the
    // file not saved, said) when it cannot be.
    bool saveListed(FileRecord& file, const std::string& subPath, const ListedRuns& runs) override;
    std::string saveFolder(const std::string& subPath) const;
    struct ChunkRead {
        bool whole = true;                 // read at once (no sector of it failed)
        bool zeroed = false;               // a sector of it could not be read at all: zeros
        std::int64_t unreadableInside = 0; // sectors written as zeros inside the file's length
    };
    // One chunk of a file at card byte `at`; retries come from the file's
    // budget. Throws when the reader went away.
    ChunkRead readChunk(std::uint64_t at, std::span<std::uint8_t> buffer, std::uint64_t fileBytesLeft, int& retriesLeft);
    // Writes the file's runs into the open output; the bytes written.
    std::uint64_t writeRuns(const ListedRuns& file, std::vector<HeldExtent>& pieces, bool& zeroFilled,
                            std::int64_t& unreadableInside, bool& writeFailed);
    // A file that could not be saved: its partial file removed, why told.
    void notSaved(const FileRecord& file, const std::string& why) override;
    // The FAT side of readOldFolders (which ends the saving): true when the
    // old folders were all read.
    bool readFatOldFolders(const OldFolderSpotter* spotted, std::vector<HeldExtent> held);
    // A file of the old folders that lies whole in one of the sweep's files
    // (its first byte on the drive is firstByte, its size the same): that
    // file is moved under its name (either pass).
    bool takeOverAt(std::uint64_t firstByte, std::int64_t startSector, const FileRecord& file, const std::string& folder,
                    const std::string& savedName, const std::string& path);
    // Notes that `written` bytes of the run read whole from firstByte are
    // the saved file's from fileOffset, and keeps the run's bytes after them.
    void holdPiece(std::vector<HeldExtent>& pieces, std::uint64_t firstByte, std::span<const std::uint8_t> run,
                   std::int32_t written, std::int64_t fileOffset);
    // A file saved whole under path (savedName inside folder): counted among
    // the damaged files when some of its own sectors could not be read, and
    // told to the listener.
    // runs: its bytes on the drive (first byte, bytes), in the file's order.
    void reportSaved(const std::string& folder, const std::string& savedName, const std::string& path,
                     const FileRecord& file, std::int64_t startSector, std::int64_t written, std::int64_t unreadable,
                     std::vector<std::pair<std::uint64_t, std::uint64_t>> runs = {});
    // The clusters a file is read from, in output order (may shorten file.size).
    std::vector<std::int32_t> BuildClusterList(FileRecord& file);
    // The file's first sector (at most its size), nullopt when it cannot tell.
    std::optional<std::vector<std::uint8_t>> firstBytesOf(const FileRecord& file);

    // The parts.
    FatVolume volume_;
    VolumeReader reader_{volume_};       // the drive's sectors, through its Device
    OutputFile output_;                  // the file being saved
    AllocationTable table_{volume_, reader_};
    DirectoryReader dirReader_{volume_, reader_, table_};

    FATEngineListener* listener_ = nullptr;
    std::function<bool(const std::string&)> searchAllowed_;
    std::int16_t sectorsAtOnce_ = 0;
    std::string destFolder_;
    bool stopRequested_ = false;
    bool paused_ = false;
    bool readerGone_ = false;   // the drive stopped answering while files were saved

    // The walk's records.
    std::vector<DirectoryRecord> dirs_;
    std::vector<FileRecord> files_;
    std::string currentFolder_;   // the path of the folder being read
    std::set<std::pair<std::string, std::int32_t>> dirKeys_;
    std::set<std::int32_t> scannedClusters_;
    std::set<std::tuple<std::string, std::int64_t, std::int32_t>> fileKeys_;
    std::vector<std::string> stdDirs_;
    std::vector<std::string> stdFiles_;
    StandardNameLists standardNameLists_ = StandardNameLists::Read;

    // What could not be read or trusted (boot sector, table, folders, files).
    PassProblems problems_;
    bool dataAreaCredible_ = false;
    bool bootGuessed_ = false;   // the layout is a default, no boot sector gave it

    // The saver's results.
    std::vector<SavedExtent> savedExtents_;
    std::vector<HeldExtent> held_;
    std::shared_ptr<SlackSpool> slack_;
    bool oldFoldersLater_ = false;
    bool heldOnly_ = false;   // the card is gone: the old folders' files only from the sweep's
    std::unique_ptr<ExFatPass> exfat_;   // an exFAT walk whose old folders wait for a sweep
    std::unordered_map<std::uint64_t, HeldExtent> takeOver_;   // the sweep's whole files, by first byte
    std::string takingOverFrom_;   // the sweep's file being moved under a name
    bool oldFoldersPending_ = false;
    std::size_t listedFiles_ = 0;   // files_ the folder tree listed (before the old folders')
    std::vector<std::string> damagedFiles_;
    bool keepOverwritten_ = false;
    // An exFAT volume's cluster heap on the drive (its pass sets them).
    std::uint64_t exfatHeapByte_ = 0;
    std::uint64_t exfatClusterBytes_ = 0;
    bool allFiles_ = false;
    bool keepFolders_ = false;
    bool savingOverwritten_ = false;   // the file being saved goes into Overwritten/
    bool outputLimited_ = true;
    SaveLimits limits_;
    std::int64_t savingCardBytes_ = 0;   // the card's size, taken once when saving starts
    std::int64_t lastWritten_ = 0;     // bytes the file saved last wrote (reportSaved)
    std::int64_t savedCount_ = 0;
    std::int64_t overwrittenCount_ = 0;
};

}  // namespace camrescue
