/*
 * Serves the scan's reads of the drive: a worker thread fills the next chunk while the caller
 * works on the current one, and structure readers get bytes from memory before the drive is asked.
 * ChunkAhead hands its buffer between the two threads through a state guarded by a mutex; expect()
 * gives it to the worker and settle() waits until it is back. HeldDriveSource lends bytes of the
 * current chunk and of that buffer and turns to its device for the rest, while KeptReadsDevice
 * stores what its keeper thread read for later calls. ReadSectorBySector salvages a chunk one
 * sector at a time.
 */
#include "camrescue/deepscan/DeepScanChunks.h"
#include "camrescue/device/ReaderGone.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <pthread.h>
#include <utility>

namespace camrescue {

ChunkAhead::ChunkAhead(Device& device, std::int32_t bytesPerSector, std::size_t bufferBytes)
    : bytes(bufferBytes, 0), device_(device), bytesPerSector_(bytesPerSector) {}

// The worker looks at quit_ only between reads, so the join waits out a read under way. Without
// the join the thread would go on using members already destroyed.
ChunkAhead::~ChunkAhead() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
}

// Waits first because the worker uses firstSector_, sectors_ and bytes without the lock: they may
// change only while no read is under way.
void ChunkAhead::expect(std::int64_t first, std::int64_t count) {
    settle();
    firstSector_ = first;
    sectors_ = std::max<std::int64_t>(count, 0);
    // A chunk larger than the buffer is not read ahead: with 512-byte sectors, 2048001 bytes take
    // 4000 sectors (2048000 bytes), while 4001 leave the state Empty.
    if (sectors_ == 0 || byteCount() > bytes.size()) {
        state_ = State::Empty;
        return;
    }
    if (!worker_.joinable()) worker_ = std::thread([this] { work(); });
    {
        // Set under the lock, so the worker cannot test the old state and fall asleep after the
        // notification has passed.
        std::lock_guard lock(mutex_);
        state_ = State::Reading;
    }
    wake_.notify_all();
}

void ChunkAhead::settle() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return state_ != State::Reading; });
}

// Once settled, state_ changes only through expect(), so it is read here without the lock; this
// holds while one thread makes both calls. Start and length must both match: 4000 sectors read
// ahead do not answer for 2000 from the same start.
ChunkAhead::State ChunkAhead::outcomeFor(std::int64_t first, std::int64_t count) {
    settle();
    return first == firstSector_ && count == sectors_ ? state_ : State::Empty;
}

std::uint64_t ChunkAhead::firstByte() const {
    return static_cast<std::uint64_t>(firstSector_) * static_cast<std::uint64_t>(bytesPerSector_);
}

std::size_t ChunkAhead::byteCount() const { return static_cast<std::size_t>(sectors_ * bytesPerSector_); }

// The span points into bytes, so its contents last only until the next expect() has the worker
// overwrite them.
std::span<const std::uint8_t> ChunkAhead::held() {
    settle();
    return state_ == State::Filled ? std::span<const std::uint8_t>(bytes.data(), byteCount())
                                   : std::span<const std::uint8_t>();
}

void ChunkAhead::work() {
    ::pthread_setname_np(::pthread_self(), "camrescue-read");
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return quit_ || state_ == State::Reading; });
        if (quit_) return;
        // The lock is released for the read, so that settle() can begin its wait and the
        // destructor can set quit_ meanwhile.
        lock.unlock();
        const std::size_t n = byteCount();
        const IoResult r = device_.readAt(firstByte(), std::span<std::uint8_t>(bytes.data(), n));
        lock.lock();
        // A short read counts as Failed too, even though part of the buffer was filled.
        state_ = r.complete(n) ? State::Filled : State::Failed;
        done_.notify_all();
    }
}

KeptReadsDevice::KeptReadsDevice(std::shared_ptr<Device> inner, std::size_t limit)
    : ForwardingDevice(std::move(inner)), limit_(limit) {}

void KeptReadsDevice::keep(bool on) {
    std::lock_guard lock(mutex_);
    keeping_ = on;
    keeper_ = std::this_thread::get_id();
}

std::size_t KeptReadsDevice::keptBytes() const {
    std::lock_guard lock(mutex_);
    return kept_;
}

