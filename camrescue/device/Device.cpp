/*
 * Reads and writes drives and image files at byte positions, with variants over memory and with
 * injected faults. FileDevice::open obtains a descriptor and hands it to adopt, which measures the
 * source, fits the requested byte range into it and settles the sector size. From then on
 * positions are relative to that range, and reads and writes add the range's start back before
 * calling the kernel. Requests running past the end are shortened, so a caller has to compare the
 * byte count as well as look at the error. FaultInjectingDevice decides whether an access fails
 * before the device it wraps sees it.
 */
#include "camrescue/device/Device.h"

#include <sigcat/LittleEndianReader.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cerrno>
#include <cstring>
#include <limits>

namespace camrescue {

namespace {

// Size of the whole source and its logical sector size; false (errno set)
// when the device does not answer (no medium) or is neither a block device
// nor a regular file.
bool querySource(int fd, std::uint64_t& size, std::uint32_t& sectorSize) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    if (S_ISBLK(st.st_mode)) {
        std::uint64_t bytes = 0;
        int ss = 0;
        if (::ioctl(fd, BLKGETSIZE64, &bytes) != 0) return false;
        // A missing sector size is tolerated and becomes 512, whereas a missing total size fails
        // the query, since the range cannot be bounded without it.
        if (::ioctl(fd, BLKSSZGET, &ss) != 0 || ss <= 0) ss = 512;
        // The size call can succeed and still report zero bytes, leaving errno unset, so the
        // reason is supplied here for adopt to pass on.
        if (bytes == 0) {
            errno = ENOMEDIUM;
            return false;
        }
        size = bytes;
        sectorSize = static_cast<std::uint32_t>(ss);
        return true;
    }
    if (S_ISREG(st.st_mode)) {
        // An empty image file is accepted with size 0; reads from it then report the end at once.
        size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
        sectorSize = 512;
        return true;
    }
    errno = ENOTBLK;
    return false;
}

// An image file does not say which sector size its medium had. A FAT or
// exFAT volume does: an image of a card with 2048-byte sectors is read in
// 2048-byte sectors, so sector numbers on it mean what the volume means by
// them. One damaged byte must not decide it for FAT: the size is taken when
// the volume fits in the image with it, or its first allocation table lies
// where that size puts it (its first byte is the boot sector's media byte; an
// image cut short).
std::uint32_t imageSectorSize(int fd, std::uint64_t offset, std::uint32_t sectorSize) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return sectorSize;
    std::uint8_t boot[512];
    if (::pread(fd, boot, sizeof boot, static_cast<off_t>(offset)) != static_cast<ssize_t>(sizeof boot)) return sectorSize;
    sigcat::LittleEndianReader r(boot, sizeof boot);
    const std::uint64_t imageBytes = static_cast<std::uint64_t>(st.st_size) > offset ? static_cast<std::uint64_t>(st.st_size) - offset : 0;
    // exFAT names its sector size as a power of two; taken when the volume
    // (VolumeLength sectors of that size) fits in the image with it.
    if (r.textAt(3, "EXFAT   ") && r.u16At(510) == 0xAA55) {
        // A shift of 11 gives 1 << 11 = 2048-byte sectors, and the image must then hold at least
        // volumeSectors * 2048 bytes. Comparing against imageBytes >> shift avoids multiplying a
        // 64-bit count taken from the image, which could overflow. Shifts outside 10 to 12 keep
        // the size passed in.
        const std::uint8_t shift = r.u8At(108);
        if (shift < 10 || shift > 12) return sectorSize;
        const std::uint64_t volumeSectors = r.u64At(72);
        return volumeSectors <= (imageBytes >> shift) ? 1u << shift : sectorSize;
    }
    const std::uint16_t bps = r.u16At(11);
    const bool fatLike = r.u16At(510) == 0xAA55 && r.u8At(13) != 0 && r.u8At(16) != 0;
    if (!fatLike || (bps != 1024 && bps != 2048 && bps != 4096)) return sectorSize;
    // The 16-bit sector count is used when it is set; zero there means the count is in the 32-bit
    // field. At most 32 bits times 4096 cannot overflow the 64-bit product below.
    const std::uint64_t volumeSectors = r.u16At(19) != 0 ? r.u16At(19) : r.u32At(32);
    const bool fits = volumeSectors * bps <= imageBytes;
    // With 4 reserved sectors of 2048 bytes the table is expected 8192 bytes after the volume's
    // start; with 512-byte sectors it would be at 2048, so the media byte found there tells the
    // sizes apart.
    const std::uint64_t fatAt = offset + static_cast<std::uint64_t>(r.u16At(14)) * bps;
    std::uint8_t media = 0;
    const bool tableThere = ::pread(fd, &media, 1, static_cast<off_t>(fatAt)) == 1 && media == r.u8At(21);
    return fits || tableThere ? bps : sectorSize;
}

}  // namespace

