#pragma once
// The checks of a run's saved files, made on a worker thread as each file is
// closed, so the scan itself never waits for a decoder. The run hands over
// each file as it is saved and, when the scans are over, waits for the rest
// with progress; from then on every core checks (the scan no longer needs
// one).

#include "camrescue/verify/FileCheck.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace camrescue::verify {

struct CheckedFile {
    std::string path;
    FileCheck check;
};

class CheckQueue {
public:
    using Checker = std::function<FileCheck(const std::string& path, std::int64_t unreadableSectors)>;

    // workersAtFinish: the threads that check once finish() is called (0: one
    // per core).
    explicit CheckQueue(Checker checker = CheckFile, unsigned workersAtFinish = 0);
    // Drops what is not checked yet and waits for the file being checked.
    ~CheckQueue();
    CheckQueue(const CheckQueue&) = delete;
    CheckQueue& operator=(const CheckQueue&) = delete;

    // A saved file, closed: checked in the order given.
    void add(const std::string& path, std::int64_t unreadableSectors);
    // A file added before now lies at `to`: it is checked (again) there.
    void moved(const std::string& from, const std::string& to);
    // A file added before now was written again (put back together from
    // `pieces` pieces): it is checked again, and its check says so.
    void changed(const std::string& path, std::uint32_t pieces = 0);

    // Waits until every file added is checked. progress(done, total) is called
    // on the caller's thread as checks finish (at most every 100 ms, and once
    // at the end); returning false from stop ends the wait early, leaving the
    // files not checked yet out (they stay unchecked). Returns the checks in
    // the order the files were added.
    std::vector<CheckedFile> finish(const std::function<void(std::size_t done, std::size_t total)>& progress = {},
                                    const std::function<bool()>& keepGoing = {});

    // Unchecked bytes past which the checks fall behind: video is then
    // checked by its key frames (CheckDepth::Auto).
    static constexpr std::uint64_t kBehind = 128ull << 20;

    std::size_t added() const;
    std::size_t checked() const;

private:
    void work();

    Checker checker_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    struct Pending {
        std::size_t index;
        std::string path;
        std::int64_t unreadable;
        std::uint64_t version = 0;
        std::uint64_t bytes = 0;   // the file's size when it was handed over
    };
    std::vector<std::uint64_t> versions_;   // per file: how often it was written again
    std::vector<std::uint32_t> pieces_;     // per file: the pieces it was put back together from
    std::deque<Pending> pending_;
    std::vector<CheckedFile> results_;
    std::vector<bool> ready_;
    std::size_t checked_ = 0;
    bool closing_ = false;
    unsigned busy_ = 0;   // workers checking a file now
    unsigned workersAtFinish_;
    std::vector<std::thread> workers_;
};

// What both programs do once the scans are over: wait for the checks (as
// CheckQueue::finish) and write each folder's
// index beside the results. indexProblem says why an index could not be
// written ("" when all were).
struct FinishedChecks {
    std::vector<CheckedFile> files;
    std::string indexProblem;
};
FinishedChecks FinishChecks(CheckQueue& checks, const std::function<void(std::size_t done, std::size_t total)>& progress,
                            const std::function<bool()>& keepGoing);

}  // namespace camrescue::verify
