#pragma once
// Pieces the three device tools share inside this folder.

#include "camrescue/device/DriveDevice.h"
#include "camrescue/platform/RaisedError.h"
#include "camrescue/catalogue/SigcatClient.h"
#include "camrescue/platform/UserInterface.h"
#include "camrescue/shell/LanguageStrings.h"
#include "camrescue/tools/DeviceTools.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

namespace camrescue::tools_detail {

constexpr Icon kWarning = Icon::Exclamation;
constexpr Icon kInformation = Icon::Information;

// The text of a store slot ("LANG241").
std::string Text(const char* slot);
// A message box of the device tools: title LANG232 and the given icon.
void Show(const std::string& text, Icon icon);

// "Card: E: /dev/sdb1, CANON, FAT16, 16.00 MB, ...": the card a question is about.
std::string CardLine(std::uint8_t bDrive);

// The fields of the boot sector read last that the tools use.
struct BootFacts {
    std::int32_t bytesPerSector = 0;
    std::uint32_t reservedSectors = 0;
};
BootFacts CurrentBootFacts();

// A non-negative whole number of bytes as plain decimal digits.
std::string Digits(double value);

// What a run works from: the drive's boot sector, its capacity and the chunk
// size (a hundredth of the capacity, whole sectors).
struct RunFacts {
    BootFacts boot;
    double capacity = 0;
    std::int32_t chunkSize = 0;
};
// Reads the facts of the drive; when one is missing, shows why
// (noBootSectorText, LANG234 for no capacity, LANG235 for a drive too small
// to work on in chunks) and answers false. Nothing is opened for writing.
bool ReadRunFacts(std::uint8_t bDrive, const std::string& noBootSectorText, RunFacts& facts);

// Opens the drive for writing: its device, or null with why not in
// errorText (a drive in use or mounted is named as such). Letting the device
// go closes the drive, its written bytes flushed.
std::shared_ptr<DriveDevice> OpenDriveForWriting(std::uint8_t bDrive, std::string& errorText);

// The end of a run that wrote to the drive, told once the drive is closed:
// doneSlot's text when errorText is empty, else errorText as a warning;
// the outcome completed, stopped or failed at position reached.
void ReportDriveRunEnd(DeviceToolOutcome& outcome, const std::string& errorText, bool stopped, std::uint64_t reached,
                       const char* doneSlot);

// A raised error ended a run that writes to the drive at position reached.
void ReportDriveRunError(DeviceToolOutcome& outcome, const std::exception& e, std::uint64_t reached);

// Gives the page back at every end of a run, whichever way it ends.
class PageRelease {
public:
    explicit PageRelease(DeviceToolsView& view) : view_(view) {}
    ~PageRelease() { view_.EnablePage(); }
    PageRelease(const PageRelease&) = delete;
    PageRelease& operator=(const PageRelease&) = delete;

private:
    DeviceToolsView& view_;
};

}  // namespace camrescue::tools_detail
