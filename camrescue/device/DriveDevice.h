#pragma once
// A drive of the drive map as one Device for a whole run: each front end
// makes one from the drive letter, and the passes, the Deep Scan and the
// tools read (or write) the card through it. The drive is opened at the first
// access (OpenDrive: the faults the map asks for, an image's map), so a
// reader that is pulled and a map beside an image apply to every read. It
// shows nothing: open() says why a drive cannot be opened, for the front end
// to say; a read of a drive that does not open fails, and the drive is tried
// again at the next access.

#include "camrescue/device/Device.h"
#include "camrescue/device/DriveOpen.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace camrescue {

class DriveDevice final : public Device {
public:
    // The size and sector size are the source's when it opens now (0 when
    // not), and the card's each time the drive is opened.
    explicit DriveDevice(std::uint8_t drive, bool forWriting = false);
    DriveDevice(const DriveDevice&) = delete;
    DriveDevice& operator=(const DriveDevice&) = delete;

    // Reads from two threads at once are answered side by side.
    IoResult readAt(std::uint64_t offset, std::span<std::uint8_t> out) override;
    // A drive made for reading never writes: a pass that reads a card has no
    // business writing it (EACCES).
    IoResult writeAt(std::uint64_t offset, std::span<const std::uint8_t> data) override;
    int flush() override;
    std::uint64_t size() const override;
    std::uint32_t sectorSize() const override;
    bool writable() const override { return forWriting_; }
    std::uint64_t dataFrom(std::uint64_t offset) override;

    std::uint8_t drive() const { return drive_; }
    // Opens the drive now (if it is not open): false with the reason in
    // *why when it cannot be (none for a reader that is gone or has no
    // card when reading: the passes say once that it stopped answering).
    bool open(std::string* why) override;
    // Whether the drive's last answer was that it is gone (the reader pulled,
    // the card dead): cleared when it opens again.
    bool stoppedAnswering() const;
    // Whether the last failed open's reason is the device service's.
    bool serviceSaid() const;
    // Lets the handle go (a device opened for writing flushes first); the
    // next access opens the drive again: a card put back is read afresh.
    void release();

private:
    std::shared_ptr<Device> opened(std::string* why);
    void note(const IoResult& r, std::size_t wanted);

    const std::uint8_t drive_;
    const bool forWriting_;
    mutable std::mutex mutex_;
    std::shared_ptr<Device> handle_;
    bool stoppedAnswering_ = false;
    bool serviceSaid_ = false;
    std::uint64_t size_ = 0;
    std::uint32_t sectorSize_ = 512;
};

}  // namespace camrescue