IoResult Device::readSectors(std::uint64_t firstSector, std::uint64_t count, std::span<std::uint8_t> out) {
    const std::uint64_t ss = sectorSize();
    // Dividing the buffer size instead of multiplying count keeps a huge count from wrapping. A
    // 1000-byte buffer with 512-byte sectors holds 1000 / 512 = 1 sector, so a count of 2 is
    // refused.
    if (ss == 0 || count > out.size() / ss) return {0, EINVAL};
    if (firstSector > std::numeric_limits<std::uint64_t>::max() / ss) return {0, EINVAL};
    return readAt(firstSector * ss, out.first(static_cast<std::size_t>(count * ss)));
}

// --- FileDevice -------------------------------------------------------------

std::unique_ptr<FileDevice> FileDevice::open(const std::string& path, std::uint64_t byteOffset,
                                             std::optional<std::uint64_t> byteLength, bool forWriting, int& error,
                                             bool* opened) {
    if (opened) *opened = false;
    int fd = -1;
    if (forWriting) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            error = errno;
            return nullptr;
        }
        // On Linux, O_EXCL without O_CREAT makes opening a block device fail with EBUSY while the
        // system has it in use, for example mounted. The flag is left out for other files, where
        // it has no defined meaning without O_CREAT.
        const int extra = S_ISBLK(st.st_mode) ? O_EXCL : 0;
        do fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | extra);
        while (fd < 0 && errno == EINTR);
    } else {
        do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        while (fd < 0 && errno == EINTR);
    }
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    // Set before adopt runs, so a null result with *opened true means the path opened but the
    // source did not answer.
    if (opened) *opened = true;
    return adopt(fd, byteOffset, byteLength, forWriting, error);
}

// Owns fd from the call on: a failure closes it here, success leaves it to the destructor. The
// caller must not close it in either case.
std::unique_ptr<FileDevice> FileDevice::adopt(int fd, std::uint64_t byteOffset, std::optional<std::uint64_t> byteLength,
                                              bool forWriting, int& error) {
    std::uint64_t sourceBytes = 0;
    std::uint32_t sectorSize = 512;
    errno = 0;
    if (!querySource(fd, sourceBytes, sectorSize)) {
        // Saved before close, which may change errno.
        error = errno ? errno : EIO;
        ::close(fd);
        return nullptr;
    }
    std::unique_ptr<FileDevice> d(new FileDevice);
    d->fd_ = fd;
    d->forWriting_ = forWriting;
    d->byteOffset_ = byteOffset;
    // A start at or past the source's end leaves size_ at 0 instead of failing. For a 1000-byte
    // source, offset 600 and length 500 give a size of 400.
    if (byteOffset < sourceBytes) {
        const std::uint64_t rest = sourceBytes - byteOffset;
        d->size_ = byteLength ? std::min(*byteLength, rest) : rest;
    }
    // The boot sector is looked at for reading only; open's write descriptor is O_WRONLY, so pread
    // on it would fail.
    d->sectorSize_ = forWriting ? sectorSize : imageSectorSize(fd, byteOffset, sectorSize);
    error = 0;
    return d;
}

FileDevice::~FileDevice() {
    if (fd_ < 0) return;
    if (forWriting_) ::fdatasync(fd_);  // what was written reaches the card before the handle goes
    ::close(fd_);
}

IoResult FileDevice::readAt(std::uint64_t offset, std::span<std::uint8_t> out) {
    if (offset >= size_) return {0, 0};
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size_ - offset));
    std::size_t done = 0;
    while (done < want) {
        const ssize_t r = ::pread(fd_, out.data() + done, want - done, static_cast<off_t>(byteOffset_ + offset + done));
        if (r < 0) {
            if (errno == EINTR) continue;
            // Bytes read before the failure are still reported, so the caller can keep that part
            // of the buffer.
            return {done, errno};
        }
        // The source ended sooner than size_ says, as when an image file is truncated after
        // opening; this counts as the end, not an error.
        if (r == 0) break;
        done += static_cast<std::size_t>(r);
    }
    return {done, 0};
}

