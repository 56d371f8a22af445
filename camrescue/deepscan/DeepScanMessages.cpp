/*
 * Turns the scan's reports into message boxes, taking the words from the wizard's texts, the
 * desktop texts or the text store. Each report becomes a ui().message call at once, and no state
 * is kept between them; finished() gets its wording from summary(), which can also be called
 * alone.
 */
#include "camrescue/deepscan/DeepScanMessages.h"

#include "camrescue/output/OutputFile.h"
#include "camrescue/platform/RaisedError.h"
#include "camrescue/platform/UserInterface.h"
#include "camrescue/shell/StoreTexts.h"
#include "camrescue/shell/TextStore.h"

namespace camrescue {

void DeepScanMessages::fileNotWritten(const std::string& path, DeepScanWriteFailure failure) {
    const RecoveryLine line =
        failure == DeepScanWriteFailure::Incomplete ? RecoveryLine::FileIncomplete : RecoveryLine::FileNotWritten;
    ui().message(texts_.line(line) + " " + path, texts_.line(RecoveryLine::BoxTitle), Icon::Critical);
}

// One box for each text FileWriteRaisedTexts returns for this error, so an empty result shows
// none.
void DeepScanMessages::writeRaised(long raised) {
    for (const std::string& text : FileWriteRaisedTexts(raised)) ui().message(text, "camrescue", Icon::None);
}

void ShowDriveNotOpened(const std::string& text) {
    ui().message(text, frmPasser().text(storetext::WarningTitle), Icon::Exclamation);
}

void DeepScanMessages::driveNotOpened(const std::string& text) { ShowDriveNotOpened(text); }

void DeepScanMessages::dataAreaUnreadable() {
    ui().message(texts_.line(RecoveryLine::DataAreaUnreadable), texts_.line(RecoveryLine::BoxTitle), Icon::Exclamation);
}

// Paragraphs are added only for counts above zero: 12 found, 3 already saved and 0 unreadable
// sectors give two paragraphs, parted by an empty line. The stopped line is handled last because
// it goes in front of everything gathered before it.
std::string DeepScanMessages::summary(const DeepScanResult& result) const {
    std::string text = texts_.line(RecoveryLine::DeepScanFound) + " " + std::to_string(result.found) + " " +
                       texts_.line(RecoveryLine::FilesWord);
    if (result.alreadySaved > 0)
        text += "\r\n\r\n" + std::to_string(result.alreadySaved) + " " + texts_.line(RecoveryLine::AlreadySaved);
    if (result.unreadableSectors > 0)
        text += "\r\n\r\n" + std::to_string(result.unreadableSectors) + " " + texts_.line(RecoveryLine::SectorsSkipped);
    if (result.readerGone) text += "\r\n\r\n" + texts_.line(RecoveryLine::ReaderGone);
    // A stopped scan says so in its first line.
    if (result.stopped) text = desktopTexts().line(DesktopLine::DeepScanStopped) + "\r\n\r\n" + text;
    return text;
}

void DeepScanMessages::finished(const DeepScanResult& result) {
    // Title and icon are chosen independently: a scan whose reader went away without a stop keeps
    // the finished title but gets the warning icon.
    const std::string title = result.stopped ? desktopTexts().line(DesktopLine::DeepScanStoppedTitle)
                                             : texts_.line(RecoveryLine::DeepScanFinishedTitle);
    ui().message(summary(result), title, result.readerGone ? Icon::Exclamation : Icon::Information);
}

// Three error numbers get wording of their own in place of the general description; the number
// itself is shown in either case. For DeviceUnavailable the drive appears as its number, so drive
// 5 reads as 5 and not as a letter. No space is put before DriveNotAvailable, so that text has to
// bring its own.
void DeepScanMessages::failed(const EngineError& failure, std::uint8_t drive) {
    const RaisedError error = classicError(failure);
    std::string detail = error.description();
    if (error.number() == errnum::FileNotFound) detail = texts_.line(RecoveryLine::FileNotFound);
    if (error.number() == errnum::PathNotFound) detail = texts_.line(RecoveryLine::DestinationNotFound);
    if (error.number() == errnum::DeviceUnavailable)
        detail = texts_.line(RecoveryLine::DriveNumber) + " " + std::to_string(drive) + texts_.line(RecoveryLine::DriveNotAvailable);
    ui().message(texts_.line(RecoveryLine::Error) + " " + std::to_string(error.number()) + ". " + detail, "camrescue",
                 Icon::None);
}

}  // namespace camrescue