// An extent goes only when it ends at or before offset: for 5000, bytes 4000 to 4999 are erased,
// but an extent from 4000 to 5999 stays whole. The map is ordered by first byte, so the loop can
// stop at the first one that stays.
void KeptReadsDevice::passed(std::uint64_t offset) {
    std::lock_guard lock(mutex_);
    while (!extents_.empty() && extents_.begin()->first + extents_.begin()->second.size() <= offset) {
        kept_ -= extents_.begin()->second.size();
        extents_.erase(extents_.begin());
    }
}

// Needs mutex_ held by the caller. With bytes 100 to 199 kept, a request for 100 bytes from 150
// copies 50 of them to the front of out and returns the single gap (200, 50). Gaps come in rising
// order.
std::vector<std::pair<std::uint64_t, std::size_t>> KeptReadsDevice::fromKept(std::uint64_t offset, std::size_t n,
                                                                             std::uint8_t* out) {
    std::vector<std::pair<std::uint64_t, std::size_t>> gaps;
    std::uint64_t at = offset;
    const std::uint64_t end = offset + n;
    // upper_bound finds the first extent that starts after offset; the one before it may still
    // reach into the range.
    auto it = extents_.upper_bound(offset);
    if (it != extents_.begin()) --it;
    for (; at < end && it != extents_.end(); ++it) {
        const std::uint64_t first = it->first, last = it->first + it->second.size();
        if (last <= at) continue;
        if (first >= end) break;
        if (first > at) {
            gaps.emplace_back(at, static_cast<std::size_t>(first - at));
            at = first;
        }
        const std::uint64_t upTo = std::min(last, end);
        if (out)
            std::copy(it->second.begin() + static_cast<std::ptrdiff_t>(at - first),
                      it->second.begin() + static_cast<std::ptrdiff_t>(upTo - first), out + (at - offset));
        at = upTo;
    }
    if (at < end) gaps.emplace_back(at, static_cast<std::size_t>(end - at));
    return gaps;
}

void KeptReadsDevice::store(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    // Only what is not kept yet (another thread may have kept some since),
    // and only while there is room.
    for (const auto& [at, n] : fromKept(offset, bytes.size(), nullptr)) {
        // limit_ bounds the sum of all extents; a gap that would exceed it ends the storing, and
        // later gaps are dropped with it.
        if (kept_ + n > limit_) return;
        const auto from = bytes.begin() + static_cast<std::ptrdiff_t>(at - offset);
        extents_.emplace(at, std::vector<std::uint8_t>(from, from + static_cast<std::ptrdiff_t>(n)));
        kept_ += n;
    }
}

// The lock covers the lookup and the storing but not the drive read, so two threads can read at
// once. Bytes found in memory are in out before any gap is read, which is why a failure can count
// everything ahead of the failed gap as delivered.
IoResult KeptReadsDevice::readAt(std::uint64_t offset, std::span<std::uint8_t> out) {
    std::vector<std::pair<std::uint64_t, std::size_t>> gaps;
    bool keeping = false;
    {
        std::lock_guard lock(mutex_);
        if (extents_.empty()) gaps.emplace_back(offset, out.size());
        else gaps = fromKept(offset, out.size(), out.data());
        keeping = keeping_ && keeper_ == std::this_thread::get_id();
    }
    for (const auto& [at, n] : gaps) {
        const std::span<std::uint8_t> part = out.subspan(static_cast<std::size_t>(at - offset), n);
        const IoResult r = inner().readAt(at, part);
        if (!r.complete(n)) {
            // Whatever came before the failed part is the caller's.
            return {static_cast<std::size_t>(at - offset) + r.bytes, r.error};
        }
        if (keeping) {
            std::lock_guard lock(mutex_);
            store(at, part);
        }
    }
    return {out.size(), 0};
}

HeldDriveSource::HeldDriveSource(Device& device, std::uint64_t start, std::uint64_t driveBytes)
    : device_(device), start_(start), size_(driveBytes > start ? driveBytes - start : 0) {}

