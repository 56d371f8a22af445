/*
 * Carries out file writes in the order they are handed in, on a worker thread if one was asked
 * for, otherwise within the caller's call. open, write, close and abandon each make a Step for
 * hand; run takes queued steps one by one and passes them to tryCarryOut. A file gets at most one
 * Outcome, stored by give until take collects it. mutex_ guards the queue, the outcomes and the
 * finished count. Once a file has failed, later ones are not written and end as Skipped.
 */
#include "camrescue/output/WriteBehind.h"

#include <algorithm>
#include <limits>
#include <pthread.h>
#include <utility>

namespace camrescue {

WriteBehind::WriteBehind(bool ownThread) {
    if (ownThread) worker_ = std::thread([this] { run(); });
}

WriteBehind::~WriteBehind() {
    {
        // Set under the lock so that the worker cannot test its condition, miss the change and
        // then sleep through the notification.
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    // run empties the queue before it returns, so this waits for every step already handed in.
    if (worker_.joinable()) worker_.join();
    // A file still open keeps its partial name (OutputFile's own end).
}

void WriteBehind::open(std::uint64_t file, const std::string& path) {
    hand(Step{Kind::Open, file, path, {}, 0, -1});
}

void WriteBehind::write(std::span<const std::uint8_t> bytes, int tag) {
    // An empty write makes no step and so does not count in handed_.
    if (!bytes.empty()) hand(Step{Kind::Write, 0, {}, bytes, tag, -1});
}

void WriteBehind::close(std::int64_t keepBytes) { hand(Step{Kind::Close, 0, {}, {}, 0, keepBytes}); }

void WriteBehind::abandon() { hand(Step{Kind::Abandon, 0, {}, {}, 0, -1}); }

void WriteBehind::hand(Step step) {
    ++handed_;
    if (!worker_.joinable()) {
        tryCarryOut(step);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(step));
    }
    wake_.notify_one();
}

void WriteBehind::waitFor(std::uint64_t n) noexcept {
    // Without a worker each step was finished inside hand, and finished_ is not counted, so
    // waiting on it would not end.
    if (!worker_.joinable()) return;
    std::unique_lock lock(mutex_);
    // Steps finish in the order they were queued, so a count of n means the first n are done.
    done_.wait(lock, [&] { return finished_ >= n; });
}

std::vector<WriteBehind::Outcome> WriteBehind::take() {
    std::lock_guard lock(mutex_);
    // Cleared under the lock that give holds to set it, so the flag cannot end up clear while an
    // outcome is waiting.
    waiting_.store(false, std::memory_order_release);
    return std::exchange(outcomes_, {});
}

void WriteBehind::run() {
    ::pthread_setname_np(::pthread_self(), "camrescue-write");
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return quit_ || !queue_.empty(); });
        if (queue_.empty()) return;   // told to quit with nothing left to do
        Step step = std::move(queue_.front());
        queue_.pop_front();
        // Released during the step so that callers can go on queueing, and because give takes the
        // same mutex.
        lock.unlock();
        tryCarryOut(step);
        lock.lock();
        // Counted after the step's outcome is stored, so a caller back from waitFor finds it with
        // take.
        ++finished_;
        done_.notify_all();
    }
}

void WriteBehind::give(Outcome outcome) {
    ended_ = true;
    // Any other ending stops the writing for good: nothing here sets failed_ back.
    if (outcome.ended != Ended::Saved && outcome.ended != Ended::Abandoned && outcome.ended != Ended::Skipped)
        failed_ = true;
    std::lock_guard lock(mutex_);
    outcomes_.push_back(std::move(outcome));
    waiting_.store(true, std::memory_order_release);
}

// A step that throws (the writer object cannot be made, memory runs out)
// ends its file and stops the writing; the caller's thread rethrows it.
void WriteBehind::tryCarryOut(const Step& step) {
    try {
        carryOut(step);
    } catch (...) {
        // The file already has its outcome, and a second one must not follow.
        if (ended_) return;
        Outcome outcome{file_, Ended::Raised, 0, 0, 0, std::current_exception()};
        // An exception from abandon is dropped, so the outcome carries the first cause.
        try {
            output_.abandon();
        } catch (...) {
        }
        give(std::move(outcome));
    }
}

void WriteBehind::carryOut(const Step& step) {
    switch (step.kind) {
        case Kind::Open:
            // Noted even after a failure, so that the Skipped outcome names the right file.
            file_ = step.file;
            ended_ = false;
            if (failed_) return;
            if (const OutputResult opened = output_.openRecovered(step.path); !opened)
                give({file_, Ended::NotOpened, opened.error, 0, 0, {}});
            return;
        case Kind::Write: {
            if (ended_ || failed_) return;
            // The writer takes at most INT32_MAX bytes a call.
            for (std::span<const std::uint8_t> left = step.bytes; !left.empty();) {
                // 3000000000 bytes go out as 2147483647 and then 852516353.
                const std::size_t n = std::min<std::size_t>(left.size(), std::numeric_limits<std::int32_t>::max());
                long raised = 0;
                // A short count is a failure as well; raised then stays 0, and the tag tells which
                // write it was.
                if (output_.write(left, 0, static_cast<std::int32_t>(n), &raised) != static_cast<std::int32_t>(n)) {
                    output_.abandon();
                    give({file_, Ended::WriteFailed, 0, raised, step.tag, {}});
                    return;
                }
                left = left.subspan(n);
            }
            return;
        }
        case Kind::Close:
            if (ended_) return;
            // Only files opened after the failure get here, because the failed one has ended_ set.
            if (failed_) {
                output_.abandon();
                give({file_, Ended::Skipped, 0, 0, 0, {}});
            } else if (const OutputResult closed = output_.close(step.keep); closed) {
                give({file_, Ended::Saved, 0, 0, 0, {}});
            } else {
                give({file_, Ended::NotCompleted, closed.error, 0, 0, {}});
            }
            return;
        case Kind::Abandon:
            if (ended_) return;
            output_.abandon();
            give({file_, failed_ ? Ended::Skipped : Ended::Abandoned, 0, 0, 0, {}});
            return;
    }
}

}  // namespace camrescue
