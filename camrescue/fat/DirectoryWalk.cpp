// The breadth-first walk over every directory of the volume: live and deleted
// directories and files, deleted names restored from the standard name lists.

#include "camrescue/fat/FATEngine.h"
#include "camrescue/fat/OldFolderSpotter.h"

#include "camrescue/fat/WildcardMatch.h"
#include "camrescue/shell/StoreTexts.h"
#include "camrescue/shell/TextStore.h"

#include <fstream>

namespace camrescue {

namespace {

std::string trim(const std::string& s) {
    const char* ws = " \t\r\n";
    const auto b = s.find_first_not_of(ws);
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Appends the trimmed, non-blank lines to out. Binary mode may leave a "\r" at a line's end, which
// trim removes. A read error part way returns false, but the lines read before it stay in out.
bool readListFile(const std::string& path, std::vector<std::string>& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        line = trim(line);
        if (!line.empty()) out.push_back(line);
    }
    return !in.bad();
}

std::string programFolderFile(const std::string& name) {
    // With an empty program path the bare name is returned, which is then looked up in the working
    // directory.
    std::string folder = frmPasser().appPath();
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder + name;
}

}  // namespace

std::string StandardNameListsText(StandardNameLists lists) {
    TextStore& t = frmPasser();
    switch (lists) {
        case StandardNameLists::Read: break;
        case StandardNameLists::FolderListUnreadable:
            return t.text(storetext::StdDirsUnreadable) + "\r\n" + t.text(storetext::StdDirsConsequence);
        case StandardNameLists::FileListUnreadable:
            return t.text(storetext::StdFilesUnreadable) + "\r\n" + t.text(storetext::StdFilesConsequence);
    }
    return {};
}

bool FATEngine::LoadStandardNames() {
    standardNameLists_ = StandardNameLists::Read;
    // The folder list is read first, and if it fails the file list is not tried, so the state
    // names one unreadable list at a time.
    if (!readListFile(programFolderFile("stddirs.lis"), stdDirs_)) {
        standardNameLists_ = StandardNameLists::FolderListUnreadable;
        return false;
    }
    if (!readListFile(programFolderFile("stdfiles.lis"), stdFiles_)) {
        standardNameLists_ = StandardNameLists::FileListUnreadable;
        return false;
    }
    return true;
}

bool FATEngine::ReadAllDirectories() {
    currentFolder_.clear();
    // The root is read directly, with an empty currentFolder_, so its entries get paths without a
    // prefix. Its subfolders land in dirs_, which the walk below then works through.
    ReadDirectory(volume_.RootClusterNumber, volume_.FirstRootDirSector);
    if (stopRequested_) return false;
    return walkListedDirectories();
}

// Relies on scannedClusters_ and dirs_ as ReadAllDirectories left them: folders already read or
// listed there are not reported a second time as old ones.
bool FATEngine::ReadOldDirectories(const OldFolderSpotter* spotted) {
    // A format leaves a blank table and an empty root, but the old folders
    // are still in the data area, also after new photos were taken: look for
    // them in every cluster no live file or folder uses, and walk them too.
    if (!FindOrphanDirectories(spotted)) return false;
    return walkListedDirectories();
}

bool FATEngine::walkListedDirectories() {
    // The list grows while it is walked: breadth first, each directory once.
    for (std::size_t i = 0; i < dirs_.size(); ++i) {
        if (!dirs_[i].scanned) {
            // Reading a folder can append to dirs_ and move its storage, so the cluster and path
            // are copied out and the entry is reached by index, not through a kept reference.
            const std::int32_t cluster = dirs_[i].firstCluster;
            // A folder whose clusters were read already (reached under a
            // second name, or through a loop) gives nothing new.
            currentFolder_ = dirs_[i].path;
            if (listener_) listener_->OnListing(currentFolder_, static_cast<std::int32_t>(files_.size()));
            if (scannedClusters_.insert(cluster).second) ReadDirectory(cluster, 0);
            // A stop leaves the entry unmarked, because its folder may have been read only in
            // part.
            if (stopRequested_) return false;
            dirs_[i].scanned = true;
        }
    }
    return true;
}

bool FATEngine::mayHoldOldFolder(std::int32_t cluster) const {
    if (cluster < 2 || cluster > lastOrphanCluster()) return false;
    if (scannedClusters_.count(cluster)) return false;
    // A cluster that a live chain holds is that file's (or folder's).
    return table_.chainMode() == ConsecutiveClusters || !table_.inUse(cluster);
}

std::int64_t FATEngine::lastOrphanCluster() const {
    // Cluster numbers start at 2, so a volume of 100 clusters ends at cluster 101. The table's
    // last entry caps this, which keeps the search within the entries the table has.
    return std::min<std::int64_t>(static_cast<std::int64_t>(volume_.CountOfClusters) + 1, table_.lastEntry() + 1LL);
}

bool FATEngine::FindOrphanDirectories(const OldFolderSpotter* spotted) {
    const std::int64_t last = lastOrphanCluster();
    std::vector<std::uint8_t> sector;
    for (std::int64_t c = 2; c <= last; ++c) {
        // This stands before the skips below, so a long run of clusters in use still gives a stop
        // request its chance.
        if (c % 1024 == 0) {
            pump();
            if (stopRequested_) return false;
        }
        const auto cluster = static_cast<std::int32_t>(c);
        if (!mayHoldOldFolder(cluster)) continue;
        // Where a sweep went by, it looked already; elsewhere the first
        // sector is read.
        if (spotted && spotted->swept(cluster)) {
            // The sweep's answer is final for a cluster it passed: one it did not spot is dropped,
            // and one it did is listed without reading the sector again.
            if (!spotted->spotted(cluster)) continue;
        } else if (!readFirstSector(cluster, sector) || !firstSectorLooksLikeFolder(cluster, sector)) {
            continue;
        }
        bool listed = false;
        // dirKeys_ cannot catch this case, since its key includes the name: a folder listed as
        // "DCIM" at cluster 57 would differ from "FOUND.57". Hence the search by cluster alone.
        for (const auto& d : dirs_) listed = listed || d.firstCluster == cluster;
        if (listed) continue;
        DirectoryRecord rec;
        rec.name = "FOUND." + std::to_string(cluster);
        rec.path = rec.name;
        rec.firstCluster = cluster;
        AddDirectory(rec);
    }
    return true;
}

bool FATEngine::readFirstSector(std::int32_t cluster, std::vector<std::uint8_t>& sector) {
    const std::int32_t first = volume_.ClusterToSector(cluster);
    // The buffer takes the larger of the drive's and the volume's sector size, so it can be longer
    // than one volume sector; firstSectorLooksLikeFolder cuts it back.
    const std::int32_t bps = std::max<std::int32_t>(reader_.driveBytesPerSector(), volume_.boot.BytesPerSector);
    if (first < 0 || bps <= 0) return false;
    sector.assign(static_cast<std::size_t>(bps), 0);
    return reader_.read(first, 1, sector);
}

bool FATEngine::firstSectorLooksLikeFolder(std::int32_t cluster, std::span<const std::uint8_t> sector) const {
    // Only whole 32-byte records within one volume sector count: 512 bytes give 16. Below two
    // there is no room for the "." and ".." pair.
    const std::size_t records = std::min<std::size_t>(sector.size(), static_cast<std::size_t>(std::max<std::int32_t>(volume_.boot.BytesPerSector, 0))) / 32;
    if (records < 2) return false;
    const auto record = [&](std::size_t i) { return ParseDirectoryEntry(sector.subspan(i * 32, 32)); };
    // A folder's first cluster starts with its "." entry (pointing at
    // itself) and its ".." entry.
    const DirectoryEntry dot = record(0), dotdot = record(1);
    // The "." entry must name the very cluster it was found in, so a copy of a folder lying
    // elsewhere does not pass this test. The cluster that ".." names is not compared.
    if (ShortName(dot) == "." && (dot.Attributes & 0x10) && dot.FirstCluster() == cluster && ShortName(dotdot) == ".." &&
        (dotdot.Attributes & 0x10))
        return true;
    // A folder's later clusters survive where its first was written over
    // (a card formatted and used again puts its new folders there): nothing
    // but directory entries, at least two of them files.
    int files = 0;
    for (std::size_t i = 0; i < records; ++i) {
        const std::uint8_t* raw = sector.data() + i * 32;
        if (raw[0] == 0) break;   // the folder's end
        const DirectoryEntry e = record(i);
        if (e.Attributes == 0x0F) {   // a long-name part: an order number, no cluster
            // The low six bits are the part's number: 0x43 is part 3, flagged as the start of a
            // sequence. Twenty parts of 13 characters already hold 260, so a higher number means
            // other data. A deleted part has lost its number to 0xE5 and skips the test.
            const int order = raw[0] & 0x3F;
            if (raw[0] != 0xE5 && (order == 0 || order > 20)) return false;
            if (raw[26] != 0 || raw[27] != 0) return false;
            continue;
        }
        if ((e.Attributes & 0xC0) != 0 || !dirReader_.IsValidEntry(e)) return false;
        // Neither a label nor a folder, so a file; deleted ones count as well.
        if (!(e.Attributes & 0x18)) ++files;
    }
    // A blank sector stops at its first record with no files counted, so it is not taken for a
    // folder.
    return files >= 2;
}

void FATEngine::ReadDirectory(std::int32_t cluster, std::int32_t sector) {
    // The folder's sectors that cannot be read are counted against it: its
    // files there are missing, and the run must say so.
    const std::int64_t before = dirReader_.unreadableSectors();
    readDirectoryEntries(cluster, sector);
    if (const std::int64_t lost = dirReader_.unreadableSectors() - before; lost > 0)
        problems_.folderUnreadable(currentFolder_, lost);
}

void FATEngine::readDirectoryEntries(std::int32_t cluster, std::int32_t sector) {
    DirPosition pos;
    pos.cluster = cluster;
    pos.sector = sector;
    pos.index = 0;
    for (;;) {
        pump();
        if (stopRequested_) return;
        DirectoryEntry entry;
        std::string name;
        bool corrupted = false, longName = false;
        if (!dirReader_.GetDirectoryEntry(pos, entry, name, corrupted, longName)) return;
        const std::int32_t firstCluster = entry.FirstCluster();
        const bool deleted = entry.Name[0] == 0xE5;

        if (entry.Attributes & 0x10) {
            // Following these would lead back to the folder itself or its parent.
            if (name == "." || name == "..") continue;
            // The clusters of a deleted folder may hold other data by now, so it is followed only
            // if its "." and ".." entries are still there.
            if (deleted && !IsValidDeletedDirectory(firstCluster)) continue;
            DirectoryRecord rec;
            rec.name = name;
            rec.firstCluster = firstCluster;
            // Only the short name loses its first character on deletion; a long name keeps its
            // text and needs no guess.
            if (deleted && !longName) rec.name = MatchStandardName(ReplaceDeletedMark(name), false);
            rec.path = currentFolder_.empty() ? rec.name : currentFolder_ + "/" + rec.name;
            AddDirectory(rec);
        } else if (!(entry.Attributes & 0x08) && (dirReader_.IsValidEntry(entry) || (!corrupted && dirReader_.IsSoundButForItsName(entry)))) {
            FileRecord rec;
            rec.attributes = entry.Attributes;
            rec.firstCluster = firstCluster;
            rec.name = name;
            rec.size = entry.SizeBytes();
            rec.status = LiveEntry;
            rec.corrupted = corrupted;
            rec.folder = currentFolder_;
            rec.modified = DosEntryTime(static_cast<std::uint16_t>(entry.WriteDate), static_cast<std::uint16_t>(entry.WriteTime));
            rec.created = DosEntryTime(static_cast<std::uint16_t>(entry.CreationDate),
                                       static_cast<std::uint16_t>(entry.CreationTime), entry.CreationTenths);
            if (deleted) {
                // Starts from the worse case, which AddFile drops, and turns to DeletedClusterFree
                // when the table shows the first cluster free or the file is empty. Testing for
                // cluster 2 or above first keeps the table from being asked about its reserved
                // entries.
                rec.status = DeletedClusterInUse;
                if ((firstCluster >= 2 && ClassifyFATEntry(volume_.FATType, table_.ReadFATEntry(firstCluster, 0)) == FatFree) ||
                    rec.size == 0)
                    rec.status = DeletedClusterFree;
                if (!longName) {
                    rec.name = MatchStandardName(ReplaceDeletedMark(name), true);
                    // Set even when no list entry matched, since the "_" in front is then still
                    // not the real character.
                    rec.nameGuessed = true;
                }
            }
            AddFile(rec);
        }
    }
}

bool FATEngine::IsValidDeletedDirectory(std::int32_t cluster) {
    // Uses its own position, so the caller's place in the parent folder is untouched.
    DirPosition pos;
    pos.cluster = cluster;
    std::uint8_t raw[32];
    if (!dirReader_.GetNextFATRecord(pos, raw)) return false;
    DirectoryEntry first = ParseDirectoryEntry(raw);
    if (ShortName(first) != "." || !(first.Attributes & 0x10)) return false;
    if (!dirReader_.GetNextFATRecord(pos, raw)) return false;
    DirectoryEntry second = ParseDirectoryEntry(raw);
    return ShortName(second) == ".." && (second.Attributes & 0x10);
}

std::string FATEngine::ReplaceDeletedMark(const std::string& name) {
    // The deleted marker 0xE5 reads as U+00E5 ("\xC3\xA5" in UTF-8).
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        // The bound check comes before the second byte is looked at, so a name cut off after 0xC3
        // is copied as it is. A deleted "DCIM" arrives as this pair plus "CIM" and leaves as
        // "_CIM".
        if (static_cast<unsigned char>(name[i]) == 0xC3 && i + 1 < name.size() &&
            static_cast<unsigned char>(name[i + 1]) == 0xA5) {
            out += '_';
            ++i;
        } else {
            out += name[i];
        }
    }
    return out;
}

