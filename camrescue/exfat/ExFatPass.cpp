#include "camrescue/exfat/ExFatPass.h"
#include "camrescue/fat/OldFolderSpotter.h"
#include "camrescue/device/ReaderGone.h"

#include "camrescue/carve/StartCheck.h"
#include "camrescue/exfat/ExFatVolume.h"
#include "camrescue/fat/OldFolderSpotter.h"
#include "camrescue/fat/PassHost.h"
#include "camrescue/fat/VolumeReader.h"
#include "camrescue/output/OutputFile.h"
#include "camrescue/output/OutputNames.h"
#include "camrescue/platform/EngineError.h"
#include "camrescue/platform/TextEncoding.h"
#include "camrescue/platform/UserInterface.h"
#include "camrescue/shell/StoreTexts.h"
#include "camrescue/shell/TextStore.h"

#include <sigcat/LittleEndianReader.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unordered_set>

namespace camrescue {

namespace {

struct SaveError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string trim(const std::string& s) {
    const char* ws = " \t\r\n";
    const auto b = s.find_first_not_of(ws);
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

bool looksLikeFatBootSector(std::span<const std::uint8_t> s) {
    const sigcat::LittleEndianReader r(s);
    const std::uint16_t bps = r.u16At(11);
    return r.u16At(510) == 0xAA55 && (bps == 512 || bps == 1024 || bps == 2048 || bps == 4096) && r.u8At(13) != 0;
}

// One folder to read: where its entries lie and what it is.
struct Folder {
    std::uint32_t cluster = 0;
    std::uint64_t length = 0;      // bytes; 0 = unknown (the root, a folder found in free clusters)
    bool noFatChain = false;
    bool deleted = false;          // the folder (or one it lies in) was deleted
    bool orphan = false;           // found in free clusters: from before a format
    std::string path;              // "DCIM/100CANON"; "" for the root
    exfat::StreamLayout layout;    // set for folders found in free clusters
};

// What the pass keeps of each file it listed, beside the engine's record.
struct Listed {
    exfat::EntrySet set;
    bool deletedLike = false;      // deleted itself, inside a deleted folder, or from before a format
};

}  // namespace

// The walk and the saving of one exFAT pass (a friend of FATEngine, whose
// records it fills).
class ExFatWalker {
public:
    ExFatWalker(PassHost& e, std::shared_ptr<Device> card) : e_(e), card_(std::move(card)), vol_(*card_) {}

    bool open(std::string& why) { return vol_.open(why); }
    exfat::Volume& volume() { return vol_; }

    bool walk();
    // Without a spotter every free cluster's first sector is read; with one,
    // the clusters its sweep went over are taken from it.
    bool findOrphans(const OldFolderSpotter* spotted = nullptr);
    // The search for old folders along a sweep (FATEngine::spotOldFolders).
    std::unique_ptr<OldFolderSpotter> spotter(std::uint64_t volumeByte, std::shared_ptr<SlackSpool> spool);
    // After the sweep: the old folders and what they add, read through
    // `held` (FATEngine::readOldFolders, which ends the saving). False: the
    // search was stopped.
    bool findOrphansThenSave(const OldFolderSpotter* spotted, std::vector<HeldExtent> held, std::shared_ptr<SlackSpool> spool);
    // Saves what the folder tree lists, then looks for the folders from
    // before a format and saves what they add (as the FAT pass does). False:
    // the search for those folders was stopped.
    bool saveThenFindOrphans();

private:
    void read(Folder folder);
    void handle(const exfat::EntrySet& set, const Folder& in);
    bool folderDataAt(std::uint32_t cluster);
    void addDirectory(const std::string& name, const Folder& folder);
    void addFile(const FileRecord& record, const Listed& listed);
    // The files listed from `first` on, in the order of their first cluster.
    bool save(std::size_t first);
    // What saving had to guess or cut short, told once at the end.
    void tellGuesses();
    std::optional<std::vector<std::uint8_t>> firstBytesOf(const FileRecord& file, const Listed& listed);
    bool saveFile(FileRecord& file, const Listed& listed, const std::string& subPath);
    std::uint64_t driveSector(std::uint64_t volumeByte) const;
    void logInfo(const std::string& t) { e_.logInfo(t); }
    void logError(const std::string& t) { e_.logError(t); }
    bool stop() const { return e_.stopRequested(); }

