/*
 * Condenses the outcome of a run into what a result page shows: a headline, labelled figures,
 * notes and a list of damaged files. SummarizeRun only reads the outcome and can be called again
 * at no cost to it. AddToEarlierRun serves a Deep Scan run separately after a first run: it folds
 * the first outcome into the second, so it has to come before the summary that is to cover both.
 */
#include "camrescue/wizard/RunSummary.h"

#include "camrescue/verify/CheckIndex.h"
#include "camrescue/verify/DamageText.h"
#include "camrescue/wizard/RunProblemTexts.h"

#include <map>

namespace camrescue {

namespace {

// The order of the returns is the ranking: a lost reader outranks a stop, a stop outranks a
// failure, and "no files" is considered only for a run that got to its end. A turboFailed pass
// counts as a failure only if no Deep Scan ran after it.
DesktopLine headlineOf(const RecoveryOutcome& outcome, bool& endedEarly) {
    const bool stopped = outcome.turboStopped || (outcome.deepScanRan && outcome.deepScan.stopped);
    const bool failed = outcome.catalogueFailed || (outcome.turboFailed && !outcome.deepScanRan) ||
                        (outcome.deepScanRan && outcome.deepScan.aborted);
    endedEarly = outcome.readerGone || stopped || failed;
    if (outcome.readerGone) return DesktopLine::ResultReaderGone;
    if (stopped) return DesktopLine::ResultStopped;
    if (failed) return DesktopLine::ResultFailed;
    if (outcome.total == 0) return DesktopLine::ResultNoFiles;
    return DesktopLine::ResultComplete;
}

// The files with unreadable sectors, then those the check found damaged,
// each once, with what the check says of it.
std::vector<RunSummary::Damaged> damagedOf(const RecoveryOutcome& outcome, const std::string& resultFolder,
                                           const DesktopTexts& t) {
    std::map<std::string, std::string> why;
    for (const verify::CheckedFile& f : outcome.checks)
        if (f.check.status == verify::CheckStatus::Damaged) why[f.path] = verify::DamageText(f.check, t);
    std::vector<RunSummary::Damaged> out;
    std::map<std::string, bool> listed;
    // The closing slash keeps a sibling folder whose name merely begins like the result folder
    // from matching. With an empty resultFolder this is just "/", which is why the test below also
    // asks for a non-empty folder.
    const std::string below = resultFolder + "/";
    const auto add = [&](const std::string& path) {
        if (listed[path]) return;
        listed[path] = true;
        const bool inside = !resultFolder.empty() && path.rfind(below, 0) == 0;
        const auto w = why.find(path);
        out.push_back({inside ? path.substr(below.size()) : path, path, w == why.end() ? "" : w->second});
    };
    // A file in both lists keeps its place here and still gets the check's words, because the map
    // was filled beforehand. One that no check calls damaged is listed with an empty reason.
    for (const std::string& f : outcome.damagedFiles) add(f);
    for (const verify::CheckedFile& f : outcome.checks)
        if (f.check.status == verify::CheckStatus::Damaged) add(f.path);
    return out;
}

}  // namespace

RunSummary SummarizeRun(const RecoveryOutcome& outcome, const DesktopTexts& t) {
    RunSummary s;
    s.headline = t.line(headlineOf(outcome, s.endedEarly));

    s.figures.emplace_back(t.line(DesktopLine::ResultTurboFiles), std::to_string(outcome.turboCount));
    if (outcome.deepScanRan) s.figures.emplace_back(t.line(DesktopLine::ResultDeepFiles), std::to_string(outcome.deepCount));
    if (!outcome.checks.empty()) {
        const verify::CheckCounts c = verify::CountChecks(outcome.checks);
        s.figures.emplace_back(t.line(DesktopLine::ResultChecked),
                               t.format(DesktopLine::ResultCheckedCounts, {std::to_string(c.whole), std::to_string(c.damaged),
                                                                           std::to_string(c.unchecked)}));
    }
    if (!outcome.baseFolder.empty()) {
        // The name is appended without a separator, so baseFolder has to end with one. damagedOf
        // shortens its paths by this folder and therefore runs later.
        s.resultFolder = outcome.baseFolder + "My Recovered Device";
        s.figures.emplace_back(t.line(DesktopLine::ResultFolder), s.resultFolder);
    }
    for (const std::string& line : PassProblemBoxLines(outcome.fileSystemProblems, t))
        if (!line.empty()) s.notes.push_back(line);
    if (const std::string line = WholeCardBoxLine(outcome.deepScanWholeCardReason, t); !line.empty())
        s.notes.push_back(line);
    s.offerDeepScan = !outcome.deepScanRan && !outcome.refused && !outcome.readerGone && !outcome.catalogueFailed;
    if (s.offerDeepScan) s.notes.push_back(t.line(DesktopLine::ResultDeepScanNotRun));
    s.damagedFiles = damagedOf(outcome, s.resultFolder, t);
    if (!s.damagedFiles.empty()) s.damagedCaption = t.line(DesktopLine::ResultDamagedFiles);
    return s;
}

// Changes deepScan in place and must run once per pair: 40 earlier files and 7 new ones give a
// total of 47, and a second call would make it 87.
void AddToEarlierRun(const RecoveryOutcome& earlier, RecoveryOutcome& deepScan) {
    deepScan.turboCount = earlier.turboCount;
    deepScan.turboStopped = earlier.turboStopped;
    deepScan.catalogueFailed = deepScan.catalogueFailed || earlier.catalogueFailed;
    deepScan.total += earlier.turboCount;
    deepScan.fileSystemProblems = earlier.fileSystemProblems;
    deepScan.turboFailed = earlier.turboFailed;
    deepScan.foreignFileSystem = earlier.foreignFileSystem;
    deepScan.damagedFiles.insert(deepScan.damagedFiles.begin(), earlier.damagedFiles.begin(), earlier.damagedFiles.end());
    // Earlier checks go in front, so for a path checked in both runs and damaged in both,
    // damagedOf ends up with the later wording.
    deepScan.checks.insert(deepScan.checks.begin(), earlier.checks.begin(), earlier.checks.end());
}

}  // namespace camrescue
