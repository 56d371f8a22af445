#pragma once
// What the desktop program's boxes say about a run's problems, composed from
// the [Desktop] texts of the person's language: what the file system pass
// could not read or trust, why the Deep Scan covered the whole card, and what
// became of the earlier results a run replaces. The passes report the facts
// (counts, names, reasons); a reason an engine words itself (why a boot
// sector is not valid, why a file could not be saved) is put in unchanged.
// The command line prints the English lines of PassProblemLines and the
// EarlierResults texts instead.

#include "camrescue/fat/PassProblems.h"
#include "camrescue/shell/LanguageStrings.h"
#include "camrescue/wizard/EarlierResults.h"

#include <string>
#include <vector>

namespace camrescue {

// Why the Deep Scan covers the whole card from sector 0 instead of starting
// at the data area.
enum class WholeCardReason { None, NoCredibleBootSector, DataAreaPastEnd, NoFilesFound };

// The reason in English words, for the log, the command line and the report.
std::string WholeCardReasonWords(WholeCardReason why);

// One sentence per problem, in the order PassProblemLines gives them.
std::vector<std::string> PassProblemBoxLines(const PassProblems& problems, const DesktopTexts& texts);
// "The Deep Scan covered the whole card from sector 0: ..." ("" for None).
std::string WholeCardBoxLine(WholeCardReason why, const DesktopTexts& texts);

// What the person is told about a setting aside ("" when there is nothing to say).
std::string EarlierResultsSetAsideText(const EarlierResults& earlier, const DesktopTexts& texts);
// ... after a put back.
std::string EarlierResultsPutBackText(const EarlierResults& earlier, const EarlierResults::PutBack& back,
                                      const DesktopTexts& texts);
// ... and when the earlier results could not all be deleted ("" when they were).
std::string EarlierResultsNotDeletedText(const EarlierResults& earlier, const DesktopTexts& texts);

}  // namespace camrescue
