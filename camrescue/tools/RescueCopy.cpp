/*
 * Drives a resumable rescue in which the map is both the record of results and the work list.
 * run() calls the passes in order, and each pass asks the map for the next block with a given
 * status, reads it through readInto() and lets that call write the image and restatus the block.
 * After a read that succeeded or merely failed, afterRead() reports progress and saves the map
 * when it is due. The passes share one buffer and the map's current status, pass and position,
 * which double as the resume point. A Step other than Ok or Bad ends the pass and skips the later
 * phases, and run() turns it into the result.
 */
#include "camrescue/tools/RescueCopy.h"
#include "camrescue/device/ReaderGone.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace camrescue {

namespace {

// Seconds on a clock that never goes back; only differences between two calls mean anything.
double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Rounds down to a multiple of unit, which must not be zero: 1300 with unit 512 gives 1024.
std::uint64_t alignDown(std::uint64_t v, std::uint64_t unit) { return v / unit * unit; }

}  // namespace

std::string RescueProgress::phaseText() const {
    switch (phase) {
        case mapstatus::NonTried: return pass > 1 ? "Copying (second pass)" : "Copying";
        case mapstatus::NonTrimmed: return "Trimming";
        case mapstatus::NonScraped: return "Scraping";
        case mapstatus::BadSector: return "Retrying bad sectors (pass " + std::to_string(pass) + ")";
        case mapstatus::Finished: return "Finished";
        default: return "Copying";
    }
}

RescueCopy::RescueCopy(Reader reader, Device& image, RescueMap& map, RescueSettings settings)
    : reader_(std::move(reader)), image_(image), map_(map), settings_(std::move(settings)) {
    // The zero check has to come first, because alignDown divides by the sector size. The chunk
    // then becomes whole sectors and at least one: with 512-byte sectors, 1300 becomes 1024 and
    // 100 becomes 512.
    if (settings_.sectorSize == 0) settings_.sectorSize = 512;
    settings_.chunkBytes = std::max<std::uint32_t>(
        settings_.sectorSize, static_cast<std::uint32_t>(alignDown(settings_.chunkBytes, settings_.sectorSize)));
    // No read may be longer than this buffer; the passes ask for at most one chunk or one sector
    // at a time.
    buffer_.resize(settings_.chunkBytes);
}

RescueProgress RescueCopy::progress() const {
    RescueProgress p;
    p.phase = map_.currentStatus;
    p.pass = map_.currentPass;
    p.total = map_.size();
    p.read = map_.bytesWith(mapstatus::Finished);
    p.bad = map_.bytesWith(mapstatus::NonTrimmed) + map_.bytesWith(mapstatus::NonScraped) +
            map_.bytesWith(mapstatus::BadSector);
    p.remaining = map_.bytesWith(mapstatus::NonTried);
    // Blocks waiting for trimming or scraping are left out, since their sectors may still turn out
    // readable.
    p.settled = p.read + map_.bytesWith(mapstatus::BadSector);
    p.position = map_.currentPos;
    const double seconds = now() - started_;
    p.bytesPerSecond = seconds > 0 ? static_cast<double>(readBytesThisRun_) / seconds : 0;
    p.readsThisRun = readsThisRun_;
    return p;
}

// Makes one read attempt and records its outcome. length must not exceed the buffer. The map says
// Finished only after the image has taken the bytes.
RescueCopy::Step RescueCopy::readInto(std::uint64_t pos, std::uint64_t length, char failStatus) {
    std::span<std::uint8_t> out(buffer_.data(), static_cast<std::size_t>(length));
    map_.currentPos = pos;
    ++readsThisRun_;
    const int err = reader_(pos, out);
    if (err == 0) {
        const IoResult w = image_.writeAt(pos, out);
        // A short write still counts for its whole sectors: at position 1024 with 700 bytes
        // written, the end 1724 rounds down to 1536, so 512 bytes are marked Finished. The rest
        // keeps its old status.
        if (!w.complete(out.size())) {
            // Whole sectors that reached the image are in it.
            const std::uint64_t end = alignDown(pos + w.bytes, settings_.sectorSize);
            if (end > pos) map_.set(pos, end - pos, mapstatus::Finished);
            // A short write that carries no error number is reported as a full medium.
            error_ = std::strerror(w.error ? w.error : ENOSPC);
            return Step::WriteFailed;
        }
        map_.set(pos, length, mapstatus::Finished);
        readBytesThisRun_ += length;
        return Step::Ok;
    }
    // The block's status stays untouched here, so a vanished reader does not make good areas look
    // bad and a later run tries them again.
    if (ReaderGoneError(err)) {
        error_ = std::strerror(err);
        return Step::Gone;
    }
    map_.set(pos, length, failStatus);
    return Step::Bad;
}

