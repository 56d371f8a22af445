#pragma once
// A device handle: one open drive or image (or a byte range of one) that reads
// and writes at 64-bit byte positions and says what went wrong in its result,
// never through errno or a message box. The engines and tools read a card
// through a Device; fault injection wraps one, and tests and fuzz targets
// build one over memory.

#include "camrescue/device/ReadMeter.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace camrescue {

// What one read or write did: `bytes` done, and the errno value that stopped it
// (0 with fewer bytes than asked: the end of the device).
struct IoResult {
    std::size_t bytes = 0;
    int error = 0;
    bool complete(std::size_t wanted) const { return bytes == wanted; }
};

class Device {
public:
    virtual ~Device() = default;
    // Reads up to out.size() bytes at offset (bytes from the drive's start).
    virtual IoResult readAt(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
    // Writes data at offset; a handle opened for reading refuses (EACCES).
    virtual IoResult writeAt(std::uint64_t offset, std::span<const std::uint8_t> data) = 0;
    // Makes what was written reach the medium; the errno value on failure.
    virtual int flush() { return 0; }
    virtual std::uint64_t size() const = 0;        // bytes
    virtual std::uint32_t sectorSize() const = 0;  // the medium's logical sector size
    virtual bool writable() const = 0;

    std::uint64_t sectorCount() const { return sectorSize() ? size() / sectorSize() : 0; }
    // The first position at or after offset that may hold bytes other than
    // zeros: the holes of a sparse image file read as zeros and can be passed
    // over without reading them. A device that cannot tell answers offset;
    // past the last data, size().
    virtual std::uint64_t dataFrom(std::uint64_t offset) { return offset; }
    // A device that opens its medium at the first access (a drive of the
    // drive map) opens it now: false, with the reason in *why, when it
    // cannot. Every other device is open.
    virtual bool open(std::string* why) {
        (void)why;
        return true;
    }
    // count whole sectors from firstSector into out (which must hold them).
    IoResult readSectors(std::uint64_t firstSector, std::uint64_t count, std::span<std::uint8_t> out);
};

// A block device node or an image file, or a byte range of one.
class FileDevice final : public Device {
public:
    // Opens path for reading or writing (a block device for writing is opened
    // exclusively). byteLength none = to the source's end. nullptr and the
    // errno value in `error` when it cannot be opened or does not answer
    // (*opened then says whether it opened at all).
    static std::unique_ptr<FileDevice> open(const std::string& path, std::uint64_t byteOffset,
                                            std::optional<std::uint64_t> byteLength, bool forWriting, int& error,
                                            bool* opened = nullptr);
    // Takes over an open file descriptor (one handed over by another process).
    static std::unique_ptr<FileDevice> adopt(int fd, std::uint64_t byteOffset, std::optional<std::uint64_t> byteLength,
                                             bool forWriting, int& error);
    ~FileDevice() override;
    FileDevice(const FileDevice&) = delete;
    FileDevice& operator=(const FileDevice&) = delete;

    IoResult readAt(std::uint64_t offset, std::span<std::uint8_t> out) override;
    IoResult writeAt(std::uint64_t offset, std::span<const std::uint8_t> data) override;
    int flush() override;
    std::uint64_t size() const override { return size_; }
    std::uint32_t sectorSize() const override { return sectorSize_; }
    bool writable() const override { return forWriting_; }
    std::uint64_t dataFrom(std::uint64_t offset) override;

private:
    FileDevice() = default;
    int fd_ = -1;
    bool forWriting_ = false;
    std::uint64_t byteOffset_ = 0;
    std::uint64_t size_ = 0;
    std::uint32_t sectorSize_ = 512;
};

// Bytes in memory as a drive (tests, fuzz targets). Writes change the copy.
class MemoryDevice final : public Device {
public:
    explicit MemoryDevice(std::vector<std::uint8_t> bytes, std::uint32_t sectorSize = 512, bool writable = false)
        : bytes_(std::move(bytes)), sectorSize_(sectorSize), writable_(writable) {}
    IoResult readAt(std::uint64_t offset, std::span<std::uint8_t> out) override;
    IoResult writeAt(std::uint64_t offset, std::span<const std::uint8_t> data) override;
    std::uint64_t size() const override { return bytes_.size(); }
    std::uint32_t sectorSize() const override { return sectorSize_; }
    bool writable() const override { return writable_; }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
    std::uint32_t sectorSize_;
    bool writable_;
};

// A device over another one that passes every call on; the devices that
// change what reads or writes do (faults, a rescue map) override those. The
// inner device may be shared: each open of an in-memory drive is one of these
// over the same bytes.
class ForwardingDevice : public Device {
public:
    explicit ForwardingDevice(std::shared_ptr<Device> inner) : inner_(std::move(inner)) {}
    IoResult readAt(std::uint64_t offset, std::span<std::uint8_t> out) override { return inner_->readAt(offset, out); }
    IoResult writeAt(std::uint64_t offset, std::span<const std::uint8_t> data) override {
        return inner_->writeAt(offset, data);
    }
    int flush() override { return inner_->flush(); }
    std::uint64_t size() const override { return inner_->size(); }
    std::uint32_t sectorSize() const override { return inner_->sectorSize(); }
    bool writable() const override { return inner_->writable(); }
    std::uint64_t dataFrom(std::uint64_t offset) override { return inner_->dataFrom(offset); }
    bool open(std::string* why) override { return inner_->open(why); }

protected:
    Device& inner() { return *inner_; }

private:
    std::shared_ptr<Device> inner_;
};

// An inclusive range of sector numbers.
struct FaultRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
};

// What a failing card does: sectors whose reads (or writes) fail with EIO, and
// a reader that stops answering (ENODEV) once `access` says so.
struct FaultPlan {
    std::vector<FaultRange> badReads;
    std::vector<FaultRange> badWrites;
    std::uint32_t sectorSize = 512;        // the unit of the ranges
    std::function<bool()> access;          // called per access; false = the reader is gone
    std::uint32_t readDelayMicros = 0;     // a slow reader: every read takes this much longer
    ReaderSpeed reader;                    // the reader the drive's reads are counted for (DriveReadCounts)
};

class FaultInjectingDevice final : public ForwardingDevice {
public:
    FaultInjectingDevice(std::unique_ptr<Device> inner, FaultPlan plan)
        : ForwardingDevice(std::move(inner)), plan_(std::move(plan)) {}
    IoResult readAt(std::uint64_t offset, std::span<std::uint8_t> out) override;
    IoResult writeAt(std::uint64_t offset, std::span<const std::uint8_t> data) override;

private:
    bool hits(const std::vector<FaultRange>& ranges, std::uint64_t offset, std::size_t length) const;
    FaultPlan plan_;
};

}  // namespace camrescue
