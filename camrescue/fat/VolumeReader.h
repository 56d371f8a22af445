#pragma once
// The file system pass's reads of its card: whole sectors of the card's
// Device, into a scratch buffer of two sectors of the
// largest size in play, with retries. The allocation table, the directory
// reader and the boot sector reading share one.

#include "camrescue/device/Device.h"
#include "camrescue/device/HeldBytesDevice.h"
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

    // The card read from (a scan sets it; null: every read fails).
    void setCard(std::shared_ptr<Device> card) {
        card_ = std::move(card);
        device_ = card_;
    }
    // The card as the pass reads it now (its held bytes from the destination).
    Device& device();
    bool hasCard() const { return card_ != nullptr; }
    // The card itself (null: none).
    const std::shared_ptr<Device>& card() const { return card_; }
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

    // The card's sector size (0: no card).
    std::int32_t driveBytesPerSector() const;

private:
    std::shared_ptr<Device> card_;
    std::shared_ptr<Device> device_;   // card_, or card_ behind the bytes held
    const FatVolume& volume_;
    std::vector<std::uint8_t> buffer_;
};

}  // namespace camrescue