// Restores a lost first character by comparing all that follows it. For "_CIM" the tail is "CIM";
// a list entry "DCIM" has the same tail, so its "D" is put in front. The first match wins, so the
// order of the list matters, and without a match the trimmed name comes back unchanged.
std::string FATEngine::MatchStandardName(const std::string& name, bool useFileList) const {
    const std::string s = trim(name);
    if (s.empty()) return s;
    // The first character may be more than one UTF-8 byte.
    std::size_t firstLen = 1;
    while (firstLen < s.size() && (static_cast<unsigned char>(s[firstLen]) & 0xC0) == 0x80) ++firstLen;
    const std::string tail = s.substr(firstLen);
    for (const std::string& entry : useFileList ? stdFiles_ : stdDirs_) {
        std::size_t entryFirst = 1;
        while (entryFirst < entry.size() && (static_cast<unsigned char>(entry[entryFirst]) & 0xC0) == 0x80) ++entryFirst;
        if (WildcardMatch(tail, std::string_view(entry).substr(entryFirst))) return entry.substr(0, entryFirst) + tail;
    }
    return s;
}

void FATEngine::AddDirectory(const DirectoryRecord& record) {
    listDirectory(record, volume_.ClusterToSector(record.firstCluster));
}

void FATEngine::AddFile(const FileRecord& record) {
    if (record.status == DeletedClusterInUse) return;
    // A file with a size but no first cluster has no data that could be found; an empty file with
    // cluster 0 is kept.
    if (record.firstCluster == 0 && record.size != 0) return;
    listFile(record, volume_.ClusterToSector(record.firstCluster));
}

