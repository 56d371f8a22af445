#pragma once
// The Deep Scan: ignores the file system, reads the drive's raw sectors in
// large chunks from the first data sector to the end, asks the catalogue for a
// recognised start at every sector boundary, and cuts each file out up to its
// end sequence, its fixed length or the next recognised start, writing it
// under a numbered name into the Deep Scan folder.

#include "camrescue/device/Device.h"
#include "camrescue/device/HeldBytesDevice.h"
#include "camrescue/fat/FATEngine.h"
#include "camrescue/platform/EngineError.h"
#include "camrescue/shell/LanguageStrings.h"
#include "camrescue/deepscan/DeepScanPosition.h"
#include "camrescue/wizard/RecoveryView.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The catalogue library's interface; its own types stay out of this header.
namespace sigcat {
class ISupportedFileTypes;
}

namespace camrescue {

using sigcat::ISupportedFileTypes;   // the catalogue, as the component gives it

struct DeepScanSettings {
    std::uint8_t drive = 0;             // 1 = A:, 5 = E: (the messages name it)
    // What the scan reads: the drive above as the run's device. The next
    // chunk is read on a thread of its own while the scan examines the
    // current one and reads files' headers: the device must answer reads
    // from two threads at once (FileDevice's, MemoryDevice's and
    // DriveDevice's do).
    std::shared_ptr<Device> device;
    std::int32_t bytesPerSector = 512;
    std::int64_t totalSectors = 0;
    // Where the scan starts: the first sector of the volume's data area as
    // this run's boot sector reading found it (0 for a whole disk).
    std::int64_t firstSector = 0;
    std::int32_t sectorsAtOnce = 0;     // sectors per chunk read
    std::int32_t retryCount = 1;        // read attempts per chunk (at least 1)
    std::string deepScanFolder;         // base folder + "My Recovered Device/Deep Scan/"
    // Files the file system pass saved whole from consecutive sectors: a start
    // at one of them is that file again, and is not saved a second time.
    std::vector<SavedExtent> alreadySaved;
    // Bytes of the drive this run holds on the destination already (the
    // files the file system pass saved and their slack): read from there,
    // not from the drive a second time. Positions are on the scanned drive.
    std::vector<HeldExtent> held;
    std::shared_ptr<SlackSpool> slack;
    // Told of every file the scan closes (the command line's report).
    std::function<void(const SavedFile&)> onFileSaved;
    // Shown each chunk as it is read, before it is examined: `bytes` of the
    // drive from firstByte, with a flag per sector that could not be read
    // (empty: every sector was). The search for old folders goes along.
    std::function<void(std::uint64_t firstByte, std::span<const std::uint8_t> bytes,
                       std::span<const std::uint8_t> unreadable)>
        onChunk;
    // Continues a stopped scan: from its next sector, on its chunk grid, with
    // its files passed over and its numbering (firstSector, sectorsAtOnce and
    // alreadySaved above are the position's then).
    std::optional<DeepScanPosition> resumeFrom;
    // Keeps the scan's position in the folder (DeepScanPosition.h) while it
    // runs and when it ends early.
    bool keepPosition = true;
    // Tells the front end the scan's end (its summary box); off where a
    // result page shows the counts (a reader gone is told all the same).
    bool tellFinished = true;
};

// What one Deep Scan did, beyond the count the run takes.
struct DeepScanResult {
    std::int64_t found = 0;             // files recognised (and saved)
    std::int64_t alreadySaved = 0;      // starts of files the file system pass had saved: not saved again
    std::int64_t readErrors = 0;        // failed read attempts
    std::int64_t unreadableSectors = 0; // sectors skipped because no attempt could read them
    std::uint64_t bytesRead = 0;        // what the scan asked of the drive (DriveReadCounts): bytes
    std::uint64_t reads = 0;            // and read commands
    // Files saved with an unreadable sector inside them (zeros in its place), by full path.
    std::vector<std::string> damagedFiles;
    bool completed = false;             // reached the drive's end (not stopped, not aborted, no error)
    bool readerGone = false;            // the drive stopped answering: the scan ended early
    bool stopped = false;
    bool aborted = false;               // a write or close failed, or another error ended the scan
    std::int64_t resumedAt = -1;        // the sector a continued scan began at
    std::int64_t positionKept = -1;     // ended early: the next sector its kept position names (-1: none kept)
};

// Which box a failed write of a saved file gets: NotWritten while the file
// went on or was closed, Incomplete when the next file's start ended it.
enum class DeepScanWriteFailure { NotWritten, Incomplete };

// What the scan has to say while and when it runs. The scan only reports;
// its front end speaks (DeepScanMessages: the boxes both programs show).
class DeepScanReport {
public:
    virtual ~DeepScanReport() = default;
    // A saved file's bytes could not be written or it could not be closed:
    // the scan ends.
    virtual void fileNotWritten(const std::string& path, DeepScanWriteFailure failure) = 0;
    // Before fileNotWritten: the writer raised error `raised` (FileWriteRaisedTexts).
    virtual void writeRaised(long raised) { (void)raised; }
    // The drive could not be opened: `text` says why (the device layer's words).
    virtual void driveNotOpened(const std::string& text) { (void)text; }
    // Not one sector of the chunk the scan begins with can be read.
    virtual void dataAreaUnreadable() = 0;
    // The scan ended: at the drive's end, stopped, or its reader went away.
    virtual void finished(const DeepScanResult& result) = 0;
    // An error ended the scan (on `drive`) before its end.
    virtual void failed(const EngineError& error, std::uint8_t drive) = 0;
};

class DeepScan {
public:
    // catalogue may be null: then nothing is recognised. stopFlag and
    // fileCounter are the page's: Stop sets the flag; the counter continues
    // across runs of the same page.
    // The scan tells `report` what it has to say (the report outlives the
    // scan); without one it shows the boxes both programs show
    // (DeepScanMessages).
    DeepScan(const DeepScanSettings& settings, ISupportedFileTypes* catalogue, const RecoveryWizardTexts& texts,
             RecoveryView& view, bool& stopFlag, std::int64_t& fileCounter, DeepScanReport* report = nullptr);
    ~DeepScan();

    // Runs the scan to the end; `found` is the number of recognised files.
    DeepScanResult RunDeepScan(std::int32_t& found);

    // Size of the scan buffer: the largest chunk plus one byte.
    static constexpr std::size_t kScanBufferSize = 2048001;
    static constexpr std::int32_t kMaxChunkBytes = 2048000;

private:
    friend class DeepScanSweep;   // one run of the scan, in its steps
    void updateProgress(std::int64_t currentSector);

    DeepScanSettings settings_;
    std::unique_ptr<DeepScanReport> ownReport_;   // the boxes, when no report was handed in
    DeepScanReport* report_ = nullptr;
    ISupportedFileTypes* catalogue_;
    const RecoveryWizardTexts& texts_;
    RecoveryView& view_;
    bool& stopFlag_;
    std::int64_t& fileCounter_;
};

}  // namespace camrescue
