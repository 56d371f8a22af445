#include "camrescue/wizard/DeepScanWriter.h"

#include "camrescue/output/OutputFile.h"
#include "camrescue/output/OutputNames.h"
#include "camrescue/platform/EngineError.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

namespace camrescue {

namespace {

// Five is the least width, not a limit: 42 gives 00042 and 123456 stays 123456.
std::string fiveDigits(std::int64_t n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%05lld", static_cast<long long>(n));
    return buf;
}

}  // namespace

DeepScanWriter::DeepScanWriter(std::string folder, std::int64_t& fileCounter,
                               const std::optional<DeepScanPosition>& resume, std::int64_t remakeBelow,
                               DeepScanReport& report, DeepScanResult& result, Hooks hooks)
    : folder_(std::move(folder)), fileCounter_(fileCounter), resume_(resume), remakeBelow_(remakeBelow),
      report_(report), result_(result), hooks_(std::move(hooks)) {
    current_.source = SavedFileSource::DeepScan;
}

void DeepScanWriter::open(const std::string& extension, std::int64_t startSector, std::int64_t chunkPos,
                          std::int64_t found) {
    extension_ = extension;
    if (resume_)
        ++fileCounter_;
    else
        fileCounter_ = fileCounter_ > found ? fileCounter_ + 1 : found;
    for (;;) {
        name_ = fiveDigits(fileCounter_) + "." + extension_;
        path_ = folder_ + name_;
        if (!OutputNameTaken(path_)) break;
        // Made by the stopped scan after its kept position: made again.
        if (resume_ && fileCounter_ >= resume_->nextFileNumber && fileCounter_ < remakeBelow_) break;
        ++fileCounter_;
    }
    number_ = fileCounter_;
    if (const OutputResult opened = output_.openRecovered(path_); !opened)
        throw EngineError::fromErrno(opened.error, "DeepScan");
    writeStart_ = chunkPos;
    open_ = true;
    current_ = SavedFile{};
    current_.source = SavedFileSource::DeepScan;
    current_.startSector = startSector;
    endFound_ = false;
}

void DeepScanWriter::writeOut(std::span<const std::uint8_t> chunk, DeepScanWriteFailure failure) {
    if (pending_ > 0) {
        long raised = 0;
        const std::int32_t written = output_.write(chunk, static_cast<std::int32_t>(writeStart_),
                                                     static_cast<std::int32_t>(pending_), &raised);
        if (written > 0) current_.size += written;
        if (written != pending_) {
            aborted_ = true;
            if (raised != 0) report_.writeRaised(raised);
            report_.fileNotWritten(path_, failure);
        }
    }
    pending_ = 0;
}

void DeepScanWriter::abandonAfterFailure() {
    output_.abandon();
    open_ = false;
}

void DeepScanWriter::abandon() {
    output_.abandon();
    hooks_.uncount();
    open_ = false;
}

void DeepScanWriter::close(std::int64_t keep) {
    if (aborted_) {
        abandon();   // some of it could not be written
        return;
    }
    if (keep >= 0) current_.size = std::min(current_.size, keep);
    const OutputResult closed = output_.close(keep);
    bool done = closed;
    if (!done && resume_ && closed.error == EEXIST) done = renumber();
    if (!done) {
        // A file that could not be completed is never passed off as saved.
        hooks_.uncount();
        report_.fileNotWritten(path_, DeepScanWriteFailure::NotWritten);
        aborted_ = true;
    } else {
        // Unreadable sectors inside it: named among the damaged files.
        if (current_.unreadableSectors > 0) result_.damagedFiles.push_back(path_);
        if (hooks_.onFileSaved) {
            current_.path = path_;
            current_.status = current_.unreadableSectors > 0 ? SavedFileStatus::Damaged
                              : endFound_                    ? SavedFileStatus::Complete
                                                             : SavedFileStatus::Cut;
            hooks_.onFileSaved(current_);
        }
    }
    open_ = false;
    hooks_.show(name_);
}

bool DeepScanWriter::renumber() {
    // Taken from the old path before the loop, since the finished bytes lie under that partial
    // name.
    const std::string partial = PartialName(path_);
    for (;;) {
        ++fileCounter_;
        const std::string name = fiveDigits(fileCounter_) + "." + extension_;
        const std::string path = folder_ + name;
        struct stat st;
        // A number whose partial file exists is passed over.
        if (::stat(PartialName(path).c_str(), &st) == 0) continue;
        if (fileCounter_ >= remakeBelow_ && OutputNameTaken(path)) continue;
        const OutputResult named = GiveRecoveredFileName(partial, path);
        if (named) {
            name_ = name;
            path_ = path;
            return true;
        }
        // A name taken in the meantime leads to the next number; any other error gives up, with
        // name_ and path_ still those of the old number, and the caller reports the file as not
        // written.
        if (named.error != EEXIST) return false;
    }
}

}  // namespace camrescue
