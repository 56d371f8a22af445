// Secure erase: one pass of zeros from the end of the volume's reserved
// sectors up to its capacity; the boot sector and the rest of the reserved
// area stay as they are. Nothing is read back.

#include "camrescue/shell/StoreTexts.h"
#include "camrescue/tools/DeviceTools.h"
#include "camrescue/tools/DeviceToolsInternal.h"

#include "camrescue/device/SectorAccess.h"

#include <vector>

namespace camrescue {

using namespace tools_detail;

DeviceToolOutcome SecureEraseDevice(std::uint8_t bDrive, bool blnSkipConfirm, DeviceToolsView& view) {
    PageRelease release(view);
    DeviceToolOutcome outcome;

    // The question names the card it wipes; Enter keeps it.
    if (!blnSkipConfirm &&
        ui().ask(Text(storetext::EraseQuestion) + "\r\n\r\n" + CardLine(bDrive), Text(storetext::DeviceToolsTitle), Buttons::YesNo, kWarning, Answer::No) !=
            Answer::Yes) {
        outcome.result = DeviceToolResult::Cancelled;
        return outcome;
    }

    RunFacts facts;
    if (!ReadRunFacts(bDrive, Text(storetext::ToolsBootSectorUnreadable), facts)) return outcome;
    const BootFacts boot = facts.boot;
    const double capacity = facts.capacity;
    std::int32_t chunkSize = facts.chunkSize;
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

        std::string errorText = OpenDriveForWriting(bDrive);
        if (!errorText.empty()) {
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
            errorText += "\r\n" + Text(storetext::ErasingStoppedAt) + " " + Digits(at) + " " + Text(storetext::ErasedOfWord) + " " + Digits(capacity) +
                         " " + Text(storetext::BytesWord) + " (" + FormatPercent(at / capacity) + ")";
        }

        // The drive is closed (its zeros flushed) before the person is told.
        CloseDrive(bDrive);
        driveOpened = false;
        ReportDriveRunEnd(outcome, errorText, stopped, reached, storetext::CardErased);
    } catch (const std::exception& e) {
        if (driveOpened) CloseDrive(bDrive);
        ReportDriveRunError(outcome, e, reached);
    }
    return outcome;
}

}  // namespace camrescue