bool FATEngine::listDirectory(const DirectoryRecord& record, std::int64_t sector) {
    // The key is name and cluster, so one folder under two names is listed twice, while
    // walkListedDirectories reads its cluster once.
    if (!dirKeys_.insert({record.name, record.firstCluster}).second) return false;
    logInfo("FAT Directory : " + trim(record.name) + " @ " + std::to_string(record.firstCluster) + " Cluster (Sector " +
            std::to_string(sector) + ")");
    dirs_.push_back(record);
    return true;
}

bool FATEngine::listFile(const FileRecord& record, std::int64_t sector) {
    if (fileKeys_.count({record.name, record.size, record.firstCluster})) return false;
    FileRecord kept = record;
    if (!keepListed(kept)) return false;
    // The key is stored only once keepListed has accepted the file, so a refused one is not taken
    // for a duplicate later. It is built from record, not from the copy keepListed was given, to
    // agree with the lookup above.
    fileKeys_.insert({record.name, record.size, record.firstCluster});
    logInfo("FAT File : " + trim(record.name) + " @ " + std::to_string(record.firstCluster) + " Cluster (Sector " +
            std::to_string(sector) + ") (Size " + std::to_string(record.size) + ")");
    files_.push_back(kept);
    return true;
}

void FATEngine::tellListing(const std::string& folder) {
    if (listener_) listener_->OnListing(folder, static_cast<std::int32_t>(files_.size()));
}

std::string FATEngine::GetExtension(const std::string& name) {
    const std::string s = trim(name);
    const auto dot = s.rfind('.');
    if (s.empty() || dot == std::string::npos) return {};
    // Takes what follows the last dot, in its own case: "A.TAR.GZ" gives "GZ". A name ending in a
    // dot gives an empty text, just like one without a dot.
    return s.substr(dot + 1);
}

}  // namespace camrescue
