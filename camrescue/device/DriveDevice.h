#pragma once
// A drive of the drive table as a Device: reads go through the
// drive's shared table handle (ReadBytesAt), so the faults the drive map asks
// for and a reader that is pulled apply as they do to ReadSectors. Passes
// written against Device (the exFAT pass) read a drive through it.

#include "camrescue/device/Device.h"

#include <cstdint>

namespace camrescue {

class DriveDevice final : public Device {
public:
    explicit DriveDevice(std::uint8_t drive);
    IoResult readAt(std::uint64_t offset, std::span<std::uint8_t> out) override;
    // Never writes: a pass that reads a card has no business writing it.
    IoResult writeAt(std::uint64_t, std::span<const std::uint8_t>) override { return {0, EACCES}; }
    std::uint64_t size() const override { return size_; }
    std::uint32_t sectorSize() const override { return sectorSize_; }
    bool writable() const override { return false; }
    std::uint64_t dataFrom(std::uint64_t offset) override;

private:
    std::uint8_t drive_;
    std::uint64_t size_ = 0;
    std::uint32_t sectorSize_ = 512;
};

}  // namespace camrescue
