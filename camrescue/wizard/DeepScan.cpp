#include "camrescue/wizard/DeepScan.h"

#include "camrescue/carve/CarveLimits.h"
#include "camrescue/catalogue/StartMatcher.h"
#include "camrescue/carve/StructureReader.h"
#include "camrescue/device/DriveDevice.h"
#include "camrescue/device/SectorAccess.h"
#include "camrescue/fat/BootSector.h"
#include "camrescue/output/OutputFile.h"
#include "camrescue/output/OutputNames.h"
#include "camrescue/platform/EngineError.h"
#include "camrescue/platform/RaisedError.h"
#include "camrescue/platform/UserInterface.h"
#include "camrescue/wizard/AlreadySaved.h"
#include "camrescue/wizard/DeepScanChunks.h"
#include "camrescue/wizard/DeepScanMessages.h"
#include "camrescue/wizard/DeepScanWriter.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <optional>
#include <vector>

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

DeepScan::~DeepScan() = default;

DeepScan::DeepScan(const DeepScanSettings& settings, ISupportedFileTypes* catalogue, const RecoveryWizardTexts& texts,
                   RecoveryView& view, bool& stopFlag, std::int64_t& fileCounter, DeepScanReport* report)
    : settings_(settings), ownReport_(report ? nullptr : std::make_unique<DeepScanMessages>(texts)),
      report_(report ? report : ownReport_.get()), catalogue_(catalogue), texts_(texts), view_(view),
      stopFlag_(stopFlag), fileCounter_(fileCounter) {
    if (const std::optional<DeepScanPosition>& p = settings_.resumeFrom) {
        // The stopped scan's grid and what it passed over, so the files it
        // finds from here are the ones it would have found.
        settings_.firstSector = p->firstSector;
        settings_.sectorsAtOnce = p->sectorsAtOnce;
        settings_.alreadySaved = p->passedOver;
    }
}

void DeepScan::updateProgress(std::int64_t currentSector) {
    if (settings_.totalSectors <= 0) return;
    const double pct = std::nearbyint(static_cast<double>(currentSector) / settings_.totalSectors * 100.0);
    view_.setProgressUnits(static_cast<std::uint64_t>(std::max<std::int64_t>(currentSector, 0)),
                           static_cast<std::uint64_t>(settings_.totalSectors),
                           static_cast<std::uint32_t>(std::max(settings_.bytesPerSector, 0)));
    view_.setProgress(std::min(static_cast<int>(pct), view_.ProgressBarMax));
}

