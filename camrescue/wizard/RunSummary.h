#pragma once
// What the result page shows after a run: how it ended, the files each pass
// saved, where they are, and which of them hold sectors the card could not
// give back (zeros in their place).

#include "camrescue/shell/LanguageStrings.h"
#include "camrescue/wizard/RecoveryRun.h"

#include <string>
#include <utility>
#include <vector>

namespace camrescue {

struct RunSummary {
    std::string headline;                                      // "The recovery was stopped."
    bool endedEarly = false;                                   // stopped, failed or the drive went away
    std::vector<std::pair<std::string, std::string>> figures;  // label, value
    std::string resultFolder;                                  // ".../My Recovered Device"
    std::string damagedCaption;                                // "" when no file is damaged
    std::vector<std::string> damagedFiles;                     // below the result folder where they lie there
};

RunSummary SummarizeRun(const RecoveryOutcome& outcome, const DesktopTexts& texts);

}  // namespace camrescue
