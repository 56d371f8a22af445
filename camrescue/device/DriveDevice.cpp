/*
 * Keeps one shared device handle behind a mutex and opens it at the first access that needs it.
 * readAt, writeAt and dataFrom get the handle from opened(), hold their own reference and do the
 * I/O outside the lock, so a release() in another thread cannot close the device under them. The
 * mutex is not recursive: code that holds it must use the fields directly, not the getters that
 * lock.
 */
#include "camrescue/device/DriveDevice.h"

#include "camrescue/device/ReaderGone.h"

#include <cerrno>

namespace camrescue {

// The source is opened here only to learn its size; handle_ is left empty, so the first access
// still goes through OpenDrive. When the source does not open, size_ stays 0 and sectorSize_ 512.
DriveDevice::DriveDevice(std::uint8_t drive, bool forWriting) : drive_(drive), forWriting_(forWriting) {
    const DriveOpening source = OpenDriveSource(drive, false);
    if (source.device) {
        size_ = source.device->size();
        if (source.device->sectorSize() > 0) sectorSize_ = source.device->sectorSize();
    }
}

std::shared_ptr<Device> DriveDevice::opened(std::string* why) {
    std::lock_guard lock(mutex_);
    if (handle_) return handle_;
    DriveOpening opening = OpenDrive(drive_, forWriting_);
    serviceSaid_ = opening.fromService;
    if (!opening.device) {
        const bool gone = ReaderGoneError(opening.error);
        if (gone) stoppedAnswering_ = true;
        if (why && (!gone || forWriting_)) *why = opening.text;
        return nullptr;
    }
    stoppedAnswering_ = false;
    // Opened again after release(), it may be another card in the same reader.
    size_ = opening.device->size();
    if (opening.device->sectorSize() > 0) sectorSize_ = opening.device->sectorSize();
    // Kept until release(), even after a read finds the reader gone, so stoppedAnswering_ stays
    // set until the drive is opened anew.
    handle_ = std::move(opening.device);
    return handle_;
}

bool DriveDevice::open(std::string* why) { return opened(why) != nullptr; }

void DriveDevice::note(const IoResult& r, std::size_t wanted) {
    if (r.complete(wanted) || !ReaderGoneError(r.error)) return;
    std::lock_guard lock(mutex_);
    stoppedAnswering_ = true;
}

std::uint64_t DriveDevice::size() const {
    std::lock_guard lock(mutex_);
    return size_;
}

std::uint32_t DriveDevice::sectorSize() const {
    std::lock_guard lock(mutex_);
    return sectorSize_;
}

IoResult DriveDevice::readAt(std::uint64_t offset, std::span<std::uint8_t> out) {
    const std::shared_ptr<Device> handle = opened(nullptr);
    if (!handle) return {0, stoppedAnswering() ? ENODEV : EIO};
    const std::uint64_t end = size();
    if (out.empty() || offset >= end) return {0, 0};
    // A read across the end gets what lies before it.
    const std::size_t n = offset + out.size() > end ? static_cast<std::size_t>(end - offset) : out.size();
    const IoResult r = handle->readAt(offset, out.first(n));
    note(r, n);
    // All or nothing: 4096 bytes wanted and 512 read is returned as 0 bytes, with EIO when the
    // device gave no error of its own.
    return r.complete(n) ? r : IoResult{0, r.error ? r.error : EIO};
}

IoResult DriveDevice::writeAt(std::uint64_t offset, std::span<const std::uint8_t> data) {
    if (!forWriting_) return {0, EACCES};
    const std::shared_ptr<Device> handle = opened(nullptr);
    if (!handle) return {0, stoppedAnswering() ? ENODEV : EACCES};
    const IoResult r = handle->writeAt(offset, data);
    note(r, data.size());
    return r;
}

// Does not open the drive: without a handle there is nothing to flush, and the result is 0.
int DriveDevice::flush() {
    std::shared_ptr<Device> handle;
    {
        std::lock_guard lock(mutex_);
        handle = handle_;
    }
    return handle ? handle->flush() : 0;
}

std::uint64_t DriveDevice::dataFrom(std::uint64_t offset) {
    const std::shared_ptr<Device> handle = opened(nullptr);
    return handle ? handle->dataFrom(offset) : offset;
}

bool DriveDevice::stoppedAnswering() const {
    std::lock_guard lock(mutex_);
    return stoppedAnswering_;
}

bool DriveDevice::serviceSaid() const {
    std::lock_guard lock(mutex_);
    return serviceSaid_;
}

void DriveDevice::release() {
    std::shared_ptr<Device> handle;
    {
        std::lock_guard lock(mutex_);
        // A read still running holds its own reference, so the device closes when the last one
        // goes.
        handle.swap(handle_);
    }
    // A device opened for writing flushes as it closes, outside the lock.
}

}  // namespace camrescue
