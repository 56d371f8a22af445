#pragma once
// Raw sector access to the drives of the drive map: one process-wide drive
// table of 256 entries indexed by drive number (1 = A:, 5 = E:), each with the
// drive's geometry and at most one open handle shared by every caller. The
// capacity and free-space queries of the volume sit here too.

#include "camrescue/device/Device.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace camrescue {

// A drive's reported geometry. On this platform BytesPerSector comes from the
// device (512 for image files), Cylinders is the size in sectors and the
// tracks and sectors per track are 1, so TotalSectors is exact. Sector counts
// are 64-bit: a 2 TB card has 2^32 sectors of 512 bytes.
struct DriveGeometry {
    std::int16_t MediaClass = 0;   // 0 not reported, 1 floppy, 2 removable, 3 fixed
    std::int16_t Removable = 0;    // 1 for floppy and removable media
    std::int64_t Cylinders = 0;
    std::int32_t TracksPerCylinder = 0;
    std::int32_t SectorsPerTrack = 0;
    std::int32_t BytesPerSector = 0;
    std::int64_t TotalSectors = 0;
    std::int32_t Spare = 0;
};

// Queries the drive's geometry into the caller's record and the table's.
// False when the drive cannot be opened or queried. A size whose sector count
// exceeds the signed 64-bit range raises the overflow error (6).
bool GetGeometry(std::uint8_t drive, DriveGeometry& geometry);

// Reads count sectors at firstSector into buffer[0..]; false if the buffer is
// too small, the drive's BytesPerSector is 0, or fewer than
// count * BytesPerSector bytes were read. A count of 0 reads nothing and is true
// (when the drive is usable). Sector numbers are 64-bit, so a card is read to
// its last sector whatever its size.
bool ReadSectors(std::uint8_t drive, std::int64_t firstSector, std::int32_t count,
                 std::span<std::uint8_t> buffer);

// True when the drive has an open handle afterwards (also a read handle opened
// earlier; callers that write call CloseDrive first).
bool OpenForWrite(std::uint8_t drive, std::string& errorText);

// Writes byteCount bytes from buffer[0..] at the byte position (low, high).
// A byteCount larger than the buffer is refused without writing.
bool WriteSectors(std::uint8_t drive, std::int32_t& low, std::int32_t& high,
                  std::span<const std::uint8_t> buffer, std::int32_t byteCount,
                  std::string& errorText);

void CloseDrive(std::uint8_t drive);

// "E:" or "E:\" -> the drive's size as decimal digits; any other text is
// taken as a folder path (its file system's total size). "0" when unknown.
std::string GetDiskCapacity(const std::string& rootPath);

// A drive name -> the source's size; a folder path -> the free bytes (statvfs)
// of its nearest existing parent folder. 0 when unknown.
double GetDiskFreeBytes(const std::string& rootPath);

// high * 2^32 + low with both halves read as unsigned 32-bit numbers.
double UnsignedPairValue(std::int32_t low, std::int32_t high);

// 64-bit helpers for the device tools (cards of 2 GiB and more). They use the
// drive's table handle like ReadSectors / OpenForWrite do.
bool ReadBytesAt(std::uint8_t drive, std::uint64_t offset, std::span<std::uint8_t> buffer);
// The same read as a device gives it: the bytes read and the errno value that
// stopped it (0 with fewer bytes: the drive's end). A drive that cannot be
// opened answers with the open's errno value.
IoResult ReadDriveAt(std::uint8_t drive, std::uint64_t offset, std::span<std::uint8_t> buffer);
// The quiet forms, for the engines: what a failed open has to say (that the
// drive cannot be opened and why, a broker's refusal, a broken map beside an
// image) is told to `told` instead of shown; an empty one drops it. The
// drive's last open-failure text is kept all the same (LastDeviceErrorText).
using DriveOpenTold = std::function<void(const std::string& text)>;
IoResult ReadDriveAt(std::uint8_t drive, std::uint64_t offset, std::span<std::uint8_t> buffer,
                     const DriveOpenTold& told);
bool WriteBytesAt(std::uint8_t drive, std::uint64_t offset, std::span<const std::uint8_t> buffer,
                  std::string& errorText);
std::uint64_t DriveSizeBytes(std::uint8_t drive);
// Device::dataFrom through the drive's table handle: the first byte position
// at or after offset that may hold data (holes of a sparse image are passed).
std::uint64_t DriveDataFrom(std::uint8_t drive, std::uint64_t offset);
std::uint64_t DriveDataFrom(std::uint8_t drive, std::uint64_t offset, const DriveOpenTold& told);

// The byte position of a sector: sector * bytesPerSector with the sector size
// taken as a signed 16-bit value, as the offset helper computes it; -1 when
// the product leaves the signed 64-bit range.
std::int64_t SectorBytePosition(std::int64_t sector, std::int32_t bytesPerSector);

// The layer's last open-failure text (cleared at the start of every open).
const std::string& LastDeviceErrorText();

// The device path a drive number names ("\\.\E:" on the original platform):
// here the letter and ":" ("E:").
std::string DriveName(std::uint8_t drive);

// Tests: closes every handle and forgets every geometry.
void ResetDriveTable();

// Tests and fuzz targets: the drive reads and writes this device (bytes in
// memory, say) instead of the source its drive map entry names; the entry
// still gives the drive's type and faults. nullptr gives the source back.
// Handles already open are not changed.
class Device;
void InstallDriveDevice(std::uint8_t drive, std::shared_ptr<Device> device);

// Whether the drive's table entry is marked "geometry known", and its copy.
bool DriveGeometryKnown(std::uint8_t drive);
DriveGeometry TableGeometry(std::uint8_t drive);
bool DriveHasHandle(std::uint8_t drive);
// Whether the drive's last read or open failed because the drive is gone
// (ENODEV, ENXIO, ENOMEDIUM: the reader pulled, the card dead). Cleared when
// it opens again.
bool DriveStoppedAnswering(std::uint8_t drive);
// Whether the desktop's device service refused to open the drive's source
// for reading a moment ago (the refusal was said then): whoever would go on
// stops, saying nothing more.
bool DriveAccessRefused(std::uint8_t drive);

}  // namespace camrescue
