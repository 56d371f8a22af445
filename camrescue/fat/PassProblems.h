#pragma once
// What the file system pass could not read, or read but could not trust:
// counted while the pass runs, so that a card it could only partly read is
// never taken for a card with few files. The front ends name each in their
// summary and report.

#include <cstdint>
#include <string>
#include <vector>

namespace camrescue {

struct PassProblems {
    // The boot sector (sector 0): unreadable, or read but describing a volume
    // that cannot be on this card (why says what does not fit).
    bool bootSectorUnreadable = false;
    bool bootSectorInvalid = false;
    std::string bootSectorWhy;
    // The volume's layout came from its backup boot sector (FAT32: sector 6;
    // exFAT: the backup boot region).
    bool backupBootSectorUsed = false;
    std::int64_t backupBootSector = 0;
    // No boot sector fits the card: the pass went on with guesses, and the
    // Deep Scan cannot trust where the data area starts.
    bool noCredibleBootSector = false;
    // Sectors of the first allocation table that could not be read: those
    // read from another copy, and those no copy gave (read as free).
    std::int64_t tableSectorsFromCopy = 0;
    std::int64_t tableSectorsUnreadable = 0;
    // Folder sectors that could not be read, and the folders they belong to
    // ("" is the root folder).
    std::int64_t folderSectorsUnreadable = 0;
    std::vector<std::string> foldersUnreadable;
    // Files whose cluster chain ends before their length: saved cut short.
    std::vector<std::string> cutShortFiles;
    // Files that could not be saved, each with why in plain words.
    std::vector<std::string> filesNotSaved;
    // Entries naming a file (first cluster and size) saved already under
    // another entry: not saved again.
    std::int64_t entriesAlreadySaved = 0;
    // What the pass may write (0: no limit), what it wrote, and the files it
    // did not save once the limit was reached.
    std::int64_t outputLimitBytes = 0;
    std::int64_t outputWritten = 0;
    std::int64_t filesOverOutputLimit = 0;

    // Some sector of the volume's structures could not be read.
    bool unreadable() const {
        return bootSectorUnreadable || tableSectorsUnreadable > 0 || tableSectorsFromCopy > 0 ||
               folderSectorsUnreadable > 0;
    }
    bool any() const {
        return unreadable() || bootSectorInvalid || backupBootSectorUsed || noCredibleBootSector ||
               !cutShortFiles.empty() || !filesNotSaved.empty() || entriesAlreadySaved > 0 || filesOverOutputLimit > 0;
    }
    // A folder with an unreadable sector, counted once per folder.
    void folderUnreadable(const std::string& folder, std::int64_t sectors);
};

// One plain sentence per problem, for a summary or a message box;
// liftOutputLimit says how the person lifts the output limit ("--no-output-limit").
std::vector<std::string> PassProblemLines(const PassProblems& problems, const std::string& liftOutputLimit = "");

}  // namespace camrescue
