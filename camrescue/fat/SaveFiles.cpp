// Saving the listed files: the loop over them in the order of their
// clusters, the limits, and a FAT file's cluster list (the saver itself is
// SaveRuns.cpp).

#include "camrescue/fat/FATEngine.h"
#include "camrescue/device/DiskSpace.h"
#include "camrescue/device/ReaderGone.h"

#include "camrescue/carve/StartCheck.h"
#include "camrescue/carve/formats/Format.h"

#include "camrescue/output/OutputFile.h"
#include "camrescue/output/OutputNames.h"
#include "camrescue/platform/RaisedError.h"
#include "camrescue/platform/UserInterface.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <new>
#include <thread>

namespace camrescue {

namespace {

// Thrown by the steps of saving one file and caught at the end of SaveFATFileEXT, where its text
// goes into the log.
struct SaveError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace

bool FATEngine::SaveFoundFiles(std::size_t first) {
    return saveListedFrom(
        first, [this](std::size_t i) { return firstBytesOf(files_[i]); },
        [this](std::size_t i, const std::string& subPath) { return SaveFATFileEXT(files_[i], subPath); });
}

void FATEngine::startSaving() {
    savedCount_ = 0;
    overwrittenCount_ = 0;
    filesAnnounced_ = 0;
    noRoom_ = NoRoom{};
    savingCardBytes_ = cardBytes();
    // The slack of each saved file's last cluster, for the Deep Scan: it
    // reads those bytes from here, not from the card again.
    slack_ = oldFoldersLater_ ? SlackSpool::create(destFolder_) : nullptr;
    limits_.start(outputLimited_ ? SaveLimits::kCardMultiple * savingCardBytes_ : 0);
}

bool FATEngine::saveListedFrom(std::size_t first, const FirstBytes& firstBytesAt, const SaveAt& saveAt) {
    // The total grows when the old folders add files: told again, never twice the same.
    if (listener_ && (first == 0 || files_.size() > filesAnnounced_))
        listener_->OnFATFilesFound(static_cast<std::int32_t>(files_.size()));
    filesAnnounced_ = files_.size();
    std::vector<std::size_t> order;
    for (std::size_t i = first; i < files_.size(); ++i) order.push_back(i);
    // In the order their data lies on the card: one sweep over it, and a
    // reader that goes away late has given every file before that point.
    std::stable_sort(order.begin(), order.end(),
                     [this](std::size_t a, std::size_t b) { return files_[a].firstCluster < files_[b].firstCluster; });
    const auto bytesOf = [this](std::size_t i) { return static_cast<std::uint64_t>(std::max<std::int64_t>(files_[i].size, 0)); };
    std::uint64_t total = 0, done = 0;
    for (std::size_t i : order) total += bytesOf(i);
    for (std::size_t k = 0; k < order.size(); ++k) {
        if (stopRequested_ || readerGone_) return false;
        done += bytesOf(order[k]);
        saveListedFile(order[k], firstBytesAt, saveAt, noRoom_);
        pump();
        if (listener_) {
            listener_->OnSavingBytes(done, total);
            listener_->OnProgress(static_cast<std::int32_t>(first + k + 1));
        }
    }
    return true;
}

void FATEngine::finishSaving() { tellSaveLimits(noRoom_); }

bool FATEngine::keepListed(FileRecord& record) const {
    const std::string ext = GetExtension(record.name);
    if (searchAllowed(ext)) return true;
    // A name no format knows (no extension, .DAT, .BIN): its first bytes tell.
    record.byStart = formats::FindFormat(ext) == nullptr && record.size >= 16;
    return record.byStart;
}

bool FATEngine::wantedOnSaving(const FileRecord& file, const std::optional<std::vector<std::uint8_t>>& head) const {
    if (!file.byStart) return searchAllowed(GetExtension(file.name));
    const formats::Format* format = head ? formats::FormatOfStart(*head) : nullptr;
    return format && searchAllowed(formats::Extensions(*format).front());
}

void FATEngine::saveListedFile(std::size_t i, const FirstBytes& firstBytesAt,
                               const std::function<bool(std::size_t, const std::string&)>& saveAt, NoRoom& noRoom) {
    const FileRecord& file = files_[i];
    // The run's key as listed: saving may move a re-aligned entry's first cluster.
    const std::int64_t firstCluster = file.firstCluster, size = file.size;
    if (!file.byStart && !searchAllowed(GetExtension(file.name))) return;
    if (limits_.repeats(firstCluster, size)) return;
    std::optional<std::vector<std::uint8_t>> head;
    if (file.byStart || file.status != LiveEntry) head = firstBytesAt(i);
    if (!wantedOnSaving(file, head)) return;
    const bool overwritten = file.status != LiveEntry && !file.byStart && head &&
                             carve::StartsLike(GetExtension(file.name), *head) == false;
    if (overwritten) ++overwrittenCount_;
    // Another file's bytes under a photo's name help nobody.
    if (overwritten && !keepOverwritten_) return;
    if (size > 0 && !HasFreeSpace(destFolder_, size)) {
        if (noRoom.count++ == 0) noRoom.first = file.name + " (" + std::to_string(size) + " bytes)";
        return;
    }
    // A file writes no more than its clusters hold: never more than the card.
    const std::int64_t card = savingCardBytes_;
    const bool wasReached = limits_.budgetReached();
    if (!limits_.withinBudget(card > 0 ? std::min(size, card) : size)) {
        if (!wasReached)
            logError("Stopped saving after writing " + std::to_string((limits_.written() + 524288) / 1048576) +
                     " MB, twice the card's size: the files listed after it are not saved");
        return;
    }
    std::string subPath = overwritten ? "/Overwritten/" : "/";
    if (keepFolders_) subPath += SafeFolderPath(file.folder);
    savingOverwritten_ = overwritten;
    lastWritten_ = 0;
    if (saveAt(i, subPath)) {
        ++savedCount_;
        limits_.saved(firstCluster, size, lastWritten_);
    }
    savingOverwritten_ = false;
}

void FATEngine::tellSaveLimits(const NoRoom& noRoom) {
    if (noRoom.count > 0)
        logError("Not enough free space in " + destFolder_ + ": " + std::to_string(noRoom.count) +
                 " file(s) were not saved, the first of them " + noRoom.first);
    if (overwrittenCount_ > 0)
        logError(std::to_string(overwrittenCount_) + " deleted file(s) had been overwritten by other data and " +
                 (keepOverwritten_ ? "were saved into " + destFolder_ + "Overwritten/" : std::string("were not saved")));
    problems_.entriesAlreadySaved = limits_.alreadySaved();
    problems_.outputLimitBytes = limits_.budget();
    problems_.outputWritten = limits_.written();
    problems_.filesOverOutputLimit = limits_.overBudget();
}

std::optional<std::vector<std::uint8_t>> FATEngine::firstBytesOf(const FileRecord& file) {
    if (file.corrupted || file.size <= 0) return std::nullopt;   // its first cluster is found while saving
    const std::int32_t sector = volume_.ClusterToSector(file.firstCluster);
    const std::int32_t bps = reader_.driveBytesPerSector();
    if (sector < 0 || bps <= 0 || file.firstCluster < 2 || file.firstCluster > volume_.CountOfClusters + 1)
        return std::nullopt;
    std::vector<std::uint8_t> head(static_cast<std::size_t>(bps));
    if (!reader_.read(sector, 1, head)) return std::nullopt;   // cannot tell: saved as before
    head.resize(static_cast<std::size_t>(std::min<std::int64_t>(file.size, bps)));
    return head;
}

bool FATEngine::HasFreeSpace(const std::string& folder, std::int64_t size) const {
    const double freeBytes = GetDiskFreeBytes(folder);
    const double freeMB = std::round(freeBytes / 1024.0 / 1024.0 * 100.0) / 100.0;
    if (size == 0) return freeMB > 1.0;
    if (size < 0) return false;
    // Strictly greater, and measured on free space rounded to hundredths of a megabyte.
    return freeMB * 1024.0 * 1024.0 > static_cast<double>(size);
}

std::vector<std::int32_t> FATEngine::BuildClusterList(FileRecord& file) {
    const BootSector& b = volume_.boot;
    const auto tableAt = [this](std::int64_t c) -> std::int32_t {
        if (c < 0 || c >= static_cast<std::int64_t>(table_.entries().size()))
            throw SaveError("its cluster chain leads to cluster " + std::to_string(c) + ", outside the allocation table");
        return table_.entries()[static_cast<std::size_t>(c)];
    };
    if (file.corrupted) {
        // Walk a re-aligned entry back to the start of the consecutive chain leading into it.
        std::int32_t c = file.firstCluster;
        for (;;) {
            const std::int32_t prev = tableAt(static_cast<std::int64_t>(c) - 1);
            if (prev == 0 || prev > volume_.CountOfClusters || (prev != c && prev != c - 1)) break;
            c = prev - 1;
        }
        file.firstCluster = c;
    }
    std::vector<std::int32_t> list{file.firstCluster};
    std::int64_t covered = b.SectorsPerCluster;
    if (file.size > 0) {
        std::int32_t cur = file.firstCluster;
        for (;;) {
            const std::int32_t next = tableAt(cur);
            if (ClassifyFATEntry(volume_.FATType, next) == FatEnd) break;
            if (next > volume_.CountOfClusters) break;
            bool last = false;
            if (next == 0) {
                ++cur;
                // A deleted file's chain is gone. Its clusters are the free
                // ones in order: a cluster a live file owns now was never its
                // (the way files are written into the holes of a used card).
                if (file.status != 0)
                    while (cur <= volume_.CountOfClusters + 1 && cur < static_cast<std::int64_t>(table_.entries().size()) && tableAt(cur) != 0)
                        ++cur;
            } else {
                cur = next;
                last = file.status == 1;   // a deleted file takes no more than this link
            }
            list.push_back(cur);
            covered += b.SectorsPerCluster;
            if (last || covered * b.BytesPerSector >= file.size || cur > volume_.CountOfClusters) break;
            // A chain longer than the volume has clusters runs in a loop: the
            // file is cut short there instead of written to its stated size.
            if (list.size() > static_cast<std::size_t>(std::max<std::int64_t>(volume_.CountOfClusters, 0))) break;
        }
        const std::int64_t chainBytes = static_cast<std::int64_t>(list.size()) * b.SectorsPerCluster * b.BytesPerSector;
        if (file.size - chainBytes > 512) {
            file.size = chainBytes;
            file.cutShort = true;
        }
    }
    return list;
}

void FATEngine::reportSaved(const std::string& folder, const std::string& savedName, const std::string& path,
                            const FileRecord& file, std::int64_t startSector, std::int64_t written,
                            std::int64_t unreadable, std::vector<std::pair<std::uint64_t, std::uint64_t>> runs) {
    lastWritten_ = written;
    // The saved file carries the time its entry gives, not the time of the rescue.
    if (file.modified) SetFileTime(path, file.modified->epoch);
    if (unreadable > 0) damagedFiles_.push_back(path);
    if (file.cutShort) problems_.cutShortFiles.push_back(path);
    if (!listener_) return;
    listener_->OnFoundFATFile(folder, savedName);
    SavedFile saved;
    saved.source = SavedFileSource::FileSystem;
    saved.path = path;
    saved.originalName = file.name;
    saved.originalFolder = file.folder;
    saved.deleted = file.status != 0;
    saved.startSector = startSector;
    saved.size = written;
    saved.unreadableSectors = unreadable;
    saved.takenFrom = takingOverFrom_;
    saved.runs = std::move(runs);
    if (file.modified) saved.modified = file.modified->text;
    if (file.created) saved.created = file.created->text;
    saved.nameGuessed = file.nameGuessed;
    saved.status = savingOverwritten_                 ? SavedFileStatus::Overwritten
                   : unreadable > 0 || file.cutShort ? SavedFileStatus::Damaged
                                      : SavedFileStatus::Complete;
    listener_->OnSavedFile(saved);
}

bool FATEngine::SaveFATFileEXT(FileRecord& file, const std::string& subPath) {
    ListedRuns runs;
    try {
        const BootSector& b = volume_.boot;
        const std::vector<std::int32_t> list = BuildClusterList(file);
        const std::int32_t driveBps = reader_.driveBytesPerSector();
        if (driveBps <= 0) throw SaveError("the drive's sector size is unknown");
        const std::uint64_t clusterBytes =
            static_cast<std::uint64_t>(b.SectorsPerCluster) * static_cast<std::uint64_t>(b.BytesPerSector);
        for (const std::int32_t c : list) {
            const std::int32_t sector = volume_.ClusterToSector(c);
            if (sector < 0) throw SaveError("its cluster " + std::to_string(c) + " lies past the volume's addressable sectors");
            const std::uint64_t at = static_cast<std::uint64_t>(sector) * static_cast<std::uint64_t>(driveBps);
            if (!runs.runs.empty() && runs.runs.back().first + runs.runs.back().second == at)
                runs.runs.back().second += clusterBytes;
            else
                runs.runs.emplace_back(at, clusterBytes);
        }
        runs.length = file.size > 0 ? static_cast<std::uint64_t>(file.size) : 0;
        // Whole, from consecutive sectors: exactly the drive's bytes from its
        // first sector on. A file cut short is not the card's whole file: the
        // Deep Scan may find all of it.
        runs.holdPieces = driveBps == b.BytesPerSector;
        runs.consecutive = file.size > 0 && !file.cutShort && runs.holdPieces && runs.runs.size() == 1;
        runs.live = file.status == LiveEntry;
    } catch (const std::exception& e) {
        notSaved(file, e.what());
        return false;
    }
    return saveListed(file, subPath, runs);
}

bool FATEngine::takeOverAt(std::uint64_t firstByte, std::int64_t startSector, const FileRecord& file,
                           const std::string& folder, const std::string& savedName, const std::string& path) {
    const auto it = takeOver_.find(firstByte);
    if (it == takeOver_.end() || it->second.fileSize != static_cast<std::uint64_t>(file.size)) return false;
    // The sweep's file is this file's bytes, from its first sector to its
    // size: it is moved under the name (never over another file), not written again.
    const std::string from = it->second.path;
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != file.size) return false;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) return false;
    takeOver_.erase(it);
    if (file.attributes & 0x01) ::chmod(path.c_str(), st.st_mode & ~(S_IWUSR | S_IWGRP | S_IWOTH));
    takingOverFrom_ = from;
    const std::uint64_t bps = static_cast<std::uint64_t>(std::max(reader_.driveBytesPerSector(), 1));
    reportSaved(folder, savedName, path, file, startSector, file.size, 0,
                {{static_cast<std::uint64_t>(startSector) * bps, static_cast<std::uint64_t>(file.size)}});
    takingOverFrom_.clear();
    return true;
}

