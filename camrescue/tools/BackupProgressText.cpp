/*
 * Builds the one-line backup report by turning the map status of the current phase into words and
 * joining it to the transfer text and the unreadable byte count.
 */
#include "camrescue/tools/BackupProgressText.h"

#include "camrescue/device/RescueMap.h"
#include "camrescue/tools/TransferProgress.h"

namespace camrescue {

std::string BackupPhaseText(const RescueProgress& p, const DesktopTexts& t) {
    switch (p.phase) {
        case mapstatus::NonTrimmed: return t.line(DesktopLine::BackupTrimming);
        case mapstatus::NonScraped: return t.line(DesktopLine::BackupScraping);
        case mapstatus::BadSector: return t.format(DesktopLine::BackupRetrying, {std::to_string(p.pass)});
        // Any other status counts as copying; pass 1 gets the plain wording, pass 2 and later the
        // copying-again one.
        default: return t.line(p.pass > 1 ? DesktopLine::BackupCopyingAgain : DesktopLine::BackupCopying);
    }
}

std::string BackupProgressLine(const RescueProgress& p, const std::string& transfer, const DesktopTexts& t) {
    return t.format(DesktopLine::BackupProgress,
                    {BackupPhaseText(p, t), transfer, ByteCountText(static_cast<double>(p.bad))});
}

}  // namespace camrescue
