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
    // What the passes could not read or trust, and why the Deep Scan covered
    // the whole card: one line each.
    std::vector<std::string> notes;
    std::string damagedCaption;                                // "" when no file is damaged
    // Damaged files: unreadable sectors inside, or found damaged by the check.
    struct Damaged {
        std::string shown;      // below the result folder where it lies there
        std::string path;       // the full path, to open it
        std::string why;        // what is wrong ("" for unreadable sectors only)
    };
    std::vector<Damaged> damagedFiles;
    // The Deep Scan did not run, and the drive can still be read: the page
    // offers it.
    bool offerDeepScan = false;
};

RunSummary SummarizeRun(const RecoveryOutcome& outcome, const DesktopTexts& texts);

// A Deep Scan alone after a run on the same drive: its outcome takes the
// run's file system pass, counts, damaged files and checks too.
void AddToEarlierRun(const RecoveryOutcome& earlier, RecoveryOutcome& deepScan);

}  // namespace camrescue
