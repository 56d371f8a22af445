// Secure erase: one pass of zeros from the end of the volume's reserved
// sectors up to its capacity; the boot sector and the rest of the reserved
// area stay as they are. Nothing is read back.

#include "camrescue/tools/DeviceTools.h"
#include "camrescue/tools/DeviceToolsInternal.h"

#include "camrescue/device/SectorAccess.h"

#include <vector>

namespace camrescue {

using namespace tools_detail;

DeviceToolOutcome SecureEraseDevice(std::uint8_t bDrive, bool blnSkipConfirm, DeviceToolsView& view) {
    PageRelease release(view);
    DeviceToolOutcome outcome;

    if (!blnSkipConfirm &&
        ui().ask(Text("LANG231"), Text("LANG232"), Buttons::YesNo, kWarning) != Answer::Yes) {
        outcome.result = DeviceToolResult::Cancelled;
        return outcome;
    }

    std::string errorText;
    BootFacts boot;
    double capacity = 0;
    std::int32_t chunkSize = 0;
    EnsureBootSectorRead(bDrive);
    if (!GeometryKnown()) {
        errorText = Text("LANG233");
    } else {
        boot = CurrentBootFacts();
        capacity = GetDeviceCapacity(bDrive);
        if (capacity == 0) {
            errorText = Text("LANG234");
        } else {
            chunkSize = ChooseChunkSize(capacity / 100.0, boot.bytesPerSector);
            if (chunkSize == 0) errorText = Text("LANG235");
        }
    }
    if (!errorText.empty()) {
        Show(errorText, kWarning);
        return outcome;
    }
    outcome.bytesTotal = static_cast<std::uint64_t>(capacity);

    bool driveOpened = false;
    // The start is the sector size times the reserved sector count, both read
    // as the unsigned fields they are on disk.
    const std::uint64_t start = static_cast<std::uint64_t>(boot.bytesPerSector) * boot.reservedSectors;
    std::uint64_t reached = start;
    try {
        const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(chunkSize), 0);
        WidePosition position(start);
        std::int64_t chunkCounter = 0;
        const std::int64_t interval = PacingInterval(capacity, chunkSize);
        ui().pumpEvents();

        CloseDrive(bDrive);
        errorText = DriveInUseText(bDrive);
        if (errorText.empty() && !OpenForWrite(bDrive, errorText)) {
            const std::string inUse = DriveInUseText(bDrive);
            if (!inUse.empty()) errorText = inUse;
        }
        if (!errorText.empty()) {
            CloseDrive(bDrive);
            Show(errorText, kWarning);
            outcome.result = DeviceToolResult::Refused;
            outcome.bytesDone = reached;
            return outcome;
        }
        driveOpened = true;

        bool stopped = false;
        while (position.CompareDiff(capacity, 0) == 1) {
            ++chunkCounter;
            // The last chunk is the remainder; the buffer keeps its zeros.
            if (position.CompareDiff(capacity, chunkSize) == -1) chunkSize = position.SubFromDouble(capacity);
            std::string writeError;
            if (!WriteSectors(bDrive, position.low(), position.high(), zeros, chunkSize, writeError)) {
                errorText = writeError;
                break;
            }
            position.Add(chunkSize);
            reached = position.Value();
            view.ShowProgress(reached, outcome.bytesTotal);
            if (PacingDue(interval, chunkCounter)) ui().pumpEvents();
            if (position.CompareDiff(capacity, 0) == 1 && view.StopRequested()) {
                errorText = kStoppedText;
                stopped = true;
                break;
            }
        }
        if (!errorText.empty()) {
            const double at = position.AsDouble();
            errorText += "\r\n" + Text("LANG236") + " " + Digits(at) + " " + Text("LANG237") + " " + Digits(capacity) +
                         " " + Text("LANG238") + " (" + FormatPercent(at / capacity) + ")";
        }

        // The drive is closed (its zeros flushed) before the person is told.
        CloseDrive(bDrive);
        driveOpened = false;
        outcome.bytesDone = reached;
        if (errorText.empty()) {
            outcome.result = DeviceToolResult::Completed;
            Show(Text("LANG240"), kInformation);
        } else {
            outcome.result = stopped ? DeviceToolResult::Stopped : DeviceToolResult::Failed;
            Show(errorText, kWarning);
        }
    } catch (const std::exception& e) {
        // A raised error's text is its description.
        if (driveOpened) CloseDrive(bDrive);
        outcome.result = DeviceToolResult::Failed;
        outcome.bytesDone = reached;
        Show(Text("LANG241") + " " + e.what(), kWarning);
    }
    return outcome;
}

}  // namespace camrescue
