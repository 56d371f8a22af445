// Secure erase: one pass of zeros from the end of the volume's reserved
// sectors up to its capacity; the boot sector and the rest of the reserved
// area stay as they are (the question says so), so that the card keeps its
// file system's layout and reads as empty. A card with no valid boot sector
// is zeroed from its first sector to its end. Nothing is read back. The
// card's facts are read before the question, so that a card that cannot be
// read is not asked about.

#include "camrescue/shell/LanguageStrings.h"
#include "camrescue/shell/StoreTexts.h"
#include "camrescue/tools/DeviceTools.h"
#include "camrescue/tools/BlockWrite.h"
#include "camrescue/tools/DeviceToolsInternal.h"


#include <vector>

namespace camrescue {

using namespace tools_detail;

namespace {

// The facts of the run: the volume's, or for a card with no valid boot
// sector (blank, or garbage where it should be) the whole device's, from
// its first sector (wholeCard).
bool ReadEraseFacts(std::uint8_t bDrive, RunFacts& facts, bool& wholeCard) {
    EnsureBootSectorRead(bDrive);
    if (DriveAccessRefused(bDrive)) return false;   // said when it came
    if (GeometryKnown()) return ReadRunFacts(bDrive, Text(storetext::ToolsBootSectorUnreadable), facts);
    const DriveOpening source = OpenDriveSource(bDrive, false);
    const std::uint64_t bytes = source.device ? source.device->size() : 0;
    if (bytes == 0) {
        Show(Text(storetext::ToolsBootSectorUnreadable), kWarning);   // nothing answers there at all
        return false;
    }
    facts.boot.bytesPerSector = GeometryOf(*source.device).BytesPerSector;
    facts.boot.reservedSectors = 0;
    facts.capacity = static_cast<double>(bytes);
    facts.chunkSize = ChooseChunkSize(facts.capacity / 100.0, facts.boot.bytesPerSector);
    if (facts.chunkSize == 0) {
        Show(Text(storetext::CardTooSmall), kWarning);
        return false;
    }
    wholeCard = true;
    return true;
}

}  // namespace

DeviceToolOutcome SecureEraseDevice(std::uint8_t bDrive, bool blnSkipConfirm, DeviceToolsView& view) {
    PageRelease release(view);
    DeviceToolOutcome outcome;

    // A card that cannot be read (a refused authorisation, no boot sector,
    // no size) stops before the question: there is nothing to confirm.
    RunFacts facts;
    bool wholeCard = false;
    if (!ReadEraseFacts(bDrive, facts, wholeCard)) return outcome;

    // The question names the card it wipes and says what stays; Enter keeps it.
    const std::string keeps =
        wholeCard ? desktopTexts().line(DesktopLine::EraseWholeCard)
                  : desktopTexts().format(DesktopLine::EraseKeeps,
                                          {std::to_string(static_cast<std::uint64_t>(facts.boot.bytesPerSector) *
                                                          facts.boot.reservedSectors)});
    if (!blnSkipConfirm &&
        ui().ask(Text(storetext::EraseQuestion) + "\r\n\r\n" + keeps + "\r\n\r\n" + CardLine(bDrive),
                 Text(storetext::DeviceToolsTitle), Buttons::YesNo, kWarning, Answer::No) != Answer::Yes) {
        outcome.result = DeviceToolResult::Cancelled;
        return outcome;
    }
    const BootFacts boot = facts.boot;
    const double capacity = facts.capacity;
    std::int32_t chunkSize = facts.chunkSize;
    outcome.bytesTotal = static_cast<std::uint64_t>(capacity);

    std::shared_ptr<DriveDevice> drive;
    // The start is the sector size times the reserved sector count, both read
    // as the unsigned fields they are on disk.
    const std::uint64_t start = static_cast<std::uint64_t>(boot.bytesPerSector) * boot.reservedSectors;
    std::uint64_t reached = start;
    try {
        const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(chunkSize), 0);
        ui().pumpEvents();

        std::string errorText;
        drive = OpenDriveForWriting(bDrive, errorText);
        if (!drive) {
            Show(errorText, kWarning);
            outcome.result = DeviceToolResult::Refused;
            outcome.bytesDone = reached;
            return outcome;
        }

        BlockWrite run;
        run.drive = drive.get();
        run.from = start;
        run.to = outcome.bytesTotal;
        run.blockBytes = static_cast<std::uint32_t>(chunkSize);
        run.progressTotal = outcome.bytesTotal;
        run.paceInterval = PacingInterval(capacity, chunkSize);
        // The last block is the remainder; the buffer keeps its zeros.
        const BlockWriteEnd end = WriteBlocks(
            run, [&](std::uint64_t, std::size_t n) { return std::span<const std::uint8_t>(zeros.data(), n); }, view);
        reached = end.reached;
        errorText = end.error;
        const bool stopped = end.stopped;
        if (!errorText.empty()) {
            const double at = static_cast<double>(end.reached);
            errorText += "\r\n" + Text(storetext::ErasingStoppedAt) + " " + Digits(at) + " " + Text(storetext::ErasedOfWord) + " " + Digits(capacity) +
                         " " + Text(storetext::BytesWord) + " (" + FormatPercent(at / capacity) + ")";
        }

        // The drive is closed (its zeros flushed) before the person is told.
        drive.reset();
        ReportDriveRunEnd(outcome, errorText, stopped, reached, storetext::CardErased);
    } catch (const std::exception& e) {
        drive.reset();
        ReportDriveRunError(outcome, e, reached);
    }
    return outcome;
}

}  // namespace camrescue
