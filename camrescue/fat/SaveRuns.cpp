// The one saver of both file system passes: a listed file written from its
// runs of clusters on the card, in reads of up to sectors-at-once sectors,
// with retries, every unreadable sector written as zeros, the runs read
// whole held for the Deep Scan, and the saved file reported.

#include "camrescue/fat/FATEngine.h"

#include "camrescue/device/ReaderGone.h"
#include "camrescue/output/OutputNames.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>

namespace camrescue {

namespace {

struct SaveError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Failed reads of one file tried again, in all: a failing card is not read
// four times over for each of a file's bad chunks.
constexpr int kRetriesPerFile = 3;

}  // namespace

std::string FATEngine::saveFolder(const std::string& subPath) const {
    std::string folder = destFolder_;
    if (!folder.empty() && folder.back() == '/' && !subPath.empty() && subPath.front() == '/')
        folder += subPath.substr(1);
    else
        folder += subPath;
    return folder;
}

FATEngine::ChunkRead FATEngine::readChunk(std::uint64_t at, std::span<std::uint8_t> buffer, std::uint64_t fileBytesLeft,
                                          int& retriesLeft) {
    ChunkRead got;
    Device& card = reader_.device();
    if (card.readAt(at, buffer).complete(buffer.size())) return got;
    while (retriesLeft > 0) {
        --retriesLeft;
        if (card.readAt(at, buffer).complete(buffer.size())) return got;
    }
    // Keep every sector that can still be read; only the unreadable ones
    // are written as zeros.
    got.whole = false;
    const std::size_t bps = std::max<std::size_t>(card.sectorSize(), 1);
    for (std::size_t s = 0; s < buffer.size(); s += bps) {
        const std::span<std::uint8_t> one = buffer.subspan(s, std::min(bps, buffer.size() - s));
        const IoResult r = card.readAt(at + s, one);
        if (r.complete(one.size())) continue;
        if (ReaderGoneError(r.error)) {
            // The reader is gone: what follows would be zeros only.
            readerGone_ = true;
            throw SaveError("the drive stopped answering");
        }
        std::fill(one.begin(), one.end(), 0);
        got.zeroed = true;
        // Slack after the file's end is not the file.
        if (s < fileBytesLeft) ++got.unreadableInside;
    }
    return got;
}

std::uint64_t FATEngine::writeRuns(const ListedRuns& file, std::vector<HeldExtent>& pieces, bool& zeroFilled,
                                   std::int64_t& unreadableInside, bool& writeFailed) {
    const std::uint64_t bps = std::max<std::uint64_t>(reader_.device().sectorSize(), 1);
    const std::uint64_t chunk =
        std::clamp<std::uint64_t>(std::uint64_t(std::max<int>(sectorsAtOnce_, 1)) * bps, bps, 4u << 20) / bps * bps;
    std::vector<std::uint8_t> buffer;
    std::uint64_t done = 0;
    int retriesLeft = kRetriesPerFile;
    pump();
    for (const auto& [runAt, runLength] : file.runs) {
        for (std::uint64_t inRun = 0; inRun < runLength && done < file.length;) {
            while (paused_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                pump();
            }
            const std::uint64_t at = runAt + inRun;
            const std::uint64_t n = std::min(chunk, runLength - inRun);   // read whole: the slack is held too
            const std::uint64_t count = std::min(n, file.length - done);
            buffer.resize(static_cast<std::size_t>((n + bps - 1) / bps * bps));
            bool whole = false;
            if (done >= file.valid) {
                // Never written on the card: zeros, read from nowhere.
                std::fill(buffer.begin(), buffer.end(), 0);
            } else {
                const ChunkRead got = readChunk(at, buffer, file.length - done, retriesLeft);
                whole = got.whole;
                zeroFilled = zeroFilled || got.zeroed;
                unreadableInside += got.unreadableInside;
                if (done + count > file.valid)
                    std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(file.valid - done), buffer.end(), 0);
            }
            long raised = 0;
            const auto wanted = static_cast<std::int32_t>(count);
            const std::int32_t written = output_.write(buffer, 0, wanted, &raised);
            if (raised != 0 && listener_) listener_->OnWriteRaised(raised);
            if (written != wanted) writeFailed = true;
            if (whole && file.holdPieces && written == wanted && wanted > 0 && done + count <= file.valid)
                holdPiece(pieces, at, buffer, written, static_cast<std::int64_t>(done));
            done += count;
            inRun += n;
            pump();
        }
    }
    return done;
}

bool FATEngine::saveListed(FileRecord& file, const std::string& subPath, const ListedRuns& runs) {
    const std::string folder = saveFolder(subPath);
    try {
        const std::int32_t driveBps = reader_.driveBytesPerSector();
        if (driveBps <= 0) throw SaveError("the drive's sector size is unknown");
        ForceDirectories(folder);
        const std::string path = UniqueOutputPath(folder, SanitiseFileName(file.name));
        const std::string savedName = path.substr(folder.size());
        const std::uint64_t firstByte = runs.runs.empty() ? 0 : runs.runs.front().first;
        const std::int64_t startSector = static_cast<std::int64_t>(firstByte / static_cast<std::uint64_t>(driveBps));
        // A file of the old folders that the sweep cut out whole is moved under its name.
        if (runs.consecutive && !savingOverwritten_ && firstByte % static_cast<std::uint64_t>(driveBps) == 0 &&
            takeOverAt(firstByte, startSector, file, folder, savedName, path))
            return true;
        if (heldOnly_) return false;   // the card is gone: nothing more of it can be saved
        if (const OutputResult opened = output_.openRecovered(path); !opened)
            throw SaveError("cannot create " + path + ": " + std::strerror(opened.error));
        std::vector<HeldExtent> pieces;   // the runs read whole: the Deep Scan reads them from the saved file
        bool zeroFilled = false;
        std::int64_t unreadableInside = 0;
        bool writeFailed = false;
        const std::uint64_t done = writeRuns(runs, pieces, zeroFilled, unreadableInside, writeFailed);
        // A file some of whose bytes could not be written keeps its partial name.
        if (writeFailed) throw SaveError("writing " + path + " failed");
        if (!output_.close()) throw SaveError("writing " + path + " failed (the file could not be completed)");
        if (file.attributes & 0x01) {
            struct stat st;
            if (::stat(path.c_str(), &st) == 0) ::chmod(path.c_str(), st.st_mode & ~(S_IWUSR | S_IWGRP | S_IWOTH));
        }
        // Whole, from consecutive sectors: the Deep Scan need not cut it again.
        if (runs.consecutive && !zeroFilled && done == runs.length && firstByte % static_cast<std::uint64_t>(driveBps) == 0)
            savedExtents_.push_back({startSector, file.size, runs.live});
        for (HeldExtent& piece : pieces) {
            piece.path = path;
            piece.fileSize = done;
            held_.push_back(std::move(piece));
        }
        std::vector<std::pair<std::uint64_t, std::uint64_t>> onCard;
        std::uint64_t left = done;
        for (const auto& [at, length] : runs.runs) {
            if (left == 0) break;
            const std::uint64_t n = std::min(left, length);
            onCard.emplace_back(at, n);
            left -= n;
        }
        reportSaved(folder, savedName, path, file, startSector, static_cast<std::int64_t>(done), unreadableInside,
                    std::move(onCard));
        return true;
    } catch (const std::bad_alloc&) {
        notSaved(file, "there was not enough memory");
    } catch (const std::exception& e) {
        notSaved(file, e.what());
    }
    return false;
}

}  // namespace camrescue