// Without force, saves only once the interval since the last attempt has passed. With no map path
// it does nothing, not even the flush.
RescueCopy::Step RescueCopy::saveMap(bool force) {
    if (settings_.mapPath.empty()) return Step::Ok;
    const double t = now();
    if (!force && t - lastSave_ < settings_.saveIntervalSeconds) return Step::Ok;
    lastSave_ = t;
    // The image's bytes reach the medium before the map says they are there.
    if (const int err = image_.flush()) {
        error_ = std::strerror(err);
        return Step::WriteFailed;
    }
    const std::string why = map_.save(settings_.mapPath, settings_.commandLine);
    if (!why.empty()) {
        error_ = why;
        return Step::MapFailed;
    }
    return Step::Ok;
}

RescueCopy::Step RescueCopy::afterRead() {
    if (onProgress && onProgress(progress())) return Step::Stop;
    return saveMap(false);
}

RescueCopy::Step RescueCopy::copyPass(int pass, bool jump) {
    const std::uint64_t chunk = settings_.chunkBytes;
    const std::uint64_t ss = settings_.sectorSize;
    // Jumps grow up to a hundredth of the card (at least eight chunks).
    const std::uint64_t maxJump = std::max<std::uint64_t>(8 * chunk, alignDown(map_.size() / 100, ss));
    // Must be worked out before the next two lines overwrite the saved status and pass. Only a map
    // left in this same pass resumes at its position; otherwise the pass starts at 0.
    std::uint64_t pos = map_.currentStatus == mapstatus::NonTried && map_.currentPass == pass ? map_.currentPos : 0;
    map_.currentStatus = mapstatus::NonTried;
    map_.currentPass = pass;
    std::uint64_t jumpBytes = 0;
    while (std::optional<MapBlock> b = map_.nextWith(mapstatus::NonTried, pos)) {
        const std::uint64_t start = std::max(pos, b->pos);
        std::uint64_t end = std::min(b->end(), start + chunk);
        // Brings later reads onto sector boundaries when a block starts off one: from 700 with a
        // 1024-byte chunk, the end 1724 becomes 1536.
        if (end < b->end() && alignDown(end, ss) > start) end = alignDown(end, ss);
        const Step s = readInto(start, end - start, mapstatus::NonTrimmed);
        if (s == Step::Ok) {
            jumpBytes = 0;
            pos = end;
        } else if (s == Step::Bad) {
            // Past a bad area with few reads: the jump doubles while reads keep failing.
            if (jump) jumpBytes = jumpBytes == 0 ? chunk : std::min(jumpBytes * 2, maxJump);
            pos = end + jumpBytes;
        } else {
            return s;
        }
        if (const Step a = afterRead(); a != Step::Ok) return a;
    }
    return Step::Ok;
}

// With 512-byte sectors and a failed block 0-4096 whose sectors 2 and 6 are bad, the forward loop
// stops with lo at 1536 and the backward loop with hi at 3072. That middle becomes NonScraped. If
// the pass is cut short, the unread middle keeps NonTrimmed and is trimmed again later.
RescueCopy::Step RescueCopy::trimPass() {
    const std::uint64_t ss = settings_.sectorSize;
    map_.currentStatus = mapstatus::NonTrimmed;
    map_.currentPass = 1;
    std::uint64_t pos = 0;
    while (std::optional<MapBlock> b = map_.nextWith(mapstatus::NonTrimmed, pos)) {
        std::uint64_t lo = b->pos, hi = b->end();
        // From the leading edge forwards, up to the first sector that fails.
        while (lo < hi) {
            const std::uint64_t e = std::min(hi, alignDown(lo, ss) + ss);
            const Step s = readInto(lo, e - lo, mapstatus::BadSector);
            if (s != Step::Ok && s != Step::Bad) return s;
            lo = e;
            if (const Step a = afterRead(); a != Step::Ok) return a;
            if (s == Step::Bad) break;
        }
        // From the trailing edge backwards.
        while (hi > lo) {
            // The minus one makes an aligned hi step back a whole sector: 4096 gives 3584.
            const std::uint64_t e = std::max(lo, alignDown(hi - 1, ss));
            const Step s = readInto(e, hi - e, mapstatus::BadSector);
            if (s != Step::Ok && s != Step::Bad) return s;
            hi = e;
            if (const Step a = afterRead(); a != Step::Ok) return a;
            if (s == Step::Bad) break;
        }
        if (hi > lo) map_.set(lo, hi - lo, mapstatus::NonScraped);
        pos = b->end();
    }
    return Step::Ok;
}

// Serves both scraping and retrying; from selects the blocks.
RescueCopy::Step RescueCopy::sectorPass(char from, int pass) {
    const std::uint64_t ss = settings_.sectorSize;
    map_.currentStatus = from;
    map_.currentPass = pass;
    std::uint64_t pos = 0;
    while (std::optional<MapBlock> b = map_.nextWith(from, pos)) {
        for (std::uint64_t at = std::max(pos, b->pos); at < b->end();) {
            const std::uint64_t e = std::min(b->end(), alignDown(at, ss) + ss);
            const Step s = readInto(at, e - at, mapstatus::BadSector);
            if (s != Step::Ok && s != Step::Bad) return s;
            at = e;
            if (const Step a = afterRead(); a != Step::Ok) return a;
        }
        // Moving past the block is what ends a retry pass: sectors that fail again keep the status
        // being searched for and would otherwise be found forever.
        pos = b->end();
    }
    return Step::Ok;
}