std::uint64_t FileDevice::dataFrom(std::uint64_t offset) {
    if (offset >= size_) return size_;
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return offset;
    // This moves the descriptor's file position, which is harmless here because reads and writes
    // use pread and pwrite with explicit positions.
    const off_t at = ::lseek(fd_, static_cast<off_t>(byteOffset_ + offset), SEEK_DATA);
    if (at < 0) return errno == ENXIO ? size_ : offset;   // ENXIO: no data after offset
    const std::uint64_t rel = static_cast<std::uint64_t>(at) - byteOffset_;
    // The next data may lie beyond this device's range: with byteOffset_ 4096 and size_ 5000, data
    // found at 12288 is 8192 into the range, so the answer is 5000.
    return std::min(std::max(rel, offset), size_);
}

IoResult FileDevice::writeAt(std::uint64_t offset, std::span<const std::uint8_t> data) {
    if (data.empty()) return {0, 0};
    if (!forWriting_) return {0, EACCES};
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return {0, EINVAL};
    if (offset >= size_) return {0, ENOSPC};
    // Data reaching over the end is written up to it and returned with error 0; only a write
    // starting at or past the end gets ENOSPC.
    const std::size_t allowed = static_cast<std::size_t>(std::min<std::uint64_t>(data.size(), size_ - offset));
    std::size_t done = 0;
    while (done < allowed) {
        const ssize_t w = ::pwrite(fd_, data.data() + done, allowed - done, static_cast<off_t>(byteOffset_ + offset + done));
        if (w < 0) {
            if (errno == EINTR) continue;
            return {done, errno};
        }
        if (w == 0) break;
        done += static_cast<std::size_t>(w);
    }
    return {done, 0};
}

int FileDevice::flush() { return forWriting_ && ::fdatasync(fd_) != 0 ? errno : 0; }

// --- MemoryDevice -----------------------------------------------------------

IoResult MemoryDevice::readAt(std::uint64_t offset, std::span<std::uint8_t> out) {
    if (offset >= bytes_.size()) return {0, 0};
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), bytes_.size() - offset));
    if (n) std::memcpy(out.data(), bytes_.data() + offset, n);
    return {n, 0};
}

IoResult MemoryDevice::writeAt(std::uint64_t offset, std::span<const std::uint8_t> data) {
    if (data.empty()) return {0, 0};
    if (!writable_) return {0, EACCES};
    if (offset >= bytes_.size()) return {0, ENOSPC};
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(data.size(), bytes_.size() - offset));
    std::memcpy(bytes_.data() + offset, data.data(), n);
    return {n, 0};
}

// --- FaultInjectingDevice ---------------------------------------------------

bool FaultInjectingDevice::hits(const std::vector<FaultRange>& ranges, std::uint64_t offset, std::size_t length) const {
    // A zero length must stop here, as offset + length - 1 would otherwise name the byte before
    // offset, or wrap at 0.
    if (ranges.empty() || length == 0) return false;
    const std::uint64_t ss = plan_.sectorSize ? plan_.sectorSize : 512;
    const std::uint64_t first = offset / ss;
    // The last byte touched decides the last sector: 100 bytes at 1000 with 512-byte sectors cover
    // sectors 1 (1000 / 512) to 2 (1099 / 512).
    const std::uint64_t last = (offset + length - 1) / ss;
    return std::any_of(ranges.begin(), ranges.end(),
                       [&](const FaultRange& r) { return r.first <= last && first <= r.last; });
}

IoResult FaultInjectingDevice::readAt(std::uint64_t offset, std::span<std::uint8_t> out) {
    if (out.empty()) return {0, 0};
    if (plan_.readDelayMicros) std::this_thread::sleep_for(std::chrono::microseconds(plan_.readDelayMicros));
    IoResult r{0, ENODEV};
    if (plan_.access && !plan_.access()) return r;   // a pulled reader takes no command
    // One bad sector fails the whole request with no bytes, so a caller has to retry in smaller
    // pieces to get the good sectors around it. The failed read is still counted below, unlike one
    // refused by access.
    if (hits(plan_.badReads, offset, out.size())) r = {0, EIO};
    else r = inner().readAt(offset, out);
    CountDriveRead(out.size(), r.bytes, plan_.reader);
    return r;
}

IoResult FaultInjectingDevice::writeAt(std::uint64_t offset, std::span<const std::uint8_t> data) {
    if (data.empty()) return {0, 0};
    // Checked before access is called, so a refused write on a read-only device does not count as
    // an access for the plan.
    if (!inner().writable()) return {0, EACCES};
    if (plan_.access && !plan_.access()) return {0, ENODEV};
    if (hits(plan_.badWrites, offset, data.size())) return {0, EIO};
    return inner().writeAt(offset, data);
}

}  // namespace camrescue