    PassHost& e_;
    std::shared_ptr<Device> card_;   // the card itself, under any bytes held after a sweep
    exfat::Volume vol_;
    std::vector<Folder> queue_;               // folders to read, in the order found
    std::unordered_set<std::uint32_t> read_;  // clusters of folders read
    std::vector<Listed> listed_;              // parallel to the engine's file list
    std::vector<std::string> chainGuessed_;   // deleted files whose FAT chain was gone
    std::vector<std::string> shortened_;      // files whose clusters ran out before their length
    std::vector<exfat::ClusterRun> claimed_;  // clusters deleted files are known to hold, sorted
    std::size_t listedFiles_ = 0;             // files the folder tree listed (before the old folders')
    bool mayHoldFolder(std::uint32_t cluster) const {
        return !(vol_.allocated(cluster) && vol_.hasBitmap()) && !read_.count(cluster);
    }
};

std::uint64_t ExFatWalker::driveSector(std::uint64_t volumeByte) const {
    const std::uint32_t bps = card_->sectorSize() ? card_->sectorSize() : 512;
    return volumeByte / bps;
}

void ExFatWalker::addDirectory(const std::string& name, const Folder& folder) {
    DirectoryRecord rec;
    rec.name = name;
    rec.firstCluster = static_cast<std::int32_t>(folder.cluster);
    rec.path = folder.path;
    if (!e_.listDirectory(rec, static_cast<std::int64_t>(driveSector(vol_.clusterOffset(folder.cluster))))) return;
    queue_.push_back(folder);
}

void ExFatWalker::addFile(const FileRecord& record, const Listed& listed) {
    if (record.status == DeletedClusterInUse) return;
    if (listed.set.firstCluster == 0 && record.size != 0) return;
    const std::uint64_t sector = vol_.boot().validCluster(listed.set.firstCluster)
                                     ? driveSector(vol_.clusterOffset(listed.set.firstCluster))
                                     : 0;
    if (!e_.listFile(record, static_cast<std::int64_t>(sector))) return;
    listed_.push_back(listed);
}

bool ExFatWalker::folderDataAt(std::uint32_t cluster) {
    if (!vol_.boot().validCluster(cluster)) return false;
    std::vector<std::uint8_t> sector(vol_.bytesPerSector());
    return vol_.readAt(vol_.clusterOffset(cluster), sector) && exfat::LooksLikeDirectoryData(sector);
}

void ExFatWalker::handle(const exfat::EntrySet& set, const Folder& in) {
    // A deleted set, or one from before a format, is only believed whole.
    const bool deletedLike = set.deleted || in.deleted || in.orphan;
    if (!set.checksumHolds && deletedLike) return;
    std::string name = Utf16ToUtf8(set.name);
    if (name.empty()) name = "_";
    const std::string path = in.path.empty() ? name : in.path + "/" + name;
    const exfat::BootSector& boot = vol_.boot();

    if (set.isDirectory()) {
        if (!boot.validCluster(set.firstCluster)) return;
        // A deleted folder whose first cluster no longer holds entry sets
        // took what it held with it.
        if (deletedLike && !folderDataAt(set.firstCluster)) return;
        Folder f;
        f.cluster = set.firstCluster;
        f.length = set.dataLength;
        f.noFatChain = set.noFatChain();
        f.deleted = set.deleted || in.deleted;
        f.orphan = in.orphan;
        f.path = path;
        addDirectory(name, f);
        return;
    }
    if (set.dataLength > 0 && !boot.validCluster(set.firstCluster)) return;
    // No file is longer than the heap.
    if (set.dataLength / vol_.bytesPerCluster() > boot.ClusterCount) return;
    FileRecord rec;
    rec.attributes = static_cast<std::uint8_t>(set.attributes & 0xFF);
    rec.firstCluster = static_cast<std::int32_t>(set.firstCluster);
    rec.name = name;
    rec.size = static_cast<std::int64_t>(set.dataLength);
    rec.corrupted = !set.checksumHolds;
    rec.folder = in.path;
    rec.status = LiveEntry;
    rec.modified = DosEntryTime(static_cast<std::uint16_t>(set.modified >> 16), static_cast<std::uint16_t>(set.modified),
                                set.modified10ms, set.modifiedUtcOffset);
    rec.created = DosEntryTime(static_cast<std::uint16_t>(set.created >> 16), static_cast<std::uint16_t>(set.created),
                               set.created10ms, set.createdUtcOffset);
    if (deletedLike) {
        // As the FAT pass does: listed when its first cluster is free (or it is empty).
        rec.status = set.dataLength == 0 || !vol_.allocated(set.firstCluster) ? DeletedClusterFree : DeletedClusterInUse;
    }
    addFile(rec, Listed{set, deletedLike});
}

void ExFatWalker::read(Folder folder) {
    exfat::StreamLayout layout = folder.layout;
    if (layout.runs.empty())
        layout = vol_.layout(folder.cluster, folder.length, folder.noFatChain, folder.deleted || folder.orphan);
    // A folder whose clusters were read already (reached twice, or a loop) gives nothing new.
    bool fresh = false;
    for (const exfat::ClusterRun& r : layout.runs)
        for (std::uint32_t k = 0; k < r.count; ++k) fresh = read_.insert(r.first + k).second || fresh;
    if (!fresh) return;
    const exfat::DirectoryContents contents = vol_.readDirectory(layout);
    for (const exfat::EntrySet& set : contents.sets) {
        e_.pump();
        if (stop()) return;
        handle(set, folder);
    }
}

bool ExFatWalker::walk() {
    Folder root;
    root.cluster = vol_.boot().FirstClusterOfRootDirectory;
    read(root);
    if (stop()) return false;
    // Breadth first: the list grows while it is read.
    for (std::size_t i = 0; i < queue_.size(); ++i) {
        const Folder f = queue_[i];
        e_.tellListing(f.path);
        read(f);
        if (stop()) return false;
        for (DirectoryRecord& d : e_.directoryRecords())
            if (d.firstCluster == static_cast<std::int32_t>(f.cluster) && d.path == f.path) d.scanned = true;
    }
    queue_.clear();
    return true;
}

bool ExFatWalker::findOrphans(const OldFolderSpotter* spotted) {
    // A format leaves new tables and an empty root, but the old folders are
    // still in the cluster heap, also after new photos: every cluster no live
    // file or folder holds is looked at for entry sets.
    const std::uint32_t last = vol_.clustersOnDevice() + 1;
    std::vector<std::uint32_t> candidates;
    std::vector<std::uint8_t> sector(vol_.bytesPerSector());
    std::uint64_t steps = 0;
    std::uint64_t dataAt = 0;   // the device holds nothing but zeros before this position
    for (std::uint64_t c = 2; c <= last; ++c) {
        if (++steps % 1024 == 0) {
            e_.pump();
            if (stop()) return false;
        }
        const auto cluster = static_cast<std::uint32_t>(c);
        if (!mayHoldFolder(cluster)) continue;
        // Where a sweep went by, it looked already.
        if (spotted && spotted->swept(static_cast<std::int32_t>(cluster))) {
            if (spotted->spotted(static_cast<std::int32_t>(cluster))) candidates.push_back(cluster);
            continue;
        }
        const std::uint64_t at = vol_.clusterOffset(cluster);
        // A hole of a sparse image holds no folder: on to the cluster of its next data.
        if (at >= dataAt) dataAt = vol_.device().dataFrom(at);
        if (dataAt >= at + sector.size()) {
            const std::uint64_t heap = vol_.clusterOffset(2);
            const std::uint64_t next = dataAt <= heap ? c : (dataAt - heap) / vol_.bytesPerCluster() + 2;
            if (next > c) c = next - 1;
            continue;
        }
        if (!vol_.readAt(at, sector, 1)) continue;
        if (sector[0] == 0) continue;
        if (exfat::LooksLikeDirectoryData(sector)) candidates.push_back(cluster);
    }
    if (candidates.empty()) return true;
    const std::unordered_set<std::uint32_t> isCandidate(candidates.begin(), candidates.end());

    // A folder a found folder names is read under its name from there; the
    // others (the old root's children once the root is written over, or
    // folders whose parent is gone) are roots of their own, FOUND.<cluster>.
    std::unordered_set<std::uint32_t> named;
    for (std::uint32_t c : candidates) {
        exfat::StreamLayout one;
        one.runs.push_back({c, 1});
        one.clusters = 1;
        for (const exfat::EntrySet& s : vol_.readDirectory(one).sets)
            if (s.isDirectory() && s.checksumHolds && s.firstCluster != c) named.insert(s.firstCluster);
    }
    for (int round = 0; round < 4; ++round) {
        bool any = false;
        for (std::uint32_t c : candidates) {
            if (read_.count(c)) continue;
            // After the first round every cluster left is a root.
            if (round == 0 && named.count(c)) continue;
            // A folder spans the candidate clusters that follow its first.
            Folder f;
            f.cluster = c;
            f.orphan = true;
            f.path = "FOUND." + std::to_string(c);
            f.layout.runs.push_back({c, 1});
            f.layout.clusters = 1;
            for (std::uint32_t k = c + 1; isCandidate.count(k) && !read_.count(k) && !named.count(k); ++k) {
                ++f.layout.runs.back().count;
                ++f.layout.clusters;
            }
            addDirectory(f.path, f);
            any = true;
            for (std::size_t i = 0; i < queue_.size(); ++i) {
                read(queue_[i]);
                if (stop()) return false;
            }
            queue_.clear();
        }
        if (!any) break;
    }
    return true;
}

std::optional<std::vector<std::uint8_t>> ExFatWalker::firstBytesOf(const FileRecord& file, const Listed& listed) {
    if (file.size <= 0 || !vol_.boot().validCluster(listed.set.firstCluster)) return std::nullopt;
    const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(file.size, vol_.bytesPerSector()));
    std::vector<std::uint8_t> head(n);
    if (!vol_.readAt(vol_.clusterOffset(listed.set.firstCluster), head)) return std::nullopt;   // cannot tell
    return head;
}

bool ExFatWalker::saveFile(FileRecord& file, const Listed& listed, const std::string& subPath) {
    const exfat::EntrySet& set = listed.set;
    const std::uint64_t length = set.dataLength;
    ListedRuns runs;
    if (length > 0) {
        const exfat::StreamLayout layout =
            vol_.layout(set.firstCluster, length, set.noFatChain(), listed.deletedLike, &claimed_);
        if (layout.clusters == 0) {
            e_.notSaved(file, "no cluster of it can be found");
            return false;
        }
        if (layout.source == exfat::LayoutSource::FreeClusters) chainGuessed_.push_back(file.name);
        const std::uint64_t clusterBytes = vol_.bytesPerCluster();
        std::uint64_t held = 0;
        for (const exfat::ClusterRun& run : layout.runs) {
            const std::uint64_t n = std::uint64_t{run.count} * clusterBytes;
            runs.runs.emplace_back(vol_.clusterOffset(run.first), n);
            held += n;
        }
        if (held < length) {
            // The clusters run out before the file's length: it is saved as far as they go.
            shortened_.push_back(file.name);
            file.size = static_cast<std::int64_t>(held);
        }
        // Bytes after ValidDataLength were never written: exFAT reads them as zeros.
        runs.valid = std::min(set.validDataLength, length);
        runs.consecutive = layout.runs.size() == 1 && layout.whole && set.validDataLength >= length && held >= length;
    }
    runs.length = static_cast<std::uint64_t>(std::max<std::int64_t>(file.size, 0));
    runs.live = !listed.deletedLike;
    return e_.saveListed(file, subPath, runs);
}

bool ExFatWalker::saveThenFindOrphans() {
    // The search for old folders reads every free cluster: a reader that goes
    // away during it must not take the listed files with it.
    e_.startSaving();
    const std::size_t listed = e_.fileRecords().size();
    listedFiles_ = listed;
    bool whole = save(0);
    if (e_.oldFoldersLater()) {
        // The old folders wait for the sweep (FATEngine::readOldFolders).
        e_.setOldFoldersPending(whole && !e_.readerGone() && !stop());
        if (!e_.oldFoldersPending()) e_.finishSaving();
        return true;
    }
    bool orphansRead = true;
    if (whole && !e_.readerGone()) {
        orphansRead = findOrphans();
        whole = orphansRead && save(listed);
    }
    e_.finishSaving();
    if (whole) tellGuesses();
    return orphansRead;
}

std::unique_ptr<OldFolderSpotter> ExFatWalker::spotter(std::uint64_t volumeByte, std::shared_ptr<SlackSpool> spool) {
    const std::uint32_t bps = vol_.bytesPerSector();
    if (bps == 0 || bps != card_->sectorSize() || vol_.bytesPerCluster() == 0) return nullptr;
    OldFolderSpotter::Layout layout;
    layout.volumeByte = volumeByte;
    layout.clusterTwoByte = volumeByte + vol_.clusterOffset(2);
    layout.clusterBytes = static_cast<std::uint32_t>(vol_.bytesPerCluster());
    layout.sectorBytes = bps;
    layout.lastCluster = std::int64_t{vol_.clustersOnDevice()} + 1;
    return std::make_unique<OldFolderSpotter>(
        layout, [this](std::int32_t c) { return c >= 2 && mayHoldFolder(static_cast<std::uint32_t>(c)); },
        [](std::int32_t, std::span<const std::uint8_t> sector) {
            return !sector.empty() && sector[0] != 0 && exfat::LooksLikeDirectoryData(sector);
        },
        std::move(spool));
}

bool ExFatWalker::findOrphansThenSave(const OldFolderSpotter* spotted, std::vector<HeldExtent> held,
                                      std::shared_ptr<SlackSpool> spool) {
    // What this run read already comes from the destination, for the walk
    // and the saver alike.
    (void)spool;   // the pass's own: it holds the slack of the files it saved
    e_.holdBytes(std::move(held));
    vol_.readThrough(e_.reader().device());
    struct ReadCardAgain {
        ExFatWalker& w;
        ~ReadCardAgain() { w.vol_.readThrough(*w.card_); }
    } readCardAgain{*this};
    if (stop() || e_.readerGone()) return false;
    const bool orphansRead = findOrphans(spotted);
    if (orphansRead && save(listedFiles_)) tellGuesses();
    return orphansRead;
}

bool ExFatWalker::save(std::size_t first) {
    // The clusters deleted files are known to hold (from their first cluster
    // and length, or a whole FAT chain): a file whose chain is gone is not
    // pieced together from another deleted file's clusters.
    claimed_.clear();
    for (const Listed& l : listed_) {
        if (!l.deletedLike || l.set.dataLength == 0) continue;
        const exfat::StreamLayout known = vol_.layout(l.set.firstCluster, l.set.dataLength, l.set.noFatChain(), true);
        if (known.source != exfat::LayoutSource::FreeClusters) claimed_.insert(claimed_.end(), known.runs.begin(), known.runs.end());
    }
    std::sort(claimed_.begin(), claimed_.end(), [](const exfat::ClusterRun& a, const exfat::ClusterRun& b) { return a.first < b.first; });
    return e_.saveListedFrom(
        first, [&](std::size_t i) { return firstBytesOf(e_.fileRecord(i), listed_[i]); },
        [&](std::size_t i, const std::string& subPath) { return saveFile(e_.fileRecord(i), listed_[i], subPath); });
}

void ExFatWalker::tellGuesses() {
    const auto namesOf = [](const std::vector<std::string>& names) {
        std::string out;
        for (std::size_t i = 0; i < names.size() && i < 5; ++i) out += (i ? ", " : "") + names[i];
        if (names.size() > 5) out += ", ...";
        return out;
    };
    if (!chainGuessed_.empty())
        logError(std::to_string(chainGuessed_.size()) +
                 " deleted file(s) had been stored in pieces and their cluster chain is gone: each was saved from "
                 "its first cluster on through the clusters free after it, so it may be damaged after its first "
                 "piece (" + namesOf(chainGuessed_) + ")");
    if (!shortened_.empty())
        logError(std::to_string(shortened_.size()) + " file(s) were saved shorter than their length: their clusters "
                 "could not all be found (" + namesOf(shortened_) + ")");
}

namespace {

template <typename ReadAt>
bool holdsExFat(ReadAt readAt) {
    std::vector<std::uint8_t> sector(512);
    // An unreadable main boot sector: the backup region says what the card holds.
    if (readAt(0, sector)) {
        if (exfat::HasExFatName(sector)) return true;
        if (looksLikeFatBootSector(sector)) return false;
    }
    // A damaged main boot sector: the backup region says what the card holds.
    for (std::uint64_t bps : {512u, 4096u, 1024u, 2048u}) {
        if (readAt(12 * bps, sector) && exfat::HasExFatName(sector) && exfat::ParseBootSector(sector) &&
            exfat::ParseBootSector(sector)->bytesPerSector() == bps)
            return true;
    }
    return false;
}

}  // namespace

bool DriveHoldsExFat(Device& device) {
    return holdsExFat(
        [&device](std::uint64_t at, std::span<std::uint8_t> out) { return device.readAt(at, out).complete(out.size()); });
}

void ExFatPass::noteBootProblems(const exfat::Volume& vol) {
    PassProblems& p = host_.problemsFound();
    p.bootSectorUnreadable = vol.mainRegionUnreadable();
    p.bootSectorInvalid = !vol.mainRegionUnreadable() && !vol.mainRegionProblem().empty();
    p.bootSectorWhy = vol.mainRegionProblem();
    p.backupBootSectorUsed = vol.backupBootRegionUsed();
    p.backupBootSector = vol.backupBootRegionUsed() ? 12 : 0;
    // A heap past the card's end says nothing of where the photos are.
    host_.setDataAreaCredible(vol.clustersOnDevice() > 0);
}

void ExFatPass::run() {
    TextStore& t = frmPasser();
    PassHost& e = host_;
    // Kept while its old folders wait for a sweep.
    walker_ = std::make_unique<ExFatWalker>(e, e.reader().card());
    ExFatWalker& w = *walker_;
    std::string why;
    if (!w.open(why)) {
        e.logInfo("exFAT boot region unusable: " + why);
        throw EngineError(Failure::BootSectorUnreadable, t.text(storetext::WarningTitle), t.text(storetext::BootSectorUnreadable) + "\r\n\r\n" + t.text(storetext::DeepScanStillFinds));
    }
    exfat::Volume& vol = w.volume();
    const exfat::BootSector& boot = vol.boot();
    if (vol.backupBootRegionUsed())
        e.logInfo("The main boot region of the card is damaged (" + why + "): the backup boot region is used");
    noteBootProblems(vol);
    if (vol.bootChecksumFailed()) e.logInfo("No boot region of the card passes its checksum: its fields are used all the same");
    e.logInfo("exFAT volume" + (vol.label().empty() ? std::string() : " \"" + vol.label() + "\"") + ": " +
              std::to_string(boot.ClusterCount) + " clusters of " + std::to_string(vol.bytesPerCluster()) +
              " bytes, cluster heap at sector " + std::to_string(boot.ClusterHeapOffset));
    // The Deep Scan starts at the cluster heap, in the drive's sectors.
    const std::uint32_t driveBps = static_cast<std::uint32_t>(std::max(1, e.reader().driveBytesPerSector()));
    const std::uint64_t heapByte = std::uint64_t{boot.ClusterHeapOffset} * vol.bytesPerSector();
    e.setClusterHeap(static_cast<std::int64_t>(heapByte / driveBps), heapByte, vol.bytesPerCluster());
    if (e.stopRequested()) return;
    e.logInfo("Reading FAT Table");
    const std::string incomplete = t.text(storetext::FoldersIncomplete) + "\r\n\r\n" + t.text(storetext::DeepScanStillFinds);
    if (!w.walk()) throw EngineError(Failure::FoldersIncomplete, t.text(storetext::WarningTitle), incomplete);
    if (e.stopRequested()) return;
    e.logInfo("Saving files found");
    if (!w.saveThenFindOrphans()) throw EngineError(Failure::FoldersIncomplete, t.text(storetext::WarningTitle), incomplete);
    if (!e.oldFoldersPending()) walker_.reset();
    if (e.stopRequested()) return;
    e.logInfo("Finished Pre-Scan");
}

ExFatPass::ExFatPass(PassHost& host) : host_(host) {}

ExFatPass::~ExFatPass() = default;

std::unique_ptr<OldFolderSpotter> ExFatPass::spotOldFolders(std::uint64_t volumeByte) {
    return walker_ ? walker_->spotter(volumeByte, host_.slackSpool()) : nullptr;
}

bool ExFatPass::readOldFolders(const OldFolderSpotter* spotted, std::vector<HeldExtent> held) {
    const std::unique_ptr<ExFatWalker> w = std::move(walker_);
    return !w || w->findOrphansThenSave(spotted, std::move(held), host_.slackSpool());
}

}  // namespace camrescue
