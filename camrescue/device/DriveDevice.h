#pragma once
// A drive of the drive table as a Device: reads go through the
// drive's shared table handle (ReadDriveAt), so the faults the drive map asks
// for and a reader that is pulled apply as they do to ReadSectors. The passes
// read a drive through it. It shows nothing: when the drive cannot be opened,
// what there is to say goes to `told` (the pass reports it to its front end),
// once for as long as it says the same.

#include "camrescue/device/Device.h"
#include "camrescue/device/SectorAccess.h"

#include <cstdint>

namespace camrescue {

class DriveDevice final : public Device {
public:
    explicit DriveDevice(std::uint8_t drive, DriveOpenTold told = {});
    DriveDevice(const DriveDevice&) = delete;
    DriveDevice& operator=(const DriveDevice&) = delete;
    IoResult readAt(std::uint64_t offset, std::span<std::uint8_t> out) override;
    // Never writes: a pass that reads a card has no business writing it.
    IoResult writeAt(std::uint64_t, std::span<const std::uint8_t>) override { return {0, EACCES}; }
    std::uint64_t size() const override { return size_; }
    std::uint32_t sectorSize() const override { return sectorSize_; }
    bool writable() const override { return false; }
    std::uint64_t dataFrom(std::uint64_t offset) override;

private:
    std::uint8_t drive_;
    DriveOpenTold told_;       // the owner's
    DriveOpenTold tellOnce_;   // told_, without repeating the last text
    std::string lastTold_;
    std::uint64_t size_ = 0;
    std::uint32_t sectorSize_ = 512;
};

}  // namespace camrescue
