/*
 * Turns the facts a run reports into sentences by testing counts and flags, picking a text entry
 * and filling its marks with numbers, names or reasons. PassProblemBoxLines gathers the volume
 * lines and then the file lines in one vector, while the functions for earlier results build a
 * single string whose sentences addLine separates. Nothing is stored between calls, so the
 * arguments alone decide the result. An empty string or vector means there is nothing to tell.
 */
#include "camrescue/wizard/RunProblemTexts.h"

#include "camrescue/wizard/Destination.h"

namespace camrescue {

namespace {

using L = DesktopLine;

std::string number(std::int64_t n) { return std::to_string(n); }

// The first items, then "and N more".
std::string listOf(const std::vector<std::string>& items, std::size_t most, const DesktopTexts& t) {
    std::string text;
    for (std::size_t i = 0; i < items.size() && i < most; ++i) text += (i ? ", " : "") + items[i];
    // The number is what was left out: 12 items with a limit of 10 give ten names and "2". Exactly
    // 10 items get no tail.
    if (items.size() > most) text = t.format(L::ListAndMore, {text, number(static_cast<std::int64_t>(items.size() - most))});
    return text;
}

// Call this only when one of the two boot sector flags is set, because without
// bootSectorUnreadable it words the sector as invalid. Unreadable is tested before invalid, and a
// backup that was used takes precedence over noCredibleBootSector.
std::string bootSectorLine(const PassProblems& p, const DesktopTexts& t) {
    const std::string sector = number(p.backupBootSector);
    if (p.bootSectorUnreadable) {
        if (p.backupBootSectorUsed) return t.format(L::BootUnreadableBackupUsed, {sector});
        return t.line(p.noCredibleBootSector ? L::BootUnreadableNoBackup : L::BootUnreadable);
    }
    // The space and the brackets travel with the reason, so an empty reason leaves no empty
    // brackets in the sentence.
    const std::string why = p.bootSectorWhy.empty() ? "" : " (" + p.bootSectorWhy + ")";
    if (p.backupBootSectorUsed) return t.format(L::BootInvalidBackupUsed, {why, sector});
    return t.format(p.noCredibleBootSector ? L::BootInvalidNoBackup : L::BootInvalid, {why});
}

void addVolumeLines(const PassProblems& p, const DesktopTexts& t, std::vector<std::string>& lines) {
    if (p.bootSectorUnreadable || p.bootSectorInvalid) lines.push_back(bootSectorLine(p, t));
    else if (p.backupBootSectorUsed) lines.push_back(t.format(L::VolumeFromBackup, {number(p.backupBootSector)}));
    // With either boot sector flag set, bootSectorLine has already put noCredibleBootSector into
    // its sentence, so the flag gets its own line only without them.
    if (p.noCredibleBootSector && !p.bootSectorUnreadable && !p.bootSectorInvalid) lines.push_back(t.line(L::VolumeDoesNotFit));
    if (p.tableSectorsUnreadable > 0) lines.push_back(t.format(L::TableSectorsUnreadable, {number(p.tableSectorsUnreadable)}));
    if (p.tableSectorsFromCopy > 0) lines.push_back(t.format(L::TableSectorsFromCopy, {number(p.tableSectorsFromCopy)}));
    if (p.folderSectorsUnreadable > 0) {
        std::vector<std::string> names;
        // An empty name stands for the root folder and is replaced, or the list would show a gap
        // between two commas.
        for (const std::string& f : p.foldersUnreadable) names.push_back(f.empty() ? t.line(L::RootFolder) : f);
        lines.push_back(t.format(L::FolderSectorsUnreadable, {number(p.folderSectorsUnreadable), listOf(names, 10, t)}));
    }
}

void addFileLines(const PassProblems& p, const DesktopTexts& t, std::vector<std::string>& lines) {
    // Counts the whole list, while listOf names ten at most, so the sentence still tells the full
    // extent.
    const auto count = [](const std::vector<std::string>& v) { return number(static_cast<std::int64_t>(v.size())); };
    if (!p.cutShortFiles.empty())
        lines.push_back(t.format(L::FilesCutShort, {count(p.cutShortFiles), listOf(p.cutShortFiles, 10, t)}));
    if (!p.filesNotSaved.empty())
        lines.push_back(t.format(L::FilesNotSaved, {count(p.filesNotSaved), listOf(p.filesNotSaved, 10, t)}));
    if (p.entriesAlreadySaved > 0) lines.push_back(t.format(L::EntriesAlreadySaved, {number(p.entriesAlreadySaved)}));
    // Adding half of 1048576 before dividing rounds to the nearest whole number: 1572864 bytes
    // give 2, 1572863 give 1.
    if (p.filesOverOutputLimit > 0)
        lines.push_back(t.format(L::OutputLimitReached,
                                 {number((p.outputWritten + 524288) / 1048576), number(p.filesOverOutputLimit)}));
}

// The separator is written only when text already holds something, so callers can append optional
// sentences in any combination without a blank first line.
void addLine(std::string& text, const std::string& line) { text += (text.empty() ? "" : "\r\n") + line; }

}  // namespace

std::string WholeCardReasonWords(WholeCardReason why) {
    switch (why) {
    case WholeCardReason::NoCredibleBootSector: return "no boot sector of the card says where its data area starts";
    case WholeCardReason::DataAreaPastEnd: return "the data area the boot sector names lies past the card's end";
    case WholeCardReason::NoFilesFound: return "the file system pass found no files";
    case WholeCardReason::None: break;
    }
    return "";
}

std::vector<std::string> PassProblemBoxLines(const PassProblems& problems, const DesktopTexts& texts) {
    std::vector<std::string> lines;
    addVolumeLines(problems, texts, lines);
    addFileLines(problems, texts, lines);
    return lines;
}

std::string WholeCardBoxLine(WholeCardReason why, const DesktopTexts& texts) {
    switch (why) {
    case WholeCardReason::NoCredibleBootSector: return texts.format(L::DeepScanWholeCard, {texts.line(L::WholeCardNoBootSector)});
    case WholeCardReason::DataAreaPastEnd: return texts.format(L::DeepScanWholeCard, {texts.line(L::WholeCardDataAreaPastEnd)});
    case WholeCardReason::NoFilesFound: return texts.format(L::DeepScanWholeCard, {texts.line(L::WholeCardNoFiles)});
    case WholeCardReason::None: break;
    }
    return "";
}

std::string EarlierResultsSetAsideText(const EarlierResults& earlier, const DesktopTexts& texts) {
    std::string text = LinkedFoldersText(earlier.links());
    if (earlier.keptCount() > 0) addLine(text, texts.format(L::EarlierFilesKept, {number(earlier.keptCount())}));
    if (!earlier.error().empty()) addLine(text, texts.format(L::EarlierNotSetAside, {earlier.error()}));
    return text;
}

std::string EarlierResultsPutBackText(const EarlierResults& earlier, const EarlierResults::PutBack& back,
                                      const DesktopTexts& texts) {
    // The two counts decide whether there is anything to tell; error() is looked at only after
    // this test.
    if (back.restored == 0 && back.stillAside == 0) return {};
    std::string text = texts.format(L::EarlierPutBack, {number(back.restored)});
    if (back.stillAside > 0) addLine(text, texts.format(L::EarlierStillAside, {number(back.stillAside), earlier.asideFolder()}));
    if (!earlier.error().empty()) addLine(text, earlier.error());
    return text;
}

std::string EarlierResultsNotDeletedText(const EarlierResults& earlier, const DesktopTexts& texts) {
    return earlier.error().empty() ? "" : texts.format(L::EarlierNotDeleted, {earlier.error()});
}

}  // namespace camrescue
