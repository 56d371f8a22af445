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
    makeWriter();
}

void DeepScanSweep::openDevice() {
    // The card as the run's one device; the bytes the run holds on the
    // destination already are read from there.
    const std::shared_ptr<Device> drive = settings_.device;
    if (!drive) throw std::invalid_argument("the Deep Scan was given no drive to read");
    // A refusal of the device service is said once (perhaps by the page already).
    if (std::string why; !drive->open(&why) && !why.empty() &&
        (!DriveAccessRefused(settings_.drive) || ClaimRefusalToSay(settings_.drive)))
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
    sectorPos_ = 0;
    s_ = 0;
    if (enterAt_ > 0) {
        // The continued scan's first chunk: read whole, so its bytes
        // lie where they lay for the stopped scan, examined from its
        // next sector on.
        s_ = enterAt_;
        sectorPos_ = enterAt_ * bps_;
        currentSector_ += enterAt_;
        enterAt_ = 0;
    }
    for (; s_ < chunk_ && !scan_.stopFlag_ && !file.aborted(); ++s_) {
        if (++yieldCounter_ >= 16) {
            ui().pumpEvents();
            yieldCounter_ = 0;
        }
        examineSector();
    }
    if (file.isOpen() && file.hasPending()) writePending(DeepScanWriteFailure::NotWritten);
}

void DeepScanSweep::step(std::int64_t sectors) {
    currentSector_ += sectors;
    sectorPos_ += sectors * bps_;
}

void DeepScanSweep::examineSector() {
    DeepScanWriter& file = *writer_;
    // Inside a file whose length its own structure gave: every sector
    // belongs to it, whatever starts seem to lie there (the frames of a
    // video, the previews of a raw).
    if (passOverSaved()) return;
    // A sound file's own length that runs over the start of another
    // file: the sound was not laid down in one piece, so it ends
    // here (cut, not complete) and the other file is carved.
    if (file.isOpen() && knownLength_ > 0 && fileOffset_ > 0 && openHoldsNoOtherFiles_ && !unreadableHere() &&
        matcher_->recognises() && anotherFileStartsAt()) {
        writePending(DeepScanWriteFailure::NotWritten);
        file.close();
        knownLength_ = 0;
    }
    if (takeKnownLength()) return;
    examineForStart();
}

bool DeepScanSweep::passOverSaved() {
    if (skipLength_ <= 0) return false;
    // A file the file system pass saved already: passed over, as far as it
    // reaches in this chunk.
    const std::int64_t over = std::min((skipLength_ - skipOffset_ + bps_ - 1) / bps_, chunk_ - s_);
    skipOffset_ += over * bps_;
    if (skipOffset_ >= skipLength_) skipLength_ = 0;
    step(over);
    s_ += over - 1;
    return true;
}

bool DeepScanSweep::takeKnownLength() {
    DeepScanWriter& file = *writer_;
    if (!file.isOpen() || knownLength_ <= 0) return false;
    if (!openHoldsNoOtherFiles_ && chunkReadWhole_) {
        // Its sectors before its last one, as far as they reach in this
        // chunk, taken at once.
        const std::int64_t before = std::min((knownLength_ - fileOffset_ - 1) / bps_, chunk_ - s_);
        if (before > 0) {
            file.add(before * bps_);
            step(before);
            fileOffset_ += before * bps_;
            s_ += before - 1;
            return true;
        }
    }
    const std::int64_t rest = knownLength_ - fileOffset_;
    if (unreadableHere()) file.unreadableSector();
    if (rest <= bps_) {
        file.setEndFound(true);
        file.add(rest);
        writePending(DeepScanWriteFailure::NotWritten);
        file.close();
        knownLength_ = 0;
    } else {
        file.add(bps_);
    }
    step(1);
    fileOffset_ += bps_;
    return true;
}