DeepScanResult DeepScan::RunDeepScan(std::int32_t& foundOut) {
    DeepScanResult result;
    const ReadCounts readBefore = DriveReadCounts();
    const std::int32_t bps = settings_.bytesPerSector;
    const std::uint8_t drive = settings_.drive;
    const std::string& folder = settings_.deepScanFolder;
    std::optional<DeepScanWriter> writer;   // made once the numbering is known
    // The position kept in the folder: where a new run of this scan would
    // begin. It only ever names a sector at or before the scan's true place,
    // so a later run makes again, never misses, what lies between.
    const std::optional<DeepScanPosition>& resume = settings_.resumeFrom;
    DeepScanPosition position;
    bool keeping = false;
    std::int64_t savedBefore = resume ? resume->filesSaved : 0;
    auto lastKept = std::chrono::steady_clock::now();
    const auto keepPosition = [&] {
        if (keeping && SaveDeepScanPosition(folder, position) == 0) result.positionKept = position.nextSector;
        lastKept = std::chrono::steady_clock::now();
    };
    // A drive that cannot be opened is said from this thread (see HeldTexts).
    HeldTexts openFailures;
    const auto tellOpenFailures = [&] {
        for (const std::string& text : openFailures.take()) report_->driveNotOpened(text);
    };

    try {
        if (bps <= 0 || bps > kMaxChunkBytes) throw EngineError(Failure::InvalidSectorSize, "DeepScan", "Invalid sector size");
        if (!folder.empty()) {
            std::string f = folder;
            while (f.size() > 1 && f.back() == '/') f.pop_back();
            struct stat st;
            if (::stat(f.c_str(), &st) != 0 && ::mkdir(f.c_str(), 0777) != 0) throw EngineError::fromErrno(errno, "DeepScan", true);
        }

        // Preparation.
        stopFlag_ = false;
        std::int64_t runningTotal = 0;
        try {
            runningTotal = std::stoll(view_.lblFileFound);
        } catch (...) {
            runningTotal = 0;
        }
        view_.LabelInfoReadErrors = "0";
        view_.changed("LabelInfoReadErrors");
        view_.setStatus(texts_.line(RecoveryLine::Scanning));
        view_.setCurrent("");
        ui().pumpEvents();

        // The drive as one device: the caller's, or the drive table's handle.
        const std::shared_ptr<Device> ownDevice = settings_.device ? nullptr : std::make_shared<DriveDevice>(
            drive, [&openFailures](const std::string& text) { openFailures.add(text); });
        const std::shared_ptr<Device> drv = settings_.device ? settings_.device : ownDevice;
        const std::shared_ptr<Device> heldDevice =
            settings_.held.empty() ? nullptr : std::make_shared<HeldBytesDevice>(drv, settings_.held, settings_.slack);
        Device& device = heldDevice ? *heldDevice : *drv;
        const auto readSectors = [&](std::int64_t first, std::int64_t count, std::uint8_t* into) {
            return device.readAt(static_cast<std::uint64_t>(first) * static_cast<std::uint64_t>(bps),
                                 std::span<std::uint8_t>(into, static_cast<std::size_t>(count * bps)));
        };
        const std::int64_t totalSectors = settings_.totalSectors;
        const std::int64_t firstSector = std::clamp<std::int64_t>(settings_.firstSector, 0, totalSectors);
        std::int64_t currentSector = firstSector;
        const std::int64_t maxChunk = std::max<std::int64_t>(1, kMaxChunkBytes / bps);
        const std::int64_t sectorsAtOnce = std::clamp<std::int64_t>(settings_.sectorsAtOnce, 1, maxChunk);
        const int retries = std::max(1, settings_.retryCount);
        StartMatcher matcher(catalogue_, {});
        matcher.setSectorSize(bps);

        // The files of a continued scan take the numbers it would have given
        // them: those it made after its kept position are made again and
        // kept once (see GiveRecoveredFileName); new ones follow the highest.
        std::int64_t remakeBelow = 0;
        std::int64_t enterAt = 0;      // sectors of the first chunk examined already
        if (resume) {
            const std::int64_t next = std::clamp(resume->nextSector, firstSector, totalSectors);
            currentSector = firstSector + (next - firstSector) / sectorsAtOnce * sectorsAtOnce;
            enterAt = next - currentSector;
            fileCounter_ = resume->nextFileNumber - 1;
            remakeBelow = HighestDeepScanNumber(folder) + 1;
            result.resumedAt = next;
        }
        if (settings_.keepPosition && !folder.empty()) {
            position.totalSectors = totalSectors;
            position.bytesPerSector = bps;
            position.driveHash = resume ? resume->driveHash : DriveFirstSectorHash(device, bps);
            position.catalogueHash = CatalogueHash(catalogue_);
            position.firstSector = firstSector;
            position.sectorsAtOnce = static_cast<std::int32_t>(sectorsAtOnce);
            position.nextSector = currentSector + enterAt;
            position.nextFileNumber = fileCounter_ + 1;
            position.filesSaved = savedBefore;
            position.passedOver = settings_.alreadySaved;
            // A drive whose first sector cannot be read cannot be recognised again.
            keeping = !position.driveHash.empty();
            keepPosition();
        }

        std::vector<std::uint8_t> buffer(kScanBufferSize, 0);
        ChunkAhead ahead(device, bps, kScanBufferSize);
        std::vector<std::uint8_t> unreadable(static_cast<std::size_t>(sectorsAtOnce), 0);
        matcher.lend(buffer);
        bool hasEnd = false;
        bool fixedLength = false;
        std::int32_t fixedSize = 0;
        std::int64_t fileOffset = 0;   // bytes of the open file before the current sector
        std::int64_t consecutiveUnreadable = 0;
        std::int64_t knownLength = 0;  // the open file's length from its structure; 0 = not known
        std::int64_t skipLength = 0;   // bytes of an already saved file being passed over
        std::int64_t skipOffset = 0;
        std::int64_t skipStart = 0;    // the first sector of the file passed over
        std::int64_t blankRun = 0;     // blank bytes at the open file's end so far
        std::int64_t keepBytes = -1;   // the length a file ended by blank sectors is cut back to
        const AlreadySaved saved(settings_.alreadySaved, bps);
        std::string extension;
        int yieldCounter = 0;
        // A file that is not complete keeps its partial name and is not counted.
        const auto uncount = [&]() {
            --result.found;
            --runningTotal;
            view_.setFileFound(std::to_string(runningTotal));
            view_.LabelInfoImagesFound = std::to_string(result.found);
        };
        writer.emplace(folder, fileCounter_, resume, remakeBelow, *report_, result,
                       DeepScanWriter::Hooks{settings_.onFileSaved, uncount,
                                             [this](const std::string& name) { view_.setCurrent(name); }});
        DeepScanWriter& file = *writer;
        // Written behind the scan, a chunk's bytes are written while the next
        // one is examined: three buffers take turns (examined, read ahead,
        // being written). The writer is done with them before they go.
        std::optional<BufferTurns> turns;
        if (file.writesBehind()) turns.emplace(kScanBufferSize);
        struct WritesDoneFirst {
            DeepScanWriter& writer;
            ~WritesDoneFirst() { writer.stopWriting(); }
        } writesDoneFirst{file};

        const auto notePosition = [&] {
            position.nextSector = file.isOpen() ? file.startSector() : skipLength > 0 ? skipStart : currentSector + enterAt;
            position.nextFileNumber = file.isOpen() ? file.number() : fileCounter_ + 1;
            position.filesSaved = savedBefore + result.found - (file.isOpen() ? 1 : 0);
        };
        bool openHoldsNoOtherFiles = false;   // the open file's type never holds another file
        // The length of a file of `type` starting at this sector (sector s of
        // the chunk), from its own structure; the chunk is lent to the reader
        // unless some of it could not be read.
        const auto measureHere = [&](const std::string& type, std::int64_t s, bool chunkReadWhole,
                                     std::size_t chunkBytes) {
            HeldDriveSource source(device, static_cast<std::uint64_t>(currentSector) * static_cast<std::uint64_t>(bps),
                                   static_cast<std::uint64_t>(totalSectors) * static_cast<std::uint64_t>(bps));
            if (chunkReadWhole)
                source.hold(static_cast<std::uint64_t>(currentSector - s) * static_cast<std::uint64_t>(bps),
                            std::span<const std::uint8_t>(buffer.data(), chunkBytes), &ahead);
            return carve::MeasureFile(type, source);
        };
        // Whether a file of another type starts at this sector of the chunk:
        // a start with its own magic whose structure gives its length.
        const auto anotherFileStartsAt = [&](std::int64_t s, std::int64_t sectorPos, bool chunkReadWhole,
                                             std::size_t chunkBytes) {
            const std::optional<std::string> type = matcher.typeAt(static_cast<std::size_t>(sectorPos));
            return type && carve::StartsWithOwnMagic(*type) &&
                   measureHere(*type, s, chunkReadWhole, chunkBytes).has_value();
        };

        const auto writePending = [&](DeepScanWriteFailure failure) {
            file.writeOut(buffer, failure);
            updateProgress(currentSector);
            ui().pumpEvents();
        };

        while (currentSector < totalSectors && !stopFlag_ && !file.aborted()) {
            updateProgress(currentSector);
            if (keeping && std::chrono::steady_clock::now() - lastKept >= kKeepPositionEvery) {
                // The position names only files that are on disk.
                file.settle();
                notePosition();
                keepPosition();
            }
            const std::int64_t chunk = std::min(sectorsAtOnce, totalSectors - currentSector);
            const std::size_t chunkBytes = static_cast<std::size_t>(chunk * bps);
            std::fill(unreadable.begin(), unreadable.end(), 0);
            if (turns) {
                // The last chunk's buffer waits for its writes; the one set
                // aside before it takes this chunk once its writes are done.
                file.waitFor(turns->turn(buffer, file.steps()));
                matcher.lend(buffer);
            }
            bool ok = false;
            switch (ahead.outcomeFor(currentSector, chunk)) {
                case ChunkAhead::State::Filled:
                    // Read while the chunk before was examined.
                    std::swap(buffer, ahead.bytes);
                    matcher.lend(buffer);
                    ok = true;
                    break;
                case ChunkAhead::State::Failed:
                    // Not read whole: not tried whole again, but sector by sector below.
                    break;
                default:
                    ok = readSectors(currentSector, chunk, buffer.data()).complete(chunkBytes);
                    break;
            }
            if (!stopFlag_)
                ahead.expect(currentSector + chunk, std::min(sectorsAtOnce, totalSectors - (currentSector + chunk)));
            tellOpenFailures();
            const bool chunkReadWhole = ok;
            if (!ok) {
                // What a failed read left behind is never taken for data (a
                // successful read overwrites the whole chunk, so the fill is
                // only needed here).
                std::fill(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(chunkBytes), 1);
                // The chunk holds an unreadable sector: read it sector by sector.
                ++result.readErrors;
                ui().pumpEvents();
                const SectorBySector got =
                    ReadSectorBySector(device, bps, currentSector, retries,
                                       std::span<std::uint8_t>(buffer.data(), chunkBytes), unreadable,
                                       consecutiveUnreadable, [] { ui().pumpEvents(); });
                result.readErrors += got.failedAttempts;
                result.unreadableSectors += got.unreadable;
                result.readerGone = got.readerGone;
                tellOpenFailures();
                const std::int64_t readable = got.readable;
                view_.LabelInfoReadErrors = std::to_string(result.readErrors);
                view_.changed("LabelInfoReadErrors");
                view_.LabelInfoUnreadableSectors = std::to_string(result.unreadableSectors);
                view_.changed("LabelInfoUnreadableSectors");
                if (result.readerGone) break;
                if (readable == 0 && currentSector == firstSector) {
                    report_->dataAreaUnreadable();
                    break;
                }
                if (consecutiveUnreadable >= kGiveUpAfterUnreadable) result.readerGone = true;
                if (result.readerGone) break;
            } else {
                consecutiveUnreadable = 0;
            }
            if (settings_.onChunk)
                settings_.onChunk(static_cast<std::uint64_t>(currentSector) * static_cast<std::uint64_t>(bps),
                                  std::span<const std::uint8_t>(buffer.data(), chunkBytes),
                                  ok ? std::span<const std::uint8_t>()
                                     : std::span<const std::uint8_t>(unreadable.data(), static_cast<std::size_t>(chunk)));

            file.newChunk();
            std::int64_t sectorPos = 0;
            std::int64_t s = 0;
            if (enterAt > 0) {
                // The continued scan's first chunk: read whole, so its bytes
                // lie where they lay for the stopped scan, examined from its
                // next sector on.
                s = enterAt;
                sectorPos = enterAt * bps;
                currentSector += enterAt;
                enterAt = 0;
            }
            for (; s < chunk && !stopFlag_ && !file.aborted(); ++s) {
                if (++yieldCounter >= 16) {
                    ui().pumpEvents();
                    yieldCounter = 0;
                }
                // Inside a file whose length its own structure gave: every
                // sector belongs to it, whatever starts seem to lie there (the
                // frames of a video, the previews of a raw).
                if (skipLength > 0) {
                    // A file the file system pass saved already: passed over,
                    // as far as it reaches in this chunk.
                    const std::int64_t over = std::min((skipLength - skipOffset + bps - 1) / bps, chunk - s);
                    skipOffset += over * bps;
                    if (skipOffset >= skipLength) skipLength = 0;
                    currentSector += over;
                    sectorPos += over * bps;
                    s += over - 1;
                    continue;
                }
                // A sound file's own length that runs over the start of another
                // file: the sound was not laid down in one piece, so it ends
                // here (cut, not complete) and the other file is carved.
                if (file.isOpen() && knownLength > 0 && fileOffset > 0 && openHoldsNoOtherFiles &&
                    !unreadable[static_cast<std::size_t>(s)] && matcher.recognises() &&
                    anotherFileStartsAt(s, sectorPos, chunkReadWhole, chunkBytes)) {
                    writePending(DeepScanWriteFailure::NotWritten);
                    file.close();
                    knownLength = 0;
                }
                if (file.isOpen() && knownLength > 0 && !openHoldsNoOtherFiles && chunkReadWhole) {
                    // Its sectors before its last one, as far as they reach in
                    // this chunk, taken at once.
                    const std::int64_t before = std::min((knownLength - fileOffset - 1) / bps, chunk - s);
                    if (before > 0) {
                        file.add(before * bps);
                        currentSector += before;
                        sectorPos += before * bps;
                        fileOffset += before * bps;
                        s += before - 1;
                        continue;
                    }
                }
                if (file.isOpen() && knownLength > 0) {
                    const std::int64_t rest = knownLength - fileOffset;
                    if (unreadable[static_cast<std::size_t>(s)]) file.unreadableSector();
                    if (rest <= bps) {
                        file.setEndFound(true);
                        file.add(rest);
                        writePending(DeepScanWriteFailure::NotWritten);
                        file.close();
                        knownLength = 0;
                    } else {
                        file.add(bps);
                    }
                    ++currentSector;
                    sectorPos += bps;
                    fileOffset += bps;
                    continue;
                }
                // The type whose start the catalogue recognises here. An
                // unreadable sector is not data: no start is looked for in it;
                // an open file keeps its place with zeros.
                const std::optional<std::string> started =
                    unreadable[static_cast<std::size_t>(s)] ? std::nullopt
                                                             : matcher.startAt(static_cast<std::size_t>(sectorPos));
                const bool match = started.has_value();
                bool endReached = false;
                bool endBySequence = false;   // the catalogue's end sequence or fixed length, not the ceiling
                std::int64_t endPoint = -1;
                std::optional<carve::Extent> measured;
                if (match) {
                    fileOffset = 0;
                    hasEnd = false;
                    fixedLength = false;
                    extension = *started;
                    measured = measureHere(extension, s, chunkReadWhole, chunkBytes);
                    if (measured) {
                        matcher.forget();
                        if (!measured->extension.empty()) extension = measured->extension;
                    } else {
                        const std::optional<StartMatcher::EndRule> rule = matcher.endRule();
                        if (rule) fixedSize = rule->fixedSize;
                        fixedLength = rule && rule->fixedLength;
                        hasEnd = (rule && rule->endSequences != 0) || fixedLength;
                        if (!hasEnd) matcher.forget();   // runs until the next start
                    }
                }
                if ((match && !measured) || (file.isOpen() && !match)) {
                    if (fileOffset >= static_cast<std::int64_t>(carve::CarveCeiling(extension))) {
                        // As long as a file of its type can be: it ends before this sector.
                        endReached = true;
                        endPoint = sectorPos - 1;
                        matcher.forget();
                        hasEnd = false;
                    } else if (hasEnd && matcher.keepsRule() && !unreadable[static_cast<std::size_t>(s)]) {
                        if (const std::optional<std::int64_t> end = matcher.endAt(static_cast<std::size_t>(sectorPos), fileOffset)) {
                            const std::int64_t e = *end;
                            endReached = true;
                            endBySequence = true;
                            const std::int64_t fixedEnd = sectorPos - fileOffset + fixedSize - 1;
                            const bool fixedRule =
                                fixedLength && fixedSize >= 0 &&
                                static_cast<std::int64_t>(kScanBufferSize) - sectorPos + fileOffset >= fixedSize;
                            if (fixedRule && (e < sectorPos || e > fixedEnd))
                                endPoint = fixedEnd;
                            else
                                endPoint = e;
                            matcher.forget();
                            hasEnd = false;
                        }
                    }
                }
                if (file.isOpen() && !match && !endReached) {
                    // Erased or never-written sectors: the file ended before them.
                    if (!unreadable[static_cast<std::size_t>(s)] &&
                        carve::IsBlankSector(buffer.data() + sectorPos, static_cast<std::size_t>(bps))) {
                        blankRun += bps;
                        if (blankRun >= carve::kBlankRunEndsFile) {
                            endReached = true;
                            endPoint = sectorPos + bps - 1;
                            keepBytes = fileOffset + bps - blankRun;
                            matcher.forget();
                            hasEnd = false;
                        }
                    } else {
                        blankRun = 0;
                    }
                }
                if (match) blankRun = 0;
                const std::int64_t duplicate = match ? saved.lengthAt(currentSector, measured) : 0;
                if (duplicate > 0) {
                    if (file.isOpen()) {
                        writePending(DeepScanWriteFailure::Incomplete);
                        file.close();
                    }
                    ++result.alreadySaved;
                    matcher.forget();
                    hasEnd = false;
                    skipLength = duplicate;
                    skipOffset = 0;
                    skipStart = currentSector;
                    --s;  // this sector is the saved file's first: the rule above passes over it
                    continue;
                }
                if (match) {
                    if (file.isOpen()) {
                        writePending(DeepScanWriteFailure::Incomplete);
                        file.close();
                    }
                    ++result.found;
                    ++runningTotal;
                    view_.setFileFound(std::to_string(runningTotal));
                    view_.LabelInfoImagesFound = std::to_string(result.found);
                    // A file that cannot be created is uncounted by the writer.
                    file.open(extension, currentSector, sectorPos, result.found);
                    if (measured) {
                        // This sector is the file's first: the known-length
                        // rule above takes it from here.
                        knownLength = static_cast<std::int64_t>(measured->length);
                        openHoldsNoOtherFiles = carve::HoldsNoOtherFiles(extension);
                        --s;
                        continue;
                    }
                }
                if (file.isOpen()) {
                    if (endReached) {
                        file.setEndFound(endBySequence);
                        file.add(endPoint - sectorPos + 1);
                        if (unreadable[static_cast<std::size_t>(s)] && endPoint >= sectorPos) file.unreadableSector();
                        writePending(DeepScanWriteFailure::NotWritten);
                        file.close(keepBytes);
                        keepBytes = -1;
                    } else {
                        if (unreadable[static_cast<std::size_t>(s)]) file.unreadableSector();
                        file.add(bps);
                    }
                }
                ++currentSector;
                sectorPos += bps;
                if (match || file.isOpen()) fileOffset += bps;
            }
            if (file.isOpen() && file.hasPending()) writePending(DeepScanWriteFailure::NotWritten);
        }

        file.settle();
        // Where a new run continues: the open file's first sector, so it comes back whole.
        notePosition();
        // Cut short by Stop, a write that failed or a reader that went away,
        // the open file is not complete; at the drive's end it is.
        if (file.isOpen()) {
            if (stopFlag_ || file.aborted() || result.readerGone)
                file.abandon();
            else
                file.close();
        }
        file.settle();    // every file is written, or said not to be
        ahead.settle();   // no read of the drive is left under way
        CloseDrive(drive);
        result.stopped = stopFlag_;
        result.aborted = file.aborted();
        result.completed = !stopFlag_ && !file.aborted() && currentSector >= totalSectors;
        if (result.completed) {
            if (keeping) ForgetDeepScanPosition(folder);
        } else {
            keepPosition();
        }
        tellOpenFailures();
        report_->finished(result);
    } catch (const std::exception& e) {
        if (writer) {
            const bool open = writer->isOpen();
            writer->abandonAfterFailure();
            if (open) --result.found;
        }
        CloseDrive(drive);
        keepPosition();   // as last noted: at or before where the scan was
        tellOpenFailures();
        report_->failed(endedBy(e), drive);
        result.aborted = true;
    }
    foundOut = static_cast<std::int32_t>(std::min<std::int64_t>(result.found, INT32_MAX));
    const ReadCounts readNow = DriveReadCounts();
    result.bytesRead = readNow.bytes - readBefore.bytes;
    result.reads = readNow.reads - readBefore.reads;
    return result;
}

}  // namespace camrescue
