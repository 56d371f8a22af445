/*
 * Boils a finished run down to what the result page shows: one headline, label and value pairs,
 * and the damaged files under short paths.
 */
#include "camrescue/wizard/RunSummary.h"

namespace camrescue {

RunSummary SummarizeRun(const RecoveryOutcome& outcome, const DesktopTexts& t) {
    RunSummary s;
    const bool stopped = outcome.turboStopped || (outcome.deepScanRan && outcome.deepScan.stopped);
    // An error in the file system pass counts as failure only when no Deep Scan followed it.
    const bool failed = outcome.catalogueFailed || (outcome.turboFailed && !outcome.deepScanRan) ||
                        (outcome.deepScanRan && outcome.deepScan.aborted);
    DesktopLine headline = DesktopLine::ResultComplete;
    // The first match wins: a run both stopped and failed reads as stopped, and "no files" appears
    // only when nothing cut the run short.
    if (outcome.readerGone)
        headline = DesktopLine::ResultReaderGone;
    else if (stopped)
        headline = DesktopLine::ResultStopped;
    else if (failed)
        headline = DesktopLine::ResultFailed;
    else if (outcome.total == 0)
        headline = DesktopLine::ResultNoFiles;
    s.headline = t.line(headline);
    s.endedEarly = outcome.readerGone || stopped || failed;

    s.figures.emplace_back(t.line(DesktopLine::ResultTurboFiles), std::to_string(outcome.turboCount));
    if (outcome.deepScanRan) s.figures.emplace_back(t.line(DesktopLine::ResultDeepFiles), std::to_string(outcome.deepCount));
    if (!outcome.baseFolder.empty()) {
        // Joined without a separator, so baseFolder must end with "/".
        s.resultFolder = outcome.baseFolder + "My Recovered Device";
        s.figures.emplace_back(t.line(DesktopLine::ResultFolder), s.resultFolder);
    }
    if (!outcome.damagedFiles.empty()) {
        s.damagedCaption = t.line(DesktopLine::ResultDamaged);
        // The added slash keeps a sibling such as "My Recovered Device2/a.jpg" from matching.
        const std::string below = s.resultFolder + "/";
        for (const std::string& f : outcome.damagedFiles)
            s.damagedFiles.push_back(!s.resultFolder.empty() && f.rfind(below, 0) == 0 ? f.substr(below.size()) : f);
    }
    return s;
}

}  // namespace camrescue
