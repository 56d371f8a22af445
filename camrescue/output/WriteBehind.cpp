#include "camrescue/output/WriteBehind.h"

#include <algorithm>
#include <limits>
#include <pthread.h>
#include <utility>

namespace camrescue {

WriteBehind::WriteBehind(int threads) {
    const int lanes = std::max(threads, 1);
    for (int i = 0; i < lanes; ++i) lanes_.push_back(std::make_unique<Lane>());
    if (threads > 0)
        for (auto& lane : lanes_) lane->worker = std::thread([this, l = lane.get()] { run(*l); });
    current_ = lanes_.front().get();
}

WriteBehind::~WriteBehind() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    for (auto& lane : lanes_) {
        lane->wake.notify_all();
        if (lane->worker.joinable()) lane->worker.join();
    }
    // A file still open keeps its partial name (OutputFile's own end).
}

void WriteBehind::open(std::uint64_t file, const std::string& path) {
    current_ = lanes_[file % lanes_.size()].get();
    opened_.push_back(file);
    hand(Step{Kind::Open, 0, file, path, {}, 0, -1});
}

void WriteBehind::write(std::span<const std::uint8_t> bytes, int tag) {
    if (!bytes.empty()) hand(Step{Kind::Write, 0, 0, {}, bytes, tag, -1});
}

void WriteBehind::close(std::int64_t keepBytes) { hand(Step{Kind::Close, 0, 0, {}, {}, 0, keepBytes}); }

void WriteBehind::abandon() { hand(Step{Kind::Abandon, 0, 0, {}, {}, 0, -1}); }

void WriteBehind::hand(Step step) {
    step.seq = handed_++;
    Lane& lane = *current_;
    if (!lane.worker.joinable()) {
        tryCarryOut(lane, step);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        lane.queue.push_back(std::move(step));
    }
    lane.wake.notify_one();
}

bool WriteBehind::doneWith(std::uint64_t n) const {
    for (const auto& lane : lanes_) {
        if (lane->busy && lane->busySeq < n) return false;
        if (!lane->queue.empty() && lane->queue.front().seq < n) return false;
    }
    return true;
}

void WriteBehind::waitFor(std::uint64_t n) noexcept {
    if (onCallersThread()) return;
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return doneWith(n); });
}

std::vector<WriteBehind::Outcome> WriteBehind::take() {
    std::lock_guard lock(mutex_);
    // In the order the files were opened: a later file's outcome waits for
    // the earlier ones'.
    std::vector<Outcome> ready;
    while (!opened_.empty()) {
        const auto it = outcomes_.find(opened_.front());
        if (it == outcomes_.end()) break;
        ready.push_back(it->second);
        outcomes_.erase(it);
        opened_.pop_front();
    }
    waiting_.store(!outcomes_.empty(), std::memory_order_release);
    return ready;
}

void WriteBehind::run(Lane& lane) {
    ::pthread_setname_np(::pthread_self(), "camrescue-write");
    std::unique_lock lock(mutex_);
    for (;;) {
        lane.wake.wait(lock, [&] { return quit_ || !lane.queue.empty(); });
        if (lane.queue.empty()) return;   // told to quit with nothing left to do
        Step step = std::move(lane.queue.front());
        lane.queue.pop_front();
        lane.busy = true;
        lane.busySeq = step.seq;
        lock.unlock();
        tryCarryOut(lane, step);
        lock.lock();
        lane.busy = false;
        done_.notify_all();
    }
}

// A step that throws (the writer object cannot be made, memory runs out)
// ends its file and stops the writing; the caller's thread rethrows it.
void WriteBehind::tryCarryOut(Lane& lane, const Step& step) {
    try {
        carryOut(lane, step);
    } catch (...) {
        if (lane.ended) return;
        lane.ended = true;
        failed_.store(true, std::memory_order_release);
        try {
            lane.output.abandon();
        } catch (...) {
        }
        Outcome outcome{lane.file, Ended::Raised, 0, 0, 0, std::current_exception()};
        std::lock_guard lock(mutex_);
        outcomes_.emplace(outcome.file, outcome);
        waiting_.store(true, std::memory_order_release);
    }
}

void WriteBehind::carryOut(Lane& lane, const Step& step) {
    Outcome outcome;
    bool give = false;
    const bool failed = failed_.load(std::memory_order_acquire);
    switch (step.kind) {
        case Kind::Open:
            lane.file = step.file;
            lane.ended = false;
            if (failed) break;
            if (const OutputResult opened = lane.output.openRecovered(step.path); !opened) {
                outcome = {lane.file, Ended::NotOpened, opened.error, 0, 0, {}};
                give = true;
            }
            break;
        case Kind::Write: {
            if (lane.ended || failed) break;
            // The writer takes at most INT32_MAX bytes a call.
            std::span<const std::uint8_t> left = step.bytes;
            while (!left.empty()) {
                const std::size_t n = std::min<std::size_t>(left.size(), std::numeric_limits<std::int32_t>::max());
                long raised = 0;
                const std::int32_t put = lane.output.write(left, 0, static_cast<std::int32_t>(n), &raised);
                if (put != static_cast<std::int32_t>(n)) {
                    lane.output.abandon();
                    outcome = {lane.file, Ended::WriteFailed, 0, raised, step.tag, {}};
                    give = true;
                    break;
                }
                left = left.subspan(n);
            }
            break;
        }
        case Kind::Close:
            if (lane.ended) break;
            if (failed) {
                lane.output.abandon();
                outcome = {lane.file, Ended::Skipped, 0, 0, 0, {}};
            } else if (const OutputResult closed = lane.output.close(step.keep); closed) {
                outcome = {lane.file, Ended::Saved, 0, 0, 0, {}};
            } else {
                outcome = {lane.file, Ended::NotCompleted, closed.error, 0, 0, {}};
            }
            give = true;
            break;
        case Kind::Abandon:
            if (lane.ended) break;
            lane.output.abandon();
            outcome = {lane.file, failed ? Ended::Skipped : Ended::Abandoned, 0, 0, 0, {}};
            give = true;
            break;
    }
    if (!give) return;
    lane.ended = true;
    if (outcome.ended != Ended::Saved && outcome.ended != Ended::Abandoned && outcome.ended != Ended::Skipped)
        failed_.store(true, std::memory_order_release);
    std::lock_guard lock(mutex_);
    outcomes_.emplace(outcome.file, outcome);
    waiting_.store(true, std::memory_order_release);
}

}  // namespace camrescue