std::size_t HeldDriveSource::readAt(std::uint64_t offset, std::span<std::uint8_t> out) {
    if (offset >= size_) return 0;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size_ - offset));
    // What the chunks in memory hold is copied from them; only the rest is
    // read from the drive.
    std::size_t done = 0;
    // A view may end at a chunk's border, hence the loop: if the current chunk ends 100 bytes into
    // a 200-byte request, the first pass copies 100 and the second takes the rest from the chunk
    // ahead.
    while (done < n) {
        const std::span<const std::uint8_t> held = view(offset + done, n - done);
        if (held.empty()) break;
        std::copy(held.begin(), held.end(), out.begin() + static_cast<std::ptrdiff_t>(done));
        done += held.size();
    }
    if (done == n) return n;
    // All or nothing from here: an incomplete device read returns 0, even if earlier bytes were
    // copied.
    return device_.readAt(start_ + offset + done, out.subspan(done, n - done)).complete(n - done) ? n : 0;
}

// Only pointers are kept, so the buffer and `ahead` must outlive their use here, or be replaced by
// another hold().
void HeldDriveSource::hold(std::uint64_t first, std::span<const std::uint8_t> bytes, ChunkAhead* ahead) {
    heldFirst_ = first;
    held_ = bytes;
    ahead_ = ahead;
}

std::span<const std::uint8_t> HeldDriveSource::view(std::uint64_t offset, std::size_t n) {
    if (offset >= size_) return {};
    const std::uint64_t at = start_ + offset;
    const std::size_t most = static_cast<std::size_t>(std::min<std::uint64_t>({n, size_ - offset, SIZE_MAX}));
    if (at >= heldFirst_ && at - heldFirst_ < held_.size()) {
        const std::size_t from = static_cast<std::size_t>(at - heldFirst_);
        return held_.subspan(from, std::min(most, held_.size() - from));
    }
    if (ahead_ && at >= ahead_->firstByte() && at - ahead_->firstByte() < ahead_->byteCount()) {
        // Waits for the worker if this chunk is still being read. A failed chunk gives nothing,
        // and readAt() then asks the device itself.
        const std::span<const std::uint8_t> next = ahead_->held();
        if (next.empty()) return {};
        const std::size_t from = static_cast<std::size_t>(at - ahead_->firstByte());
        return next.subspan(from, std::min(most, next.size() - from));
    }
    return {};
}

SectorBySector ReadSectorBySector(Device& device, std::int32_t bps, std::int64_t first, int retries,
                                  std::span<std::uint8_t> chunk, std::vector<std::uint8_t>& unreadable,
                                  std::int64_t& consecutiveUnreadable, const std::function<void()>& pump) {
    SectorBySector out;
    const std::size_t size = static_cast<std::size_t>(bps);
    const std::int64_t sectors = static_cast<std::int64_t>(chunk.size() / size);
    for (std::int64_t s = 0; s < sectors; ++s) {
        const std::span<std::uint8_t> one = chunk.subspan(static_cast<std::size_t>(s) * size, size);
        bool got = false;
        for (int attempt = 0; attempt < retries && !got && !out.readerGone; ++attempt) {
            const IoResult r = device.readAt(static_cast<std::uint64_t>(first + s) * size, one);
            got = r.complete(one.size());
            if (!got) {
                ++out.failedAttempts;
                out.readerGone = ReaderGoneError(r.error);
                pump();
            }
        }
        // Leaves before the sector is counted or flagged, so the totals cover only sectors that
        // were settled.
        if (out.readerGone) break;
        if (got) {
            ++out.readable;
            consecutiveUnreadable = 0;
        } else {
            std::fill(one.begin(), one.end(), 0);
            unreadable[static_cast<std::size_t>(s)] = 1;
            ++out.unreadable;
            ++consecutiveUnreadable;
        }
        // One readable sector resets this run; only unbroken failures, carried over from earlier
        // chunks as well, end the reading.
        if (consecutiveUnreadable >= kGiveUpAfterUnreadable) break;
    }
    return out;
}

void HeldTexts::add(const std::string& text) {
    std::lock_guard lock(mutex_);
    texts_.push_back(text);
}

// The exchange empties the list under the lock, so a text is handed out once even if add() runs at
// the same time.
std::vector<std::string> HeldTexts::take() {
    std::lock_guard lock(mutex_);
    return std::exchange(texts_, {});
}

}  // namespace camrescue
