#pragma once
// Where a Deep Scan stopped, kept in a small file in its result folder, so
// that a scan stopped, cut off by a vanished reader or killed can continue
// there instead of starting again.
//
// The file names the drive (its size and a hash of its first sector), the
// catalogue the scan looked with (a hash of its serialised types), the chunk
// grid the scan read in, the next sector to examine (the first sector of a
// file cut short, so that file is made again whole) and the number the next
// file takes. The scan rewrites it every few seconds and when it ends early,
// and removes it when it reaches the drive's end.

#include "camrescue/device/Device.h"
#include "camrescue/fat/FATEngine.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The catalogue library's interface; its own types stay out of this header.
namespace sigcat {
class ISupportedFileTypes;
}

namespace camrescue {

using sigcat::ISupportedFileTypes;   // the catalogue, as the component gives it

struct DeepScanPosition {
    // The drive: size and identity.
    std::int64_t totalSectors = 0;
    std::int32_t bytesPerSector = 0;
    std::string driveHash;           // of the drive's first sector (16 hex digits)
    std::string catalogueHash;       // of the catalogue's serialised types (16 hex digits)
    // The scan: its first sector and chunk size fix the grid its chunks are read in.
    std::int64_t firstSector = 0;
    std::int32_t sectorsAtOnce = 1;
    std::int64_t nextSector = 0;     // the first sector not yet examined
    std::int64_t nextFileNumber = 1; // the number the file found there takes
    std::int64_t filesSaved = 0;     // files the scan saved so far (all its runs)
    // Files the file system pass saved whole: passed over again when the scan continues.
    std::vector<SavedExtent> passedOver;
};

// The file's name inside the Deep Scan folder (hidden; never taken for a result).
inline constexpr const char* kDeepScanPositionName = ".deep-scan-position";

std::string DeepScanPositionPath(const std::string& deepScanFolder);

// The file's text, and reading it back; false with the reason for a text
// that is not one (a damaged or foreign file).
std::string FormatDeepScanPosition(const DeepScanPosition& position);
bool ParseDeepScanPosition(const std::string& text, DeepScanPosition& position, std::string& error);

// Replaces the position file atomically; 0 or the errno.
int SaveDeepScanPosition(const std::string& deepScanFolder, const DeepScanPosition& position);
void ForgetDeepScanPosition(const std::string& deepScanFolder);

// The hash of the drive's first sector, "" when it cannot be read.
std::string DriveFirstSectorHash(Device& device, std::int32_t bytesPerSector);
// The hash of what the catalogue looks for ("none" without a catalogue).
std::string CatalogueHash(ISupportedFileTypes* catalogue);

// What a run finds in a Deep Scan folder for the drive it is about to scan.
struct DeepScanResumeCheck {
    bool found = false;                        // a position file is there
    std::optional<DeepScanPosition> position;  // it can be continued on this drive
    std::string refusal;                       // else why not
};
DeepScanResumeCheck CheckDeepScanResume(const std::string& deepScanFolder, Device& drive, std::int32_t bytesPerSector,
                                        std::int64_t totalSectors, ISupportedFileTypes* catalogue);

// The question's title and text.
// The title of the resume question and of its refusal, in the run's language.
std::string ResumeTitle();
std::string ResumeQuestionText(const DeepScanPosition& position, const std::string& deepScanFolder);
// Why a stopped scan is not continued, as the person is told.
std::string ResumeRefusalText(const std::string& refusal, const std::string& deepScanFolder);

// Through the UserInterface seam: a stopped scan of this drive is offered
// (the position on Yes); one that cannot be continued is said, with why.
std::optional<DeepScanPosition> OfferDeepScanResume(const std::string& deepScanFolder, Device& drive,
                                                    std::int32_t bytesPerSector, std::int64_t totalSectors,
                                                    ISupportedFileTypes* catalogue);

// The highest number among the Deep Scan's files in the folder (0: none).
std::int64_t HighestDeepScanNumber(const std::string& deepScanFolder);

}  // namespace camrescue
