#include "camrescue/device/DriveDevice.h"

#include "camrescue/device/SectorAccess.h"

#include <cerrno>

namespace camrescue {

DriveDevice::DriveDevice(std::uint8_t drive, DriveOpenTold told)
    : drive_(drive), told_(std::move(told)), size_(DriveSizeBytes(drive)) {
    // A drive that cannot be opened is tried again at every read; the reason
    // is worth saying once.
    tellOnce_ = [this](const std::string& text) {
        if (text == lastTold_) return;
        lastTold_ = text;
        if (told_) told_(text);
    };
    const DriveGeometry g = TableGeometry(drive);
    if (g.BytesPerSector > 0) sectorSize_ = static_cast<std::uint32_t>(g.BytesPerSector);
}

IoResult DriveDevice::readAt(std::uint64_t offset, std::span<std::uint8_t> out) {
    if (out.empty()) return {0, 0};
    // A drive whose size could not be had (not there when this was made)
    // is read all the same: the read says what became of it.
    if (size_ == 0) return ReadDriveAt(drive_, offset, out, tellOnce_);
    if (offset >= size_) return {0, 0};
    // A read across the end gets what lies before it.
    const std::size_t n = offset + out.size() > size_ ? static_cast<std::size_t>(size_ - offset) : out.size();
    const IoResult r = ReadDriveAt(drive_, offset, out.first(n), tellOnce_);
    return r.complete(n) ? r : IoResult{0, r.error ? r.error : EIO};
}

std::uint64_t DriveDevice::dataFrom(std::uint64_t offset) { return DriveDataFrom(drive_, offset, tellOnce_); }

}  // namespace camrescue
