#pragma once
// Opening the source a drive letter of the drive map names: the device node
// or image file (through the desktop's device service where this process may
// not open it), wrapped in the faults the map entry asks for and, for an
// image with a rescue map beside it, the map's unread sectors. It shows
// nothing: what went wrong comes back as text for the caller to say.

#include "camrescue/device/Device.h"

#include <cstdint>
#include <memory>
#include <string>

namespace camrescue {

struct DriveOpening {
    std::unique_ptr<Device> device;   // null when the drive could not be opened
    int error = 0;                    // the errno value of a failed open
    // Why it could not be opened, in a sentence for a box or a report.
    std::string text;
    // The device service refused (now or a moment ago, with its reason in
    // text): whoever asked stops and asks nothing more.
    bool refused = false;
    // The text is the device service's (a refusal, or its failure to open).
    bool fromService = false;
};

// The drive's source as it is: its size and sector size (no faults).
DriveOpening OpenDriveSource(std::uint8_t drive, bool forWriting);
// The drive as a run reads it or a tool writes it.
DriveOpening OpenDrive(std::uint8_t drive, bool forWriting);

// A drive's size and sector size, from its source (false: it cannot be opened).
struct DriveGeometry {
    std::int32_t BytesPerSector = 0;
    std::int64_t TotalSectors = 0;
};
bool QueryGeometry(std::uint8_t drive, DriveGeometry& geometry);
DriveGeometry GeometryOf(const Device& device);
// The drive's size in bytes (0: it cannot be opened).
std::uint64_t DriveSizeBytes(std::uint8_t drive);

// Whether the device service refused to open the drive's source for reading
// a moment ago (the refusal was said then).
bool DriveAccessRefused(std::uint8_t drive);
// Whether a failed open of the drive is for the caller to say: anything but
// a refusal of the device service that was said already (a refusal is said
// once however often the drive is opened meanwhile).
bool FailureToSay(std::uint8_t drive);

// "E:" for drive 5.
std::string DriveName(std::uint8_t drive);

// Tests and fuzz targets: the drive reads and writes this device (bytes in
// memory, say) instead of the source its drive map entry names; the entry
// still gives the drive's faults. nullptr gives the source back.
void InstallDriveDevice(std::uint8_t drive, std::shared_ptr<Device> device);

}  // namespace camrescue
