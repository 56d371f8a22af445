#include "camrescue/fat/VolumeReader.h"


#include <algorithm>
#include <cerrno>

namespace camrescue {

VolumeReader::VolumeReader(const FatVolume& volume) : volume_(volume) { buffer_.assign(4096, 0); }

std::int32_t VolumeReader::driveBytesPerSector() const {
    return card_ ? static_cast<std::int32_t>(card_->sectorSize()) : 0;
}

std::size_t VolumeReader::bufferSize() const {
    // Two sectors of the largest size in play, and never less than 2048 bytes.
    const std::int64_t largest = std::max<std::int64_t>({2048, volume_.boot.BytesPerSector, driveBytesPerSector()});
    // The cap comes before doubling: 2048 gives 4096 bytes, 65536 or more gives 131072.
    return static_cast<std::size_t>(std::min<std::int64_t>(largest, 65536) * 2);
}

void VolumeReader::fitBuffers(std::vector<std::uint8_t>* other) {
    const std::size_t size = bufferSize();
    // Buffers only grow, and growing zeroes the contents and invalidates spans into them.
    if (buffer_.size() < size) buffer_.assign(size, 0);
    if (other && other->size() < size) other->assign(size, 0);
}

namespace {
// What a pass without a card reads.
class NoCard final : public Device {
public:
    IoResult readAt(std::uint64_t, std::span<std::uint8_t>) override { return {0, ENXIO}; }
    IoResult writeAt(std::uint64_t, std::span<const std::uint8_t>) override { return {0, EACCES}; }
    std::uint64_t size() const override { return 0; }
    // A nonzero size gets past the check in read(), so the caller sees ENXIO rather than EINVAL.
    std::uint32_t sectorSize() const override { return 512; }
    bool writable() const override { return false; }
};
}  // namespace

Device& VolumeReader::device() {
    if (!device_) device_ = std::make_shared<NoCard>();
    return *device_;
}

void VolumeReader::holdBytes(std::vector<HeldExtent> held, std::shared_ptr<SlackSpool> spool, bool cardGone) {
    device();
    // Starts from card_ where there is one, so a second call replaces the earlier held bytes
    // instead of stacking on them.
    std::shared_ptr<Device> drive = card_ ? card_ : device_;
    if (cardGone) drive = std::make_shared<CardGoneDevice>(std::move(drive));
    device_ = std::make_shared<HeldBytesDevice>(std::move(drive), std::move(held), std::move(spool));
}

bool VolumeReader::read(std::int64_t sector, std::int64_t count, std::span<std::uint8_t> out, int* error) {
    const auto fail = [error](int e) {
        if (error) *error = e;
        return false;
    };
    Device& device = this->device();
    const std::int32_t bps = static_cast<std::int32_t>(device.sectorSize());
    if (bps <= 0 || sector < 0 || count < 0) return fail(EINVAL);
    const std::uint64_t length = static_cast<std::uint64_t>(count) * static_cast<std::uint64_t>(bps);
    if (length > out.size()) return fail(EINVAL);
    if (length == 0) return true;
    const IoResult r = device.readAt(static_cast<std::uint64_t>(sector) * static_cast<std::uint64_t>(bps),
                                       out.first(static_cast<std::size_t>(length)));
    return r.complete(static_cast<std::size_t>(length)) || fail(r.error);
}

bool VolumeReader::readRetry(std::int32_t sector, int tries) {
    // The card may have been set since the last fit; 4096-byte sectors need 8192 bytes here. With
    // tries at 0 or below nothing is read.
    fitBuffers();
    for (int i = 0; i < tries; ++i)
        if (read(sector, 1, buffer_)) return true;
    return false;
}

}  // namespace camrescue