void DeepScanSweep::examineForStart() {
    DeepScanWriter& file = *writer_;
    // The type whose start the catalogue recognises here. An unreadable
    // sector is not data: no start is looked for in it; an open file
    // keeps its place with zeros.
    std::optional<std::string> started;
    if (!unreadableHere()) {
        const std::optional<std::string> type = matcher_->typeAt(static_cast<std::size_t>(sectorPos_));
        if (type && !frameOfClip(*type)) started = matcher_->startAt(static_cast<std::size_t>(sectorPos_));
    }
    const bool match = started.has_value();
    bool endReached = false;
    bool endBySequence = false;   // the catalogue's end sequence or fixed length, not the ceiling
    std::int64_t endPoint = -1;
    std::optional<carve::Extent> measured;
    if (match) {
        fileOffset_ = 0;
        hasEnd_ = false;
        fixedLength_ = false;
        extension_ = *started;
        measured = measureHere(extension_);
        if (measured) {
            matcher_->forget();
            if (!measured->extension.empty()) extension_ = measured->extension;
        } else {
            const std::optional<StartMatcher::EndRule> rule = matcher_->endRule();
            if (rule) fixedSize_ = rule->fixedSize;
            fixedLength_ = rule && rule->fixedLength;
            hasEnd_ = (rule && rule->endSequences != 0) || fixedLength_;
            if (!hasEnd_) matcher_->forget();   // runs until the next start
        }
    }
    if ((match && !measured) || (file.isOpen() && !match))
        endReached = endsAtCeilingOrSequence(endPoint, endBySequence);
    if (file.isOpen() && !match && !endReached) endReached = endsInBlank(endPoint);
    if (match) blankRun_ = 0;
    const std::int64_t duplicate = match ? saved_->lengthAt(currentSector_, measured) : 0;
    if (duplicate > 0) {
        if (file.isOpen()) {
            writePending(DeepScanWriteFailure::Incomplete);
            file.close();
        }
        ++result_.alreadySaved;
        matcher_->forget();
        hasEnd_ = false;
        skipLength_ = duplicate;
        skipOffset_ = 0;
        skipStart_ = currentSector_;
        --s_;  // this sector is the saved file's first: the rule above passes over it
        return;
    }
    if (match) {
        if (file.isOpen()) {
            writePending(DeepScanWriteFailure::Incomplete);
            file.close();
        }
        ++result_.found;
        ++runningTotal_;
        showFound();
        // A file that cannot be created is uncounted by the writer.
        file.open(extension_, currentSector_, sectorPos_, result_.found);
        if (measured) {
            // This sector is the file's first: the known-length
            // rule above takes it from here.
            knownLength_ = static_cast<std::int64_t>(measured->length);
            openHoldsNoOtherFiles_ = carve::HoldsNoOtherFiles(extension_);
            --s_;
            return;
        }
    }
    closeAtEnd(endReached, endBySequence, endPoint);
    step(1);
    if (match || file.isOpen()) fileOffset_ += bps_;
}

bool DeepScanSweep::endsAtCeilingOrSequence(std::int64_t& endPoint, bool& endBySequence) {
    if (fileOffset_ >= static_cast<std::int64_t>(carve::CarveCeiling(extension_))) {
        // As long as a file of its type can be: it ends before this sector.
        endPoint = sectorPos_ - 1;
        matcher_->forget();
        hasEnd_ = false;
        return true;
    }
    if (!hasEnd_ || !matcher_->keepsRule() || unreadableHere()) return false;
    const std::optional<std::int64_t> end = matcher_->endAt(static_cast<std::size_t>(sectorPos_), fileOffset_);
    if (!end) return false;
    const std::int64_t e = *end;
    endBySequence = true;
    const std::int64_t fixedEnd = sectorPos_ - fileOffset_ + fixedSize_ - 1;
    const bool fixedRule = fixedLength_ && fixedSize_ >= 0 &&
                           static_cast<std::int64_t>(DeepScan::kScanBufferSize) - sectorPos_ + fileOffset_ >= fixedSize_;
    endPoint = fixedRule && (e < sectorPos_ || e > fixedEnd) ? fixedEnd : e;
    matcher_->forget();
    hasEnd_ = false;
    return true;
}

