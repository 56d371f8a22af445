#pragma once
// A card some of whose bytes this run has read already and holds on the
// destination: the files saved whole from consecutive sectors, and what the
// last cluster of each held past the file's end (the slack, kept in a spool).
// A read of those bytes is answered from there; only the rest is sent to the
// card, so a later sweep over the card reads each of its sectors once.

#include "camrescue/device/Device.h"

#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace camrescue {

// An unnamed file in a folder of the destination that holds the bytes of the
// card the saved files do not: it goes away with its last handle, also when
// the run is killed. Where the folder's file system cannot make one, a write
// fails (the destination is full) or it holds kMostBytes, nothing more is
// kept (what it holds stays readable): those bytes are read from the card
// again.
class SlackSpool {
public:
    // An unusable spool when none can be made in `folder`.
    static std::shared_ptr<SlackSpool> create(const std::string& folder);
    ~SlackSpool();
    SlackSpool(const SlackSpool&) = delete;
    SlackSpool& operator=(const SlackSpool&) = delete;

    // Appends the bytes; their place in the spool, or -1 when they were not kept.
    std::int64_t keep(std::span<const std::uint8_t> bytes);
    // Reads n bytes kept at `at`; false when they cannot be read whole.
    bool read(std::int64_t at, std::span<std::uint8_t> out) const;

private:
    explicit SlackSpool(int fd) : fd_(fd) {}
    // No more than this is kept: a card with many files and large clusters
    // gives no more than this of the destination to it.
    static constexpr std::int64_t kMostBytes = std::int64_t{1} << 30;
    int fd_ = -1;
    bool full_ = false;
    std::int64_t end_ = 0;
    mutable std::mutex mutex_;
};

// Bytes of the card held on the destination: [firstByte, firstByte + size)
// are the bytes at fileOffset of the file at `path` (a file saved from
// several runs of clusters is one extent per run), and the slackBytes after
// them lie in the spool at slackAt (none when slackAt is -1). An extent of
// the spool alone has no file (size 0).
struct HeldExtent {
    std::uint64_t firstByte = 0;
    std::uint64_t size = 0;
    std::string path;
    std::uint64_t fileOffset = 0;
    std::uint64_t fileSize = 0;   // the saved file's size, to tell it is still the one saved
    std::int64_t slackAt = -1;
    std::uint32_t slackBytes = 0;
};

// What a run holds of the card when the chunks a sweep read were kept in a
// spool (extents of the spool alone): they answer where they lie, and of
// the other extents only those outside them are kept (one extent per byte).
std::vector<HeldExtent> PreferSweptChunks(std::vector<HeldExtent> chunks, const std::vector<HeldExtent>& others);
// Keeps a chunk the sweep read at `at` in the spool and adds its extent to
// `chunks`, when every sector of it was read (`unreadable` has a flag per
// sector, or is empty) and the spool takes it.
void KeepSweptChunk(SlackSpool& spool, std::uint64_t at, std::span<const std::uint8_t> bytes,
                    std::span<const std::uint8_t> unreadable, std::vector<HeldExtent>& chunks);

// A card that has stopped answering, for what is held of it: every read
// fails as a pulled reader's does (ENODEV), without asking the card; its
// size and sector size are still the card's.
class CardGoneDevice final : public ForwardingDevice {
public:
    using ForwardingDevice::ForwardingDevice;
    IoResult readAt(std::uint64_t, std::span<std::uint8_t>) override { return {0, ENODEV}; }
};

class HeldBytesDevice final : public ForwardingDevice {
public:
    // Extents that overlap an earlier one are left out (their bytes are read
    // from the card); spool may be null.
    HeldBytesDevice(std::shared_ptr<Device> card, std::vector<HeldExtent> extents, std::shared_ptr<SlackSpool> spool);
    ~HeldBytesDevice() override;

    IoResult readAt(std::uint64_t offset, std::span<std::uint8_t> out) override;
    // The bytes answered from the destination instead of the card.
    std::uint64_t bytesHeld() const;

private:
    struct Held {
        HeldExtent extent;
        bool usable = true;   // its file is there with its size, its slack readable
    };
    std::uint64_t heldEnd(const Held& h) const;
    // The extent holding `offset`, or the index of the next one after it.
    std::size_t extentAt(std::uint64_t offset) const;
    // Copies [offset, offset + out.size()) from the held extent; false when
    // its file or spool could not give them (they come from the card).
    bool readHeld(std::size_t index, std::uint64_t offset, std::span<std::uint8_t> out);
    bool readFile(Held& h, std::uint64_t at, std::span<std::uint8_t> out);

    std::vector<Held> held_;   // by firstByte, not overlapping
    std::shared_ptr<SlackSpool> spool_;
    mutable std::mutex mutex_;
    std::string openPath_;   // the saved file open now (a file of several extents is opened once)
    int openFd_ = -1;
    std::uint64_t bytesHeld_ = 0;
};

}  // namespace camrescue
