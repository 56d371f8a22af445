#pragma once
// The Deep Scan's writer: the one file being cut out, under the next free
// number of the Deep Scan folder. The scan hands it the bytes of each chunk
// that belong to the file (as a run from where the file's bytes start in the
// chunk); the writer writes them out, keeps the file's facts for the
// listener, and ends the file: closed under its own name, or abandoned under
// its partial one when it is not complete. A write that fails aborts the scan.
//
// A new scan's files are written behind it, on a thread of their own (see
// WriteBehind): the bytes of a chunk are written while the scan examines the
// next one, so a chunk's buffer may be read again only once the writes out
// of it are done (steps(), waitFor()). What became of each file is acted on
// here, on the scan's thread, as it comes back: its hooks, its reports, the
// abort. A continued scan writes each file on its own thread, at once, as its
// numbering may need to give a file another number when it is closed.

#include "camrescue/output/WriteBehind.h"
#include "camrescue/output/SavedFile.h"
#include "camrescue/deepscan/DeepScan.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace camrescue {

class DeepScanWriter {
public:
    struct Hooks {
        std::function<void(const SavedFile&)> onFileSaved;   // a file closed whole (may be empty)
        std::function<void()> uncount;                        // a counted file did not come out complete
        std::function<void(const std::string&)> show;         // the name of the file just ended
    };

    // fileCounter: the number the last file took; a continued scan (resume)
    // makes again the files its stopped run made from resume->nextFileNumber
    // up to remakeBelow and keeps each once.
    DeepScanWriter(std::string folder, std::int64_t& fileCounter, const std::optional<DeepScanPosition>& resume,
                   std::int64_t remakeBelow, DeepScanReport& report, DeepScanResult& result, Hooks hooks);

    // Opens the next file, of `extension`, its first byte at chunkPos of the
    // chunk and in drive sector startSector; `found` files are counted so
    // far, this one with them. Throws EngineError when it (or a file before
    // it still being written) cannot be created.
    void open(const std::string& extension, std::int64_t startSector, std::int64_t chunkPos, std::int64_t found);
    bool isOpen() const { return open_; }

    // A new chunk: the open file's bytes in it start at its first byte.
    void newChunk() { writeStart_ = 0; }
    // The next `bytes` of the chunk belong to the open file.
    void add(std::int64_t bytes) { pending_ += bytes; }
    bool hasPending() const { return pending_ > 0; }
    // Writes what was added since the last write out of `chunk`.
    void writeOut(std::span<const std::uint8_t> chunk, DeepScanWriteFailure failure);

    // Whether the files are written behind the scan, on a thread of their own.
    bool writesBehind() const { return !behind_.onCallersThread(); }
    // Steps handed to the writer so far; waitFor(n) returns once the first n
    // are done (the bytes they were handed may then be overwritten).
    std::uint64_t steps() const { return behind_.steps(); }
    void waitFor(std::uint64_t n) { behind_.waitFor(n); }
    // Waits until every file handed over is written and acts on what became
    // of them. Throws EngineError when one could not be created.
    void settle();
    // Waits for the writes under way without acting on them (the scan's
    // buffers are about to go).
    void stopWriting() noexcept { behind_.waitAll(); }

    // The open file holds an unreadable sector (zeros in its place).
    void unreadableSector() { ++current_.unreadableSectors; }
    // Whether its own length or end sequence ended it (not a cut).
    void setEndFound(bool found) { endFound_ = found; }

    // Closes the open file under its own name; keep >= 0 cuts it back to that
    // length first. An aborted scan's file is abandoned instead.
    void close(std::int64_t keep = -1);
    // Leaves the open file under its partial name, not counted.
    void abandon();
    // The same when the scan has ended with an error: the open file's hooks
    // are not called (the caller uncounts it); the files before it are
    // settled without throwing.
    void abandonAfterFailure();

    bool aborted() const { return aborted_; }
    // The open file's first sector and number (where a continued scan begins).
    std::int64_t startSector() const { return current_.startSector; }
    std::int64_t number() const { return number_; }

private:
    // A file handed to the writer, until its outcome is acted on.
    struct Handed {
        std::uint64_t id = 0;
        std::string path;
        SavedFile saved;        // its facts, as they were when it was closed
        bool abandoned = false; // abandoned by the scan (uncounted then)
    };

    // Acts on the outcomes that came back; `wait` waits for every one first.
    // An open that failed throws EngineError unless `quiet`.
    void actOnOutcomes(bool wait, bool quiet);
    void poll() {
        if (behind_.hasOutcomes()) actOnOutcomes(false, false);
    }
    Handed* current();
    // A continued scan's file whose number holds another file already: the
    // next number that is free or holds the very same file.
    bool renumber();

    std::string folder_;
    std::int64_t& fileCounter_;
    const std::optional<DeepScanPosition>& resume_;
    std::int64_t remakeBelow_;
    DeepScanReport& report_;
    DeepScanResult& result_;
    Hooks hooks_;
    WriteBehind behind_;
    std::deque<Handed> handed_;
    std::uint64_t nextId_ = 0;

    bool open_ = false;
    bool aborted_ = false;
    std::string extension_;
    std::string name_;
    std::string path_;
    std::int64_t number_ = 0;
    SavedFile current_;
    bool endFound_ = false;
    std::int64_t writeStart_ = 0;
    std::int64_t pending_ = 0;
};

}  // namespace camrescue