void FATEngine::holdPiece(std::vector<HeldExtent>& pieces, std::uint64_t firstByte, std::span<const std::uint8_t> run,
                          std::int32_t written, std::int64_t fileOffset) {
    HeldExtent piece;
    piece.firstByte = firstByte;
    piece.size = static_cast<std::uint64_t>(written);
    piece.fileOffset = static_cast<std::uint64_t>(fileOffset);
    const std::span<const std::uint8_t> rest = run.subspan(static_cast<std::size_t>(written));
    // The run's sectors past the file's end (its last cluster's slack).
    if (!rest.empty() && slack_) {
        piece.slackAt = slack_->keep(rest);
        if (piece.slackAt >= 0) piece.slackBytes = static_cast<std::uint32_t>(rest.size());
    }
    pieces.push_back(std::move(piece));
}

void FATEngine::notSaved(const FileRecord& file, const std::string& why) {
    output_.abandon();
    const std::string name = file.folder.empty() ? file.name : file.folder + "/" + file.name;
    logError(name + " could not be saved: " + why + ".");
    // A drive that went away is said once by the run, not once per file.
    if (!readerGone_) problems_.filesNotSaved.push_back(name + " (" + why + ")");
    else if (listener_) listener_->OnNotSavedReaderGone(name);
}

}  // namespace camrescue
