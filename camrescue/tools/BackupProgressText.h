#pragma once
// A backup's progress as one line in the person's language: its phase, what
// is done of the card with speed and time left, and what could not be read
// so far ("Copying: 12.0 MB of 64.0 MB, 10.7 MB/s, 5 s left; unreadable so
// far: 0 KB").

#include "camrescue/shell/LanguageStrings.h"
#include "camrescue/tools/RescueCopy.h"

#include <string>

namespace camrescue {

// The phase in words ("Copying", "Retrying the unreadable sectors (pass 2)").
std::string BackupPhaseText(const RescueProgress& p, const DesktopTexts& texts);
// transfer: the done/total/speed/time-left part (TransferClock::text).
std::string BackupProgressLine(const RescueProgress& p, const std::string& transfer, const DesktopTexts& texts);

}  // namespace camrescue