RescueResult RescueCopy::run() {
    RescueResult result;
    started_ = now();
    // Kept aside because the passes overwrite both values in the map.
    const char resumedPhase = map_.currentStatus;
    const int resumedPass = map_.currentPass;
    // A map of another tool's fill or generate mode is copied like a new one.
    if (resumedPhase == 'F' || resumedPhase == 'G') {
        map_.currentStatus = mapstatus::NonTried;
        map_.currentPass = 1;
        map_.currentPos = 0;
    }

    Step s = Step::Ok;
    if (map_.bytesWith(mapstatus::NonTried) > 0) {
        // A map saved in the second pass goes straight back to it instead of jumping through the
        // card again.
        const bool inSecondPass = resumedPhase == mapstatus::NonTried && resumedPass >= 2;
        if (!inSecondPass) {
            if (map_.currentStatus != mapstatus::NonTried) {
                map_.currentPos = 0;
                map_.currentPass = 1;
            }
            s = copyPass(1, true);
        }
        if (s == Step::Ok) s = copyPass(2, false);
    }
    result.firstPassSeconds = now() - started_;
    if (s == Step::Ok) s = saveMap(true);

    bool firstPassOnly = false;
    // The failed blocks stay NonTrimmed in the map, so a later run without this setting takes up
    // trimming directly.
    if (s == Step::Ok && settings_.firstPassOnly) {
        firstPassOnly = true;
    } else {
        if (s == Step::Ok && map_.bytesWith(mapstatus::NonTrimmed) > 0) s = trimPass();
        if (s == Step::Ok) s = saveMap(true);
        if (s == Step::Ok && map_.bytesWith(mapstatus::NonScraped) > 0) s = sectorPass(mapstatus::NonScraped, 1);
        if (s == Step::Ok) s = saveMap(true);
        // An interrupted retry phase goes on with the pass it was in.
        const int firstRetry = resumedPhase == mapstatus::BadSector ? std::max(1, resumedPass) : 1;
        for (int pass = firstRetry; s == Step::Ok && pass <= settings_.retries; ++pass) {
            if (map_.bytesWith(mapstatus::BadSector) == 0) break;
            s = sectorPass(mapstatus::BadSector, pass);
            if (s == Step::Ok) s = saveMap(true);
        }
        if (s == Step::Ok) {
            map_.currentStatus = mapstatus::Finished;
            map_.currentPass = 1;
            s = saveMap(true);
        }
    }

    switch (s) {
        case Step::Ok: result.end = firstPassOnly ? RescueEnd::FirstPassDone : RescueEnd::Finished; break;
        case Step::Stop: result.end = RescueEnd::Stopped; break;
        case Step::Gone: result.end = RescueEnd::ReaderGone; break;
        case Step::WriteFailed: result.end = RescueEnd::WriteFailed; break;
        case Step::MapFailed: result.end = RescueEnd::MapFailed; break;
        case Step::Bad: result.end = RescueEnd::Finished; break;
    }
    result.error = error_;
    // After MapFailed there is no second attempt, as the save itself was what failed.
    if (s != Step::Ok && s != Step::MapFailed) {
        // Every end keeps the map of what is in the image.
        const std::string keep = error_;
        const Step saved = saveMap(true);
        // A failed save replaces a stop or a vanished reader as the reported end, but not a failed
        // image write.
        if (saved == Step::MapFailed && result.end != RescueEnd::WriteFailed) {
            result.end = RescueEnd::MapFailed;
            result.error = error_;
        } else {
            error_ = keep;
        }
    }
    result.seconds = now() - started_;
    return result;
}

std::string BadSectorList(const RescueMap& map, std::uint32_t sectorSize, std::size_t limit) {
    if (sectorSize == 0) sectorSize = 512;
    std::string out;
    std::size_t n = 0;
    for (const MapBlock& b : map.blocks()) {
        if (b.status != mapstatus::BadSector) continue;
        // Tested before the range is added, so a limit of 20 prints twenty ranges and the next bad
        // block yields only the ellipsis.
        if (n++ == limit) {
            out += ", ...";
            break;
        }
        // end() is one past the block, hence the minus one: 5632 bytes at 2048000 with 512-byte
        // sectors give 4000-4010, not 4011.
        const std::uint64_t first = b.pos / sectorSize, last = (b.end() - 1) / sectorSize;
        if (!out.empty()) out += ", ";
        out += std::to_string(first);
        if (last != first) out += "-" + std::to_string(last);
    }
    return out;
}

}  // namespace camrescue
