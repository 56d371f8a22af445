#pragma once
// The Deep Scan's reading side: the chunk after the one being scanned, read
// ahead on a thread of its own, and the drive as the structure readers see it,
// with the chunks already in memory lent to them.

#include "camrescue/carve/StructureReader.h"
#include "camrescue/device/Device.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace camrescue {

// The next chunk, read while the scan examines and writes out the current
// one and then taken by the scan as its next chunk. A structure reader that
// needs bytes past the current chunk (a file that runs on) finds them here
// too: they come from the drive once.
class ChunkAhead {
public:
    enum class State { Empty, Reading, Filled, Failed };

    ChunkAhead(Device& device, std::int32_t bytesPerSector, std::size_t bufferBytes);
    ChunkAhead(const ChunkAhead&) = delete;
    ChunkAhead& operator=(const ChunkAhead&) = delete;
    ~ChunkAhead();

    // Starts reading `count` sectors from `first` (none when count is 0).
    void expect(std::int64_t first, std::int64_t count);
    // Waits for the read under way, if any: afterwards the drive is not
    // being read by this thread and `bytes` is the caller's.
    void settle();
    // What became of the chunk at [first, first + count): Empty when that is
    // not the chunk read ahead.
    State outcomeFor(std::int64_t first, std::int64_t count);
    std::uint64_t firstByte() const;
    std::size_t byteCount() const;
    // The chunk's bytes; empty when it could not be read whole (the scan then
    // reads it itself, sector by sector).
    std::span<const std::uint8_t> held();

    std::vector<std::uint8_t> bytes;

private:
    void work();

    Device& device_;
    std::int32_t bytesPerSector_;
    std::int64_t firstSector_ = -1;
    std::int64_t sectors_ = 0;
    State state_ = State::Empty;
    bool quit_ = false;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::thread worker_;
};

// The drive as the scan reads it, keeping what the structure readers read
// past the chunks in memory (a photo that runs on for a few chunks): when the
// sweep comes to those bytes it takes them from here instead of reading them
// from the card a second time. Only bytes read while keeping() is on are
// kept, at most `limit` of them; those the sweep has passed are let go.
class KeptReadsDevice final : public ForwardingDevice {
public:
    KeptReadsDevice(std::shared_ptr<Device> inner, std::size_t limit);
    // Reads from two threads at once (the read-ahead one) are answered.
    IoResult readAt(std::uint64_t offset, std::span<std::uint8_t> out) override;
    // While on, what this thread reads from the card is kept (not what the
    // read-ahead thread reads meanwhile).
    void keep(bool on);
    // Bytes before offset are not wanted again.
    void passed(std::uint64_t offset);
    std::size_t keptBytes() const;

private:
    // The ranges of [offset, offset + n) not kept; what is kept is copied
    // into out (when given) at its place.
    std::vector<std::pair<std::uint64_t, std::size_t>> fromKept(std::uint64_t offset, std::size_t n, std::uint8_t* out);
    void store(std::uint64_t offset, std::span<const std::uint8_t> bytes);

    std::size_t limit_;
    mutable std::mutex mutex_;
    bool keeping_ = false;
    std::thread::id keeper_;
    std::size_t kept_ = 0;
    std::map<std::uint64_t, std::vector<std::uint8_t>> extents_;   // by first byte, never overlapping
};

// The drive from a byte position on, as the structure readers see it: the
// scan's chunk and the chunk read ahead are looked at where they lie.
class HeldDriveSource final : public carve::ByteSource {
public:
    HeldDriveSource(Device& device, std::uint64_t start, std::uint64_t driveBytes);
    std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> out) override;
    std::uint64_t size() const override { return size_; }
    // The scan's chunk in memory: the drive's bytes [first, first + bytes.size()),
    // and the chunk after it.
    void hold(std::uint64_t first, std::span<const std::uint8_t> bytes, ChunkAhead* ahead);
    std::span<const std::uint8_t> view(std::uint64_t offset, std::size_t n) override;

private:
    Device& device_;
    std::uint64_t start_;
    std::uint64_t size_;
    std::uint64_t heldFirst_ = 0;
    std::span<const std::uint8_t> held_;
    ChunkAhead* ahead_ = nullptr;
};

// The scan's buffer when its files are written behind it (see WriteBehind):
// the bytes of the chunk just examined are still being written while the
// next chunk is read and examined, so a third buffer takes turns with the
// scan's and the read-ahead one. At the start of each chunk, turn() sets the
// last chunk's buffer aside and hands back the one set aside a chunk
// earlier; it returns how many of the writer's steps must be done before
// that buffer is read into: every step handed over before the last chunk
// was examined (which are all the writes out of the chunk before it).
class BufferTurns {
public:
    explicit BufferTurns(std::size_t bytes) : setAside_(bytes, 0) {}
    // stepsNow: the writer's steps handed over so far.
    std::uint64_t turn(std::vector<std::uint8_t>& buffer, std::uint64_t stepsNow) {
        std::swap(setAside_, buffer);
        const std::uint64_t waitFor = beforeLast_;
        beforeLast_ = stepsNow;
        return waitFor;
    }

private:
    std::vector<std::uint8_t> setAside_;
    std::uint64_t beforeLast_ = 0;
};

// What the drive has to say when it cannot be opened, held until the scan's
// own thread says it: the chunk ahead is read on a thread of its own, and a
// front end shows its boxes from the scan's.
class HeldTexts {
public:
    void add(const std::string& text);
    std::vector<std::string> take();

private:
    std::mutex mutex_;
    std::vector<std::string> texts_;
};

// A run of this many unreadable sectors in a row means the reader is gone (or
// the medium is): the scan ends instead of trying every remaining sector.
inline constexpr std::int64_t kGiveUpAfterUnreadable = 65536;

// What reading a chunk sector by sector gave.
struct SectorBySector {
    std::int64_t readable = 0;        // sectors read
    std::int64_t unreadable = 0;      // sectors no attempt could read (zeros in their place)
    std::int64_t failedAttempts = 0;  // reads that failed
    bool readerGone = false;          // the drive stopped answering: the rest was not tried
};

// Reads a chunk that could not be read whole, from drive sector `first`,
// sector by sector into `chunk` (a whole number of bps-byte sectors), each
// sector tried `retries` times; a sector no attempt can read is zeros and
// marked in `unreadable` (one flag per sector), so the rest of the drive is
// still examined. consecutiveUnreadable carries the run of unreadable sectors
// across chunks; the reading stops at kGiveUpAfterUnreadable of them. `pump`
// runs after each failed attempt.
SectorBySector ReadSectorBySector(Device& device, std::int32_t bps, std::int64_t first, int retries,
                                  std::span<std::uint8_t> chunk, std::vector<std::uint8_t>& unreadable,
                                  std::int64_t& consecutiveUnreadable, const std::function<void()>& pump);

}  // namespace camrescue
