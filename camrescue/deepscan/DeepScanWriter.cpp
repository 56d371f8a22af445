#include "camrescue/deepscan/DeepScanWriter.h"

#include "camrescue/fat/EntryTimes.h"
#include "camrescue/output/OutputFile.h"
#include "camrescue/output/OutputNames.h"
#include "camrescue/platform/EngineError.h"
#include "camrescue/verify/TakenTime.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <sys/stat.h>

namespace camrescue {

namespace {

std::string fiveDigits(std::int64_t n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%05lld", static_cast<long long>(n));
    return buf;
}

// Whether the name and its partial form each hold a regular file or nothing.
bool noFileButAFile(const std::string& path) {
    for (const std::string& p : {path, PartialName(path)}) {
        struct stat st;
        if (::lstat(p.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return false;
    }
    return true;
}

}  // namespace

DeepScanWriter::DeepScanWriter(std::string folder, std::int64_t& fileCounter,
                               const std::optional<DeepScanPosition>& resume, std::int64_t remakeBelow,
                               DeepScanReport& report, DeepScanResult& result, Hooks hooks)
    : folder_(std::move(folder)), fileCounter_(fileCounter), resume_(resume), remakeBelow_(remakeBelow),
      report_(report), result_(result), hooks_(std::move(hooks)), behind_(!resume.has_value()) {
    current_.source = SavedFileSource::DeepScan;
}

DeepScanWriter::Handed* DeepScanWriter::current() {
    return open_ && !handed_.empty() && handed_.back().id == nextId_ ? &handed_.back() : nullptr;
}

void DeepScanWriter::open(const std::string& extension, std::int64_t startSector, std::int64_t chunkPos,
                          std::int64_t found) {
    extension_ = extension;
    // The numbers only grow, so a number is never looked at again while its
    // file is still being written.
    if (resume_)
        ++fileCounter_;
    else
        fileCounter_ = std::max(fileCounter_ + 1, found);
    for (;;) {
        name_ = fiveDigits(fileCounter_) + "." + extension_;
        path_ = folder_ + name_;
        if (!OutputNameTaken(path_)) break;
        // Made by the stopped scan after its kept position: made again. A
        // link (or anything but a file) under the name or its partial form
        // was never made by the scan: its number is passed over, so nothing
        // is ever written through it.
        if (resume_ && fileCounter_ >= resume_->nextFileNumber && fileCounter_ < remakeBelow_ &&
            noFileButAFile(path_))
            break;
        ++fileCounter_;
    }
    number_ = fileCounter_;
    writeStart_ = chunkPos;
    open_ = true;
    current_ = SavedFile{};
    current_.source = SavedFileSource::DeepScan;
    current_.startSector = startSector;
    endFound_ = false;
    handed_.push_back(Handed{++nextId_, path_, {}, false});
    behind_.open(nextId_, path_);
    poll();
}

void DeepScanWriter::writeOut(std::span<const std::uint8_t> chunk, DeepScanWriteFailure failure) {
    if (pending_ > 0 && open_ && !aborted_) {
        const auto start = static_cast<std::size_t>(std::max<std::int64_t>(writeStart_, 0));
        if (start + static_cast<std::size_t>(pending_) <= chunk.size()) {
            behind_.write(chunk.subspan(start, static_cast<std::size_t>(pending_)), static_cast<int>(failure));
            current_.size += pending_;
        } else {
            aborted_ = true;   // never beyond the chunk
            report_.fileNotWritten(path_, failure);
        }
    }
    pending_ = 0;
    poll();
}

void DeepScanWriter::settle() { actOnOutcomes(true, false); }

void DeepScanWriter::abandonAfterFailure() {
    if (open_) {
        if (Handed* h = current()) h->abandoned = true;
        behind_.abandon();
        open_ = false;
    }
    actOnOutcomes(true, true);
}

void DeepScanWriter::abandon() {
    if (Handed* h = current()) h->abandoned = true;
    behind_.abandon();
    hooks_.uncount();
    open_ = false;
    poll();
}

void DeepScanWriter::close(std::int64_t keep) {
    if (aborted_) {
        abandon();   // some of it could not be written
        return;
    }
    if (keep >= 0) current_.size = std::min(current_.size, keep);
    if (Handed* h = current()) {
        h->saved = current_;
        h->saved.status = current_.unreadableSectors > 0 ? SavedFileStatus::Damaged
                          : endFound_                    ? SavedFileStatus::Complete
                                                         : SavedFileStatus::Cut;
    }
    behind_.close(keep);
    open_ = false;
    poll();
    hooks_.show(name_);
}

void DeepScanWriter::actOnOutcomes(bool wait, bool quiet) {
    if (wait) behind_.waitAll();
    int notOpened = 0;
    std::exception_ptr thrown;
    const auto saved = [this](Handed& h) {
        // Unreadable sectors inside it: named among the damaged files.
        if (h.saved.unreadableSectors > 0) result_.damagedFiles.push_back(h.path);
        // The file carries the time its camera wrote into it, not the time of the rescue.
        if (const std::optional<verify::TakenTime> taken = verify::TakenTimeOf(h.path)) {
            SetFileTime(h.path, taken->epoch);
            h.saved.taken = taken->text;
        }
        if (hooks_.onFileSaved) {
            h.saved.path = h.path;
            hooks_.onFileSaved(h.saved);
        }
    };
    for (const WriteBehind::Outcome& o : behind_.take()) {
        // One outcome a file, in the order the files were handed over.
        if (handed_.empty() || handed_.front().id != o.file) continue;
        Handed h = std::move(handed_.front());
        handed_.pop_front();
        const bool stillOpen = open_ && h.id == nextId_;
        using Ended = WriteBehind::Ended;
        switch (o.ended) {
            case Ended::Saved:
                saved(h);
                break;
            case Ended::NotCompleted: {
                if (resume_ && o.error == EEXIST && h.id == nextId_ && renumber()) {
                    // Another file has its number: it takes the next free one.
                    h.path = path_;
                    saved(h);
                    break;
                }
                // A file that could not be completed is never passed off as saved.
                hooks_.uncount();
                report_.fileNotWritten(h.path, DeepScanWriteFailure::NotWritten);
                aborted_ = true;
                break;
            }
            case Ended::WriteFailed:
                if (o.raised != 0) report_.writeRaised(o.raised);
                report_.fileNotWritten(h.path, static_cast<DeepScanWriteFailure>(o.tag));
                aborted_ = true;
                // The open file is uncounted when the scan ends it.
                if (!stillOpen && !h.abandoned) hooks_.uncount();
                break;
            case Ended::NotOpened:
            case Ended::Raised:
                if (!h.abandoned) hooks_.uncount();
                if (stillOpen) open_ = false;
                aborted_ = true;
                if (o.ended == Ended::NotOpened && notOpened == 0 && !thrown) notOpened = o.error;
                if (o.ended == Ended::Raised && notOpened == 0 && !thrown) thrown = o.thrown;
                break;
            case Ended::Skipped:
                if (!h.abandoned && !stillOpen) hooks_.uncount();
                break;
            case Ended::Abandoned:
                break;
        }
    }
    if ((notOpened != 0 || thrown) && !quiet) {
        // What was handed over after it is skipped: settled before the scan ends.
        actOnOutcomes(true, true);
        if (thrown) std::rethrow_exception(thrown);
        throw EngineError::fromErrno(notOpened, "DeepScan");
    }
}

bool DeepScanWriter::renumber() {
    const std::string partial = PartialName(path_);
    for (;;) {
        ++fileCounter_;
        const std::string name = fiveDigits(fileCounter_) + "." + extension_;
        const std::string path = folder_ + name;
        struct stat st;
        if (::lstat(PartialName(path).c_str(), &st) == 0) continue;
        if (fileCounter_ >= remakeBelow_ && OutputNameTaken(path)) continue;
        const OutputResult named = GiveRecoveredFileName(partial, path);
        if (named) {
            name_ = name;
            path_ = path;
            return true;
        }
        if (named.error != EEXIST) return false;
    }
}

}  // namespace camrescue