bool DeepScanSweep::endsInBlank(std::int64_t& endPoint) {
    // Erased or never-written sectors: the file ended before them.
    if (unreadableHere() || !carve::IsBlankSector(buffer_.data() + sectorPos_, static_cast<std::size_t>(bps_))) {
        blankRun_ = 0;
        return false;
    }
    blankRun_ += bps_;
    if (blankRun_ < carve::kBlankRunEndsFile) return false;
    endPoint = sectorPos_ + bps_ - 1;
    keepBytes_ = fileOffset_ + bps_ - blankRun_;
    matcher_->forget();
    hasEnd_ = false;
    return true;
}

void DeepScanSweep::closeAtEnd(bool endReached, bool endBySequence, std::int64_t endPoint) {
    DeepScanWriter& file = *writer_;
    if (!file.isOpen()) return;
    if (!endReached) {
        if (unreadableHere()) file.unreadableSector();
        file.add(bps_);
        return;
    }
    file.setEndFound(endBySequence);
    file.add(endPoint - sectorPos_ + 1);
    if (unreadableHere() && endPoint >= sectorPos_) file.unreadableSector();
    writePending(DeepScanWriteFailure::NotWritten);
    file.close(keepBytes_);
    keepBytes_ = -1;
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
    position_.nextSector = file.isOpen() ? file.startSector() : skipLength_ > 0 ? skipStart_ : currentSector_ + enterAt_;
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

void DeepScanSweep::writePending(DeepScanWriteFailure failure) {
    writer_->writeOut(buffer_, failure);
    scan_.updateProgress(currentSector_);
    ui().pumpEvents();
}

std::optional<carve::Extent> DeepScanSweep::measureHere(const std::string& type) {
    // The length of a file of `type` starting at this sector, from its own
    // structure; the chunk is lent to the reader unless some of it could not
    // be read.
    HeldDriveSource source(*device_, static_cast<std::uint64_t>(currentSector_) * static_cast<std::uint64_t>(bps_),
                           static_cast<std::uint64_t>(totalSectors_) * static_cast<std::uint64_t>(bps_));
    if (chunkReadWhole_)
        source.hold(static_cast<std::uint64_t>(currentSector_ - s_) * static_cast<std::uint64_t>(bps_),
                    std::span<const std::uint8_t>(buffer_.data(), chunkBytes_), ahead_.get());
    keptReads_->keep(true);
    std::optional<carve::Extent> measured = carve::MeasureFile(type, source);
    keptReads_->keep(false);
    return measured;
}

bool DeepScanSweep::frameOfClip(const std::string& type) {
    // A Motion-JPEG frame of an AVI that happens to begin at a sector: the
    // chunk header right before it ("00dc" and its size) holds the picture,
    // which is the clip's, not a photo. Left to the clip, the frame's
    // clusters stay free for the clip's reassembly.
    const formats::Format* format = formats::FindFormat(type);
    if (!format || format->check != formats::Check::Jpeg || sectorPos_ < 8) return false;
    const sigcat::LittleEndianReader head(buffer_.data() + sectorPos_ - 8, 8);
    const auto digit = [](std::uint8_t c) { return c >= '0' && c <= '9'; };
    if (!digit(head.u8At(0)) || !digit(head.u8At(1)) || head.u8At(2) != 'd' ||
        (head.u8At(3) != 'c' && head.u8At(3) != 'b'))
        return false;
    const std::uint64_t chunk = head.u32At(4);
    const std::optional<carve::Extent> picture = measureHere(type);
    return picture && chunk >= picture->length && chunk - picture->length < 4096;
}

bool DeepScanSweep::anotherFileStartsAt() {
    // Whether a file of another type starts at this sector: a start with its
    // own magic whose structure gives its length.
    const std::optional<std::string> type = matcher_->typeAt(static_cast<std::size_t>(sectorPos_));
    return type && carve::StartsWithOwnMagic(*type) && measureHere(*type).has_value();
}

}  // namespace camrescue
