/*
 * Turns what a file system pass counted and listed into sentences for people. While the pass runs,
 * folderUnreadable and direct writes to the fields fill a PassProblems; PassProblemLines then
 * reads it, changing nothing, and adds its lines in a fixed order: boot sector, allocation table,
 * folders, files. With every field at its default the result is an empty vector.
 */
#include "camrescue/fat/PassProblems.h"

#include <algorithm>

namespace camrescue {

namespace {

std::string folderName(const std::string& folder) { return folder.empty() ? "the root folder" : folder; }

// Names at most `most` items and counts the rest: 12 items with most = 10 give ten names and " and
// 2 more".
std::string listOf(const std::vector<std::string>& items, std::size_t most) {
    std::string text;
    for (std::size_t i = 0; i < items.size() && i < most; ++i) text += (i ? ", " : "") + items[i];
    if (items.size() > most) text += " and " + std::to_string(items.size() - most) + " more";
    return text;
}

std::string bootSectorLine(const PassProblems& p) {
    std::string text = p.bootSectorUnreadable ? "The boot sector (sector 0) could not be read"
                                              : "The boot sector (sector 0) was read but is not valid";
    // A reason is given only for a sector that was read: without its bytes there was nothing to
    // judge.
    if (!p.bootSectorUnreadable && !p.bootSectorWhy.empty()) text += " (" + p.bootSectorWhy + ")";
    if (p.backupBootSectorUsed)
        text += "; its backup at sector " + std::to_string(p.backupBootSector) + " was used";
    else if (p.noCredibleBootSector)
        text += "; no backup fits the card either";
    return text + ".";
}

}  // namespace

// Sectors add up on every call, the name is kept once: calls with 1 and 3 sectors for one folder
// leave a count of 4 and one name.
void PassProblems::folderUnreadable(const std::string& folder, std::int64_t sectors) {
    folderSectorsUnreadable += sectors;
    if (std::find(foldersUnreadable.begin(), foldersUnreadable.end(), folder) == foldersUnreadable.end())
        foldersUnreadable.push_back(folder);
}

std::vector<std::string> PassProblemLines(const PassProblems& p, const std::string& liftOutputLimit) {
    std::vector<std::string> lines;
    // bootSectorLine mentions the backup itself, so the backup's own line is only for a pass where
    // neither boot sector flag is set.
    if (p.bootSectorUnreadable || p.bootSectorInvalid) lines.push_back(bootSectorLine(p));
    else if (p.backupBootSectorUsed)
        lines.push_back("The volume was read from its backup boot sector (sector " + std::to_string(p.backupBootSector) + ").");
    if (p.noCredibleBootSector && !p.bootSectorUnreadable && !p.bootSectorInvalid)
        lines.push_back("The boot sector describes a volume that does not fit the card.");
    if (p.tableSectorsUnreadable > 0)
        lines.push_back(std::to_string(p.tableSectorsUnreadable) +
                        " sector(s) of the allocation table could not be read in any copy: the files there were "
                        "taken as stored in consecutive clusters.");
    if (p.tableSectorsFromCopy > 0)
        lines.push_back(std::to_string(p.tableSectorsFromCopy) +
                        " sector(s) of the first allocation table could not be read; the second copy was used.");
    // The sector count decides whether the line appears; the folder list only supplies its names.
    if (p.folderSectorsUnreadable > 0) {
        std::vector<std::string> names;
        for (const std::string& f : p.foldersUnreadable) names.push_back(folderName(f));
        lines.push_back(std::to_string(p.folderSectorsUnreadable) + " folder sector(s) could not be read, in " +
                        listOf(names, 10) + ": the files listed there are missing.");
    }
    if (!p.cutShortFiles.empty())
        lines.push_back(std::to_string(p.cutShortFiles.size()) +
                        " file(s) were saved cut short: their cluster chains end before their length (" +
                        listOf(p.cutShortFiles, 10) + ").");
    if (!p.filesNotSaved.empty())
        lines.push_back(std::to_string(p.filesNotSaved.size()) + " file(s) could not be saved: " + listOf(p.filesNotSaved, 10) + ".");
    if (p.entriesAlreadySaved > 0)
        lines.push_back(std::to_string(p.entriesAlreadySaved) + " entries named a file already saved; not saved again.");
    // Depends on files refused, not on bytes written: a budget used up exactly, with no file
    // turned away, gives no line. Adding 524288, half of 1048576, rounds to the nearest MB:
    // 1572864 bytes are told as 2.
    if (p.filesOverOutputLimit > 0)
        lines.push_back("Stopped saving after writing " + std::to_string((p.outputWritten + 524288) / 1048576) +
                        " MB, twice the card's size" + (liftOutputLimit.empty() ? "" : "; " + liftOutputLimit + " lifts this") +
                        ": " + std::to_string(p.filesOverOutputLimit) + " file(s) were not saved.");
    return lines;
}

}  // namespace camrescue
