#include "camrescue/deepscan/DeepScanSweep.h"

#include "camrescue/carve/CarveLimits.h"
#include "camrescue/carve/formats/Format.h"
#include "camrescue/device/DriveOpen.h"
#include "camrescue/device/HeldBytesDevice.h"
#include "camrescue/output/OutputNames.h"

#include <stdexcept>
#include "camrescue/platform/EngineError.h"
#include "camrescue/platform/RaisedError.h"
#include "camrescue/platform/UserInterface.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

namespace camrescue {

namespace {

// How often the scan's position is kept in the folder while it runs.
constexpr auto kKeepPositionEvery = std::chrono::seconds(2);

// What ended the scan, as the scan reports it: its own errors as they are, a
// component's numbered error with its number, anything else as unexpected.
EngineError endedBy(const std::exception& e) {
    if (const auto* own = dynamic_cast<const EngineError*>(&e)) return *own;
    if (const auto* raised = dynamic_cast<const RaisedError*>(&e))
        return EngineError(Failure::Raised, raised->source(), raised->description(), static_cast<int>(raised->number()));
    return EngineError(Failure::Unexpected, "DeepScan", e.what());
}

}  // namespace

DeepScanSweep::DeepScanSweep(DeepScan& scan, DeepScanSettings& settings, DeepScanReport& report)
    : scan_(scan), settings_(settings), report_(report), bps_(settings.bytesPerSector), folder_(settings.deepScanFolder),
      resume_(settings.resumeFrom), savedBefore_(settings.resumeFrom ? settings.resumeFrom->filesSaved : 0),
      lastKept_(std::chrono::steady_clock::now()) {}

DeepScanResult DeepScanSweep::run(std::int32_t& foundOut) {
    const ReadCounts readBefore = DriveReadCounts();
    try {
        prepare();
        while (currentSector_ < totalSectors_ && !scan_.stopFlag_ && !writer_->aborted()) {
            if (!readChunk()) break;
            examineChunk();
        }
        finish();
        writer_->stopWriting();
    } catch (const std::exception& e) {
        failed(e);
    }
    foundOut = static_cast<std::int32_t>(std::min<std::int64_t>(result_.found, INT32_MAX));
    const ReadCounts readNow = DriveReadCounts();
    result_.bytesRead = readNow.bytes - readBefore.bytes;
    result_.reads = readNow.reads - readBefore.reads;
    return result_;
}

void DeepScanSweep::prepare() {
    if (bps_ <= 0 || bps_ > DeepScan::kMaxChunkBytes)
        throw EngineError(Failure::InvalidSectorSize, "DeepScan", "Invalid sector size");
    if (!folder_.empty()) {
        std::string f = folder_;
        while (f.size() > 1 && f.back() == '/') f.pop_back();
        struct stat st;
        if (::stat(f.c_str(), &st) != 0 && ::mkdir(f.c_str(), 0777) != 0) throw EngineError::fromErrno(errno, "DeepScan", true);
    }
    RecoveryView& view = scan_.view_;
    scan_.stopFlag_ = false;
    runningTotal_ = view.filesFound;
    view.readErrors = 0;
    view.changed("readErrors");
    view.setStatus(scan_.texts_.line(RecoveryLine::Scanning));
    view.setCurrent("");
    ui().pumpEvents();
    openDevice();
    totalSectors_ = settings_.totalSectors;
    firstSector_ = std::clamp<std::int64_t>(settings_.firstSector, 0, totalSectors_);
    currentSector_ = firstSector_;
    const std::int64_t maxChunk = std::max<std::int64_t>(1, DeepScan::kMaxChunkBytes / bps_);
    sectorsAtOnce_ = std::clamp<std::int64_t>(settings_.sectorsAtOnce, 1, maxChunk);
    retries_ = std::max(1, settings_.retryCount);
    matcher_ = std::make_unique<StartMatcher>(scan_.catalogue_, std::span<const std::uint8_t>{});
    matcher_->setSectorSize(bps_);
    startPosition();
    buffer_.assign(DeepScan::kScanBufferSize, 0);
    ahead_ = std::make_unique<ChunkAhead>(*device_, bps_, DeepScan::kScanBufferSize);
    unreadable_.assign(static_cast<std::size_t>(sectorsAtOnce_), 0);
    matcher_->lend(buffer_);
    saved_ = std::make_unique<AlreadySaved>(settings_.alreadySaved, bps_);
    carver_.emplace(*matcher_, *saved_, bps_, [this](const std::string& type, std::int64_t sector, std::int64_t inChunk) {
        return measure(type, sector, inChunk);
    });
    makeWriter();
}

void DeepScanSweep::openDevice() {
    // The card as the run's one device; the bytes the run holds on the
    // destination already are read from there.
    const std::shared_ptr<Device> drive = settings_.device;
    if (!drive) throw std::invalid_argument("the Deep Scan was given no drive to read");
    // A refusal of the device service is said once (perhaps by the page already).
    if (std::string why; !drive->open(&why) && !why.empty() &&
        FailureToSay(settings_.drive))
        openFailures_.add(why);
    if (!settings_.held.empty()) heldDevice_ = std::make_shared<HeldBytesDevice>(drive, settings_.held, settings_.slack);
    // What the structure readers read ahead of the sweep is read once.
    keptReads_ = std::make_shared<KeptReadsDevice>(heldDevice_ ? heldDevice_ : drive, kKeptReadBytes);
    device_ = keptReads_.get();
}

void DeepScanSweep::startPosition() {
    // The files of a continued scan take the numbers it would have given
    // them: those it made after its kept position are made again and
    // kept once (see GiveRecoveredFileName); new ones follow the highest.
    if (resume_) {
        const std::int64_t next = std::clamp(resume_->nextSector, firstSector_, totalSectors_);
        currentSector_ = firstSector_ + (next - firstSector_) / sectorsAtOnce_ * sectorsAtOnce_;
        enterAt_ = next - currentSector_;
        scan_.fileCounter_ = resume_->nextFileNumber - 1;
        remakeBelow_ = HighestDeepScanNumber(folder_) + 1;
        result_.resumedAt = next;
    }
    if (!settings_.keepPosition || folder_.empty()) return;
    position_.totalSectors = totalSectors_;
    position_.bytesPerSector = bps_;
    position_.driveHash = resume_ ? resume_->driveHash : DriveFirstSectorHash(*device_, bps_);
    position_.catalogueHash = CatalogueHash(scan_.catalogue_);
    position_.firstSector = firstSector_;
    position_.sectorsAtOnce = static_cast<std::int32_t>(sectorsAtOnce_);
    position_.nextSector = currentSector_ + enterAt_;
    position_.nextFileNumber = scan_.fileCounter_ + 1;
    position_.filesSaved = savedBefore_;
    position_.passedOver = settings_.alreadySaved;
    // A drive whose first sector cannot be read cannot be recognised again.
    keeping_ = !position_.driveHash.empty();
    keepPosition();
}

void DeepScanSweep::makeWriter() {
    writer_.emplace(folder_, scan_.fileCounter_, resume_, remakeBelow_, report_, result_,
                    DeepScanWriter::Hooks{settings_.onFileSaved, [this] { uncount(); },
                                          [this](const std::string& name) { scan_.view_.setCurrent(name); }});
    // Written behind the scan, a chunk's bytes are written while the next
    // one is examined: three buffers take turns (examined, read ahead,
    // being written). The writer is done with them before they go.
    if (writer_->writesBehind()) turns_.emplace(DeepScan::kScanBufferSize);
}

bool DeepScanSweep::readChunk() {
    DeepScanWriter& file = *writer_;
    scan_.updateProgress(currentSector_);
    if (keeping_ && std::chrono::steady_clock::now() - lastKept_ >= kKeepPositionEvery) {
        // The position names only files that are on disk.
        file.settle();
        notePosition();
        keepPosition();
    }
    chunk_ = std::min(sectorsAtOnce_, totalSectors_ - currentSector_);
    chunkBytes_ = static_cast<std::size_t>(chunk_ * bps_);
    keptReads_->passed(static_cast<std::uint64_t>(currentSector_) * static_cast<std::uint64_t>(bps_));
    std::fill(unreadable_.begin(), unreadable_.end(), 0);
    if (turns_) {
        // The last chunk's buffer waits for its writes; the one set
        // aside before it takes this chunk once its writes are done.
        file.waitFor(turns_->turn(buffer_, file.steps()));
        matcher_->lend(buffer_);
    }
    bool ok = false;
    switch (ahead_->outcomeFor(currentSector_, chunk_)) {
        case ChunkAhead::State::Filled:
            // Read while the chunk before was examined.
            std::swap(buffer_, ahead_->bytes);
            matcher_->lend(buffer_);
            ok = true;
            break;
        case ChunkAhead::State::Failed:
            // Not read whole: not tried whole again, but sector by sector below.
            break;
        default:
            ok = device_->readAt(static_cast<std::uint64_t>(currentSector_) * static_cast<std::uint64_t>(bps_),
                                 std::span<std::uint8_t>(buffer_.data(), chunkBytes_))
                     .complete(chunkBytes_);
            break;
    }
    if (!scan_.stopFlag_)
        ahead_->expect(currentSector_ + chunk_, std::min(sectorsAtOnce_, totalSectors_ - (currentSector_ + chunk_)));
    tellOpenFailures();
    chunkReadWhole_ = ok;
    if (!ok && !readChunkSectorBySector()) return false;
    if (ok) consecutiveUnreadable_ = 0;
    if (settings_.onChunk)
        settings_.onChunk(static_cast<std::uint64_t>(currentSector_) * static_cast<std::uint64_t>(bps_),
                          std::span<const std::uint8_t>(buffer_.data(), chunkBytes_),
                          ok ? std::span<const std::uint8_t>()
                             : std::span<const std::uint8_t>(unreadable_.data(), static_cast<std::size_t>(chunk_)));
    return true;
}

bool DeepScanSweep::readChunkSectorBySector() {
    // What a failed read left behind is never taken for data (a
    // successful read overwrites the whole chunk, so the fill is
    // only needed here).
    std::fill(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(chunkBytes_), 1);
    // The chunk holds an unreadable sector: read it sector by sector.
    ++result_.readErrors;
    ui().pumpEvents();
    const SectorBySector got =
        ReadSectorBySector(*device_, bps_, currentSector_, retries_, std::span<std::uint8_t>(buffer_.data(), chunkBytes_),
                           unreadable_, consecutiveUnreadable_, [] { ui().pumpEvents(); });
    result_.readErrors += got.failedAttempts;
    result_.unreadableSectors += got.unreadable;
    result_.readerGone = got.readerGone;
    tellOpenFailures();
    RecoveryView& view = scan_.view_;
    view.readErrors = result_.readErrors;
    view.changed("readErrors");
    view.unreadableSectors = result_.unreadableSectors;
    view.changed("unreadableSectors");
    if (result_.readerGone) return false;
    if (got.readable == 0 && currentSector_ == firstSector_) {
        report_.dataAreaUnreadable();
        return false;
    }
    if (consecutiveUnreadable_ >= kGiveUpAfterUnreadable) result_.readerGone = true;
    return !result_.readerGone;
}

void DeepScanSweep::examineChunk() {
    DeepScanWriter& file = *writer_;
    file.newChunk();
    const CarveChunk chunk{currentSector_, std::span<const std::uint8_t>(buffer_.data(), chunkBytes_),
                           std::span<const std::uint8_t>(unreadable_.data(), static_cast<std::size_t>(chunk_)),
                           chunkReadWhole_, enterAt_};
    enterAt_ = 0;
    currentSector_ += carver_->examine(chunk, *this, scan_.stopFlag_);
    if (file.isOpen() && file.hasPending()) writePending(DeepScanWriteFailure::NotWritten, currentSector_);
}

std::optional<carve::Extent> DeepScanSweep::measure(const std::string& type, std::int64_t sector, std::int64_t inChunk) {
    // The length of a file of `type` starting at this sector, from its own
    // structure; the chunk is lent to the reader unless some of it could not
    // be read, and what it reads past the chunks in memory is kept for the sweep.
    HeldDriveSource source(*device_, static_cast<std::uint64_t>(sector) * static_cast<std::uint64_t>(bps_),
                           static_cast<std::uint64_t>(totalSectors_) * static_cast<std::uint64_t>(bps_));
    if (chunkReadWhole_)
        source.hold(static_cast<std::uint64_t>(sector - inChunk) * static_cast<std::uint64_t>(bps_),
                    std::span<const std::uint8_t>(buffer_.data(), chunkBytes_), ahead_.get());
    keptReads_->keep(true);
    std::optional<carve::Extent> measured = carve::MeasureFile(type, source);
    keptReads_->keep(false);
    return measured;
}

void DeepScanSweep::start(const std::string& type, std::int64_t sector, std::int64_t chunkPos) {
    ++result_.found;
    ++runningTotal_;
    showFound();
    writer_->open(type, sector, chunkPos, result_.found);
}

void DeepScanSweep::finish() {
    DeepScanWriter& file = *writer_;
    file.settle();
    // Where a new run continues: the open file's first sector, so it comes back whole.
    notePosition();
    // Cut short by Stop, a write that failed or a reader that went away,
    // the open file is not complete; at the drive's end it is.
    if (file.isOpen()) {
        if (scan_.stopFlag_ || file.aborted() || result_.readerGone)
            file.abandon();
        else
            file.close();
    }
    file.settle();     // every file is written, or said not to be
    ahead_->settle();  // no read of the drive is left under way
    result_.stopped = scan_.stopFlag_;
    result_.aborted = file.aborted();
    result_.completed = !scan_.stopFlag_ && !file.aborted() && currentSector_ >= totalSectors_;
    if (result_.completed) {
        if (keeping_) ForgetDeepScanPosition(folder_);
    } else {
        keepPosition();
    }
    tellOpenFailures();
    // A reader gone is told even where a page shows the counts.
    if (settings_.tellFinished || result_.readerGone) report_.finished(result_);
}

void DeepScanSweep::failed(const std::exception& e) {
    // The writer is done with the buffers, and no read is under way, before
    // anything else is said.
    if (writer_) writer_->stopWriting();
    ahead_.reset();
    keptReads_.reset();
    heldDevice_.reset();
    device_ = nullptr;
    if (writer_) {
        const bool open = writer_->isOpen();
        writer_->abandonAfterFailure();
        if (open) --result_.found;
    }
    keepPosition();   // as last noted: at or before where the scan was
    tellOpenFailures();
    report_.failed(endedBy(e), settings_.drive);
    result_.aborted = true;
}

void DeepScanSweep::keepPosition() {
    if (keeping_ && SaveDeepScanPosition(folder_, position_) == 0) result_.positionKept = position_.nextSector;
    lastKept_ = std::chrono::steady_clock::now();
}

void DeepScanSweep::notePosition() {
    const DeepScanWriter& file = *writer_;
    const std::int64_t passingOver = carver_ ? carver_->passingOverFrom() : -1;
    position_.nextSector = file.isOpen() ? file.startSector() : passingOver >= 0 ? passingOver : currentSector_ + enterAt_;
    position_.nextFileNumber = file.isOpen() ? file.number() : scan_.fileCounter_ + 1;
    position_.filesSaved = savedBefore_ + result_.found - (file.isOpen() ? 1 : 0);
}

void DeepScanSweep::tellOpenFailures() {
    for (const std::string& text : openFailures_.take()) report_.driveNotOpened(text);
}

void DeepScanSweep::showFound() {
    scan_.view_.setFileCount(runningTotal_);
    scan_.view_.deepScanFound = result_.found;
}

void DeepScanSweep::uncount() {
    // A file that is not complete keeps its partial name and is not counted.
    --result_.found;
    --runningTotal_;
    showFound();
}

void DeepScanSweep::yield() { ui().pumpEvents(); }

void DeepScanSweep::writePending(DeepScanWriteFailure failure, std::int64_t sector) {
    writer_->writeOut(buffer_, failure);
    scan_.updateProgress(sector);
    ui().pumpEvents();
}

}  // namespace camrescue
