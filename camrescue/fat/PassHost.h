#pragma once
// What a file system's walk needs of the pass it runs in: the events it
// raises, the folder and file records it lists, the one saver and its loop,
// the card as the pass reads it, and where it says what the volume is. The
// FAT walk is the pass's own; the exFAT walk (ExFatPass) reaches the pass
// through this interface only.

#include "camrescue/device/HeldBytesDevice.h"
#include "camrescue/fat/PassProblems.h"
#include "camrescue/fat/ListedRecords.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace camrescue {

class VolumeReader;

// A listed file's bytes on the card, in the file's order, and what the
// saver may make of them.
struct ListedRuns {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;   // byte on the card, bytes (whole clusters)
    std::uint64_t length = 0;                                    // the file's bytes: what is written
    // Bytes from here on were never written on the card: zeros (exFAT's
    // valid data length).
    std::uint64_t valid = UINT64_MAX;
    bool consecutive = false;   // its whole length in one run: the sweep's file may be it, the Deep Scan passes over it
    bool holdPieces = true;     // the runs read whole are kept for the Deep Scan
    bool live = false;          // a live entry (not a deleted one)
};

class PassHost {
public:
    virtual ~PassHost() = default;

    // Events.
    virtual void logInfo(const std::string& text) = 0;
    virtual void logError(const std::string& text) = 0;
    virtual void pump() = 0;
    virtual bool stopRequested() const = 0;
    // The folder read next, with the files listed so far.
    virtual void tellListing(const std::string& folder) = 0;

    // Records. A folder or file listed twice (by name, size and first
    // cluster) is listed once; a file no one wants is not listed. sector:
    // where its first cluster lies, for the log. False: not listed.
    virtual bool listDirectory(const DirectoryRecord& record, std::int64_t sector) = 0;
    virtual bool listFile(const FileRecord& record, std::int64_t sector) = 0;
    virtual std::vector<DirectoryRecord>& directoryRecords() = 0;
    virtual const std::vector<FileRecord>& fileRecords() const = 0;
    virtual FileRecord& fileRecord(std::size_t i) = 0;

    // Saving: startSaving once, saveListedFrom for the files from `first` on
    // (in the order of their first cluster; false: stopped, or the reader
    // went away), finishSaving once. saveAt(i, subPath) saves file i,
    // through saveListed.
    using FirstBytes = std::function<std::optional<std::vector<std::uint8_t>>(std::size_t)>;
    using SaveAt = std::function<bool(std::size_t, const std::string&)>;
    virtual void startSaving() = 0;
    virtual bool saveListedFrom(std::size_t first, const FirstBytes& firstBytesAt, const SaveAt& saveAt) = 0;
    virtual void finishSaving() = 0;
    virtual bool saveListed(FileRecord& file, const std::string& subPath, const ListedRuns& runs) = 0;
    virtual void notSaved(const FileRecord& file, const std::string& why) = 0;
    virtual bool readerGone() const = 0;

    // The card as the pass reads it; after a sweep the bytes the run holds
    // come from the destination (holdBytes), and with the card gone nothing
    // else can be read.
    virtual VolumeReader& reader() = 0;
    virtual void holdBytes(std::vector<HeldExtent> held) = 0;
    virtual bool cardGone() const = 0;

    // The volume: where its clusters lie (its first data sector in the
    // drive's sectors, its cluster heap's byte and cluster size), what its
    // boot region could not give, and whether its layout fits the card.
    virtual void setClusterHeap(std::int64_t firstDataSector, std::uint64_t heapByte, std::uint64_t clusterBytes) = 0;
    virtual PassProblems& problemsFound() = 0;
    virtual void setDataAreaCredible(bool credible) = 0;

    // Old folders: whether their search waits for a sweep, and whether it
    // does now.
    virtual bool oldFoldersLater() const = 0;
    virtual void setOldFoldersPending(bool pending) = 0;
    virtual bool oldFoldersPending() const = 0;
    virtual const std::shared_ptr<SlackSpool>& slackSpool() const = 0;
};

}  // namespace camrescue
