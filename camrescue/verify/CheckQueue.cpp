/*
 * Checks files on worker threads while the caller goes on adding, moving or rewriting them. A
 * file's index is its place in results_, ready_, versions_ and pieces_ alike, and pending_ holds
 * the work by that index. All of these are guarded by mutex_, but the checker runs without the
 * lock, so a worker compares path and version afterwards to see whether its answer still holds.
 * wake_ tells workers of new work or closing, and done_ tells finish() of stored answers.
 */
#include "camrescue/verify/CheckQueue.h"

#include "camrescue/verify/CheckIndex.h"

#include <algorithm>
#include <chrono>
#include <sys/stat.h>

namespace camrescue::verify {

namespace {

// A file that cannot be examined counts as 0 bytes; the size only feeds the backlog sum in work().
std::uint64_t sizeOf(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

}  // namespace


// One worker starts at once; the rest wait for finish(). hardware_concurrency() may return 0,
// hence the floor of 1.
CheckQueue::CheckQueue(Checker checker, unsigned workersAtFinish)
    : checker_(std::move(checker)),
      workersAtFinish_(workersAtFinish > 0 ? workersAtFinish : std::max(1u, std::thread::hardware_concurrency())) {
    workers_.emplace_back([this] { work(); });
}

CheckQueue::~CheckQueue() {
    {
        // closing_ is set under the lock so that a worker cannot miss it between testing its
        // condition and going to sleep. A check under way is not interrupted; join() waits for it.
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
        pending_.clear();
    }
    wake_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

void CheckQueue::add(const std::string& path, std::int64_t unreadableSectors) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::size_t index = results_.size();
        results_.push_back(CheckedFile{path, {}});
        // The entry starts as "not_checked", so a file that finish() gives up on already carries a
        // fitting answer.
        results_.back().check.problem = "not_checked";
        results_.back().check.detail = "the check was not made";
        ready_.push_back(false);
        versions_.push_back(0);
        pieces_.push_back(0);
        pending_.push_back(Pending{index, path, unreadableSectors, 0, sizeOf(path)});
    }
    wake_.notify_one();
}

void CheckQueue::moved(const std::string& from, const std::string& to) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Searched from the back, so the newest entry wins when a path was added more than once.
        // The reverse distance is turned into a normal index: a match in slot 3 gives rend() - it
        // = 4, less 1 is 3.
        auto it = std::find_if(results_.rbegin(), results_.rend(), [&](const CheckedFile& f) { return f.path == from; });
        if (it == results_.rend()) return;
        const std::size_t index = static_cast<std::size_t>(results_.rend() - it) - 1;
        it->path = to;
        // Checked already: the answer holds for the same bytes under the new
        // name. Being checked now: the worker checks it again where it lies.
        for (Pending& p : pending_)
            if (p.index == index) p.path = to;
    }
    wake_.notify_one();
}

void CheckQueue::changed(const std::string& path, std::uint32_t pieces) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = std::find_if(results_.rbegin(), results_.rend(), [&](const CheckedFile& f) { return f.path == path; });
        if (it == results_.rend()) return;
        const std::size_t index = static_cast<std::size_t>(results_.rend() - it) - 1;
        // Raising the version makes an answer still being worked out stale: work() drops it when
        // the numbers differ.
        const std::uint64_t version = ++versions_[index];
        pieces_[index] = pieces;
        // Waiting: it is checked as it is now. Checked or being checked: again.
        for (Pending& p : pending_)
            if (p.index == index) {
                p.version = version;
                return;
            }
        // Only a stored answer was counted in checked_, so only then is the count taken back;
        // finish() then waits for this file again. For a file still being checked there is nothing
        // to subtract.
        if (ready_[index]) {
            ready_[index] = false;
            --checked_;
        }
        it->check = FileCheck{};
        it->check.problem = "not_checked";
        it->check.detail = "the check was not made";
        pending_.push_back(Pending{index, path, 0, version, sizeOf(path)});
    }
    wake_.notify_one();
}

void CheckQueue::work() {
    for (;;) {
        Pending next;
        bool behind = false;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return closing_ || !pending_.empty(); });
            if (closing_) return;
            next = std::move(pending_.front());
            pending_.pop_front();
            ++busy_;
            std::uint64_t waiting = 0;
            // Counts what still waits, without the file just taken. With three files of 50 MiB
            // waiting, 150 MiB is past kBehind and this file is checked by key frames; with two,
            // 100 MiB is not.
            for (const Pending& p : pending_) waiting += p.bytes;
            behind = waiting > kBehind;
        }
        FileCheck check;
        // An exception that left the thread function would end the program, so it becomes a
        // "check_failed" answer for this one file.
        try {
            const DepthOnThisThread depth(behind ? CheckDepth::KeyFrames : CheckDepth::Full);
            check = checker_(next.path, next.unreadable);
        } catch (const std::exception& e) {
            check = FileCheck{};
            check.problem = "check_failed";
            check.detail = std::string("the check failed: ") + e.what();
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            --busy_;
            // Tested before the version and without raising checked_, so the file still counts as
            // open until it has been checked under its new path.
            if (results_[next.index].path != next.path) {
                // Moved while it was checked: checked again where it lies.
                pending_.push_front(Pending{next.index, results_[next.index].path, next.unreadable, next.version, next.bytes});
                continue;
            }
            // Written again while it was checked: its new check is queued.
            if (versions_[next.index] != next.version) continue;
            results_[next.index].check = std::move(check);
            // Set after the move, which overwrites the whole check, pieces included.
            results_[next.index].check.pieces = pieces_[next.index];
            ready_[next.index] = true;
            ++checked_;
        }
        done_.notify_all();
    }
}

std::vector<CheckedFile> CheckQueue::finish(const std::function<void(std::size_t, std::size_t)>& progress,
                                            const std::function<bool()>& keepGoing) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The scans are over: the other cores help with what is left. They are
    // started here only, by the thread that owns the queue.
    while (workers_.size() < workersAtFinish_ && pending_.size() > workers_.size() - 1) {
        workers_.emplace_back([this] { work(); });
    }
    wake_.notify_all();
    for (;;) {
        const std::size_t done = checked_;
        const std::size_t total = results_.size();
        // Over only with the counts just reported: a check that ends while
        // progress runs is reported on the next turn.
        const bool over = done >= total;
        if (progress) {
            // Both callbacks run unlocked: workers can store answers meanwhile, and a callback may
            // call added() or checked() without deadlock.
            lock.unlock();
            progress(done, total);
            lock.lock();
        }
        if (over) break;
        if (keepGoing) {
            lock.unlock();
            const bool go = keepGoing();
            lock.lock();
            if (!go) {
                pending_.clear();
                // The files being checked now are waited for.
                done_.wait(lock, [this] { return busy_ == 0; });
                break;
            }
        }
        // A stored answer ends the wait early; the time limit makes sure keepGoing is asked again
        // even during one long check.
        done_.wait_for(lock, std::chrono::milliseconds(100));
    }
    return results_;
}

std::size_t CheckQueue::added() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return results_.size();
}

std::size_t CheckQueue::checked() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return checked_;
}

FinishedChecks FinishChecks(CheckQueue& checks, const std::function<void(std::size_t done, std::size_t total)>& progress,
                            const std::function<bool()>& keepGoing) {
    FinishedChecks out;
    // Must come before the index is written. After an early stop, the files left over are indexed
    // too, as "not_checked".
    out.files = checks.finish(progress, keepGoing);
    out.indexProblem = WriteCheckIndexes(out.files);
    return out;
}

}  // namespace camrescue::verify
