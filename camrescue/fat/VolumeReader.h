#pragma once
// The file system pass's reads of its drive: whole sectors of the drive
// through the drive's Device, into a scratch buffer of two sectors of the
// largest size in play, with retries. The allocation table, the directory
// reader and the boot sector reading share one.

#include "camrescue/device/Device.h"
#include "camrescue/device/HeldBytesDevice.h"
#include "camrescue/device/SectorAccess.h"
#include "camrescue/fat/FatVolume.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace camrescue {

class VolumeReader {
public:
    // Reads for `volume`, whose sector size sizes the scratch buffer.
    explicit VolumeReader(const FatVolume& volume);

    // The drive read from (1 = A:); it gets a new device at its first read,
    // so each scan hears afresh when the drive cannot be opened.
    void setDrive(std::uint8_t drive) {
        drive_ = drive;
        device_.reset();
    }
    std::uint8_t drive() const { return drive_; }
    // Where a failure to open the drive is told (the device shows nothing).
    void setOpenTold(DriveOpenTold told) { told_ = std::move(told); }
    // The drive as a device (made for the current drive when first asked).
    Device& device();
    // From now on the bytes in `held` are read from the destination, not the drive.
    // With cardGone the drive is not asked at all: what is not held fails as
    // a pulled reader's reads do.
    void holdBytes(std::vector<HeldExtent> held, std::shared_ptr<SlackSpool> spool, bool cardGone = false);

    // Reads count of the drive's sectors from `sector` into out[0..]; true
    // when all were read. Otherwise *error (when given) is the errno value
    // that stopped the read (0: the drive's end). A count the buffer cannot
    // hold reads nothing.
    bool read(std::int64_t sector, std::int64_t count, std::span<std::uint8_t> out, int* error = nullptr);
    // One sector into buffer(), tried up to `tries` times.
    bool readRetry(std::int32_t sector, int tries);

    // The scratch buffer: two sectors of the largest size in play (the
    // volume's, the drive's, at least 2048 bytes).
    std::vector<std::uint8_t>& buffer() { return buffer_; }
    // Makes the scratch buffer (and a buffer handed in) that large.
    void fitBuffers(std::vector<std::uint8_t>* other = nullptr);
    std::size_t bufferSize() const;

    // The drive's sector size as the drive table knows it (0: not known).
    std::int32_t driveBytesPerSector() const;

private:
    std::uint8_t drive_ = 0;
    DriveOpenTold told_;
    std::unique_ptr<Device> device_;   // drive_ as a device, made at its first read
    const FatVolume& volume_;
    std::vector<std::uint8_t> buffer_;
};

}  // namespace camrescue
