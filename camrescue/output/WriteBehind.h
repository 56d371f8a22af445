#pragma once
// Recovered files written behind a scan: threads of their own open, write,
// close and name them, each file's steps in the order they were told, while
// the scan reads and examines the next bytes. Files take turns among the
// threads (the copy into the page cache is most of the cost of saving). The bytes handed to write() stay the caller's to
// keep alive until the writer has passed them (see steps() and waitFor()).
// What became of each file comes back once, in order, for the caller's own
// thread to act on (take()). After a step fails nothing more is written: the
// files handed over later come back as skipped.
//
// Made with no threads, each step is done at once on the caller's thread,
// and its outcome is ready when the call returns.

#include "camrescue/output/OutputFile.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace camrescue {

class WriteBehind {
public:
    enum class Ended {
        Saved,          // closed whole under its own name
        NotCompleted,   // its close or its naming failed (error); it keeps its partial name
        NotOpened,      // it could not be created (error)
        WriteFailed,    // a write failed (raised, tag); it keeps its partial name
        Abandoned,      // left under its partial name as told
        Skipped,        // a step of an earlier file failed: not written
        Raised,         // a step threw (thrown): it keeps its partial name, if it has one
    };
    struct Outcome {
        std::uint64_t file = 0;   // the caller's number for it
        Ended ended = Ended::Saved;
        int error = 0;            // errno of the open, close or naming that failed
        long raised = 0;          // the error the writer raised, when a write failed
        int tag = 0;              // the failed write's tag
        std::exception_ptr thrown;   // what a step threw
    };

    explicit WriteBehind(int threads);
    ~WriteBehind();   // the steps handed over are done first
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    bool onCallersThread() const { return lanes_.size() == 1 && !lanes_[0]->worker.joinable(); }

    // The steps of one file: opened as a recovered file (see
    // OutputFile::openRecovered), written, then closed or abandoned. Files
    // are numbered in the order they are opened.
    void open(std::uint64_t file, const std::string& path);
    void write(std::span<const std::uint8_t> bytes, int tag);
    void close(std::int64_t keepBytes);
    void abandon();

    // Steps handed over so far; waitFor(n) returns once the first n are done.
    std::uint64_t steps() const { return handed_; }
    void waitFor(std::uint64_t n) noexcept;
    void waitAll() noexcept { waitFor(handed_); }
    // Whether outcomes are waiting, and the waiting ones, in order.
    bool hasOutcomes() const { return waiting_.load(std::memory_order_acquire); }
    std::vector<Outcome> take();

private:
    enum class Kind : std::uint8_t { Open, Write, Close, Abandon };
    struct Step {
        Kind kind;
        std::uint64_t seq = 0;    // its place among every step handed over
        std::uint64_t file = 0;
        std::string path;
        std::span<const std::uint8_t> bytes;
        int tag = 0;
        std::int64_t keep = -1;
    };
    // One thread and the file it writes.
    struct Lane {
        OutputFile output;
        std::uint64_t file = 0;   // the file its steps are about
        bool ended = true;        // that file's outcome has been given
        std::deque<Step> queue;
        bool busy = false;        // a step is being carried out
        std::uint64_t busySeq = 0;
        std::condition_variable wake;
        std::thread worker;
    };

    void hand(Step step);
    void run(Lane& lane);
    void carryOut(Lane& lane, const Step& step);
    void tryCarryOut(Lane& lane, const Step& step);
    bool doneWith(std::uint64_t n) const;   // under mutex_

    std::vector<std::unique_ptr<Lane>> lanes_;
    Lane* current_ = nullptr;     // the lane of the file opened last (caller's side)
    std::uint64_t handed_ = 0;    // the caller's side
    std::deque<std::uint64_t> opened_;   // files opened, whose outcome is not taken yet
    std::atomic<bool> failed_{false};    // a step failed: later files are skipped
    mutable std::mutex mutex_;
    std::condition_variable done_;
    bool quit_ = false;
    std::map<std::uint64_t, Outcome> outcomes_;
    std::atomic<bool> waiting_{false};
};

}  // namespace camrescue
