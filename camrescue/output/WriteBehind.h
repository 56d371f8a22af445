#pragma once
// Recovered files written behind a scan: a thread of its own opens, writes,
// closes and names them, in the order it was told, while the scan reads and
// examines the next bytes (the copy into the page cache is most of the cost
// of saving). The bytes handed to write() stay the caller's to keep alive
// until the writer has passed them (see steps() and waitFor()). What became
// of each file comes back once, in order, for the caller's own thread to act
// on (take()). After a step fails nothing more is written: the files handed
// over later come back as skipped.
//
// Made without its thread, each step is done at once on the caller's thread,
// and its outcome is ready when the call returns.

#include "camrescue/output/OutputFile.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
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

    explicit WriteBehind(bool ownThread);
    ~WriteBehind();   // the steps handed over are done first
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    bool onCallersThread() const { return !worker_.joinable(); }

    // The steps of one file: opened as a recovered file (see
    // OutputFile::openRecovered), written, then closed or abandoned.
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
        std::uint64_t file = 0;
        std::string path;
        std::span<const std::uint8_t> bytes;
        int tag = 0;
        std::int64_t keep = -1;
    };

    void hand(Step step);
    void run();
    void tryCarryOut(const Step& step);
    void carryOut(const Step& step);
    void give(Outcome outcome);

    // The writing side: touched only by the thread carrying the steps out.
    OutputFile output_;
    std::uint64_t file_ = 0;      // the file the steps are about
    bool ended_ = true;           // that file's outcome has been given
    bool failed_ = false;         // a step failed: later files are skipped

    std::uint64_t handed_ = 0;    // the caller's side
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::deque<Step> queue_;
    std::uint64_t finished_ = 0;
    bool quit_ = false;
    std::vector<Outcome> outcomes_;
    std::atomic<bool> waiting_{false};
    std::thread worker_;
};

}  // namespace camrescue
