#pragma once
// The destination of a recovery run: the checks made before anything is read
// from the card, the lock that keeps two runs out of one folder, and the
// removal of an earlier run's results that deletes nothing else.
//
// Below the base folder the results go to
//   My Recovered Device/Vudev Azoz/  files the file system pass saved
//   My Recovered Device/Deep Scan/   files the Deep Scan cut out (00001.JPG, ...)
// and the lock is My Recovered Device/.camrescue.lock.

#include <cstdint>
#include <string>
#include <vector>

namespace camrescue {

inline constexpr const char* kRecoveredFolderName = "My Recovered Device";
inline constexpr const char* kTurboFolderName = "Vudev Azoz";
inline constexpr const char* kDeepFolderName = "Deep Scan";
inline constexpr const char* kDestinationLockName = ".camrescue.lock";

// Why the results cannot be written below baseFolder ("" when they can). The
// base folder and My Recovered Device are made when missing; both must be
// folders a file can be written into (a probe file is written and removed),
// and the base folder must not lie on drive `drive` (0: not checked), the
// card being rescued. The text names the folder and the system's reason
// ("Permission denied", "Not a directory", "Read-only file system", ...).
std::string DestinationProblem(const std::string& baseFolder, std::uint8_t drive);

// The run's hold on My Recovered Device: an exclusive lock (flock) on its
// lock file, released when the object goes (or the process ends). The file is
// removed on release, so a finished run leaves nothing behind.
class DestinationLock {
public:
    DestinationLock() = default;
    ~DestinationLock() { release(); }
    DestinationLock(const DestinationLock&) = delete;
    DestinationLock& operator=(const DestinationLock&) = delete;

    // Takes the lock below baseFolder; "" when held, else why not ("Another
    // recovery is writing into <folder>" while another run holds it).
    std::string acquire(const std::string& baseFolder);
    void release();
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
    std::string path_;
};

// The names the Deep Scan gives its files: five or more digits, a dot and an
// extension ("00001.JPG"), also with ".partial" before the extension.
bool IsDeepScanResultName(const std::string& name);

struct PreviousResultsRemoval {
    int removed = 0;                 // files deleted
    std::vector<std::string> links;  // result folders left alone: symbolic links
    std::string error;               // the first file or folder that could not be removed, with the reason
};

// Deletes the files an earlier run made below baseFolder at once and nothing
// else: those its check index in Vudev Azoz or Deep Scan names with their
// present size and content (see EarlierResults, which a run uses to delete
// them only once it has completed). Subfolders, symbolic links and every
// other file stay. A symbolic link in place of My Recovered Device, Vudev
// Azoz or Deep Scan is never followed: nothing below it is touched.
PreviousResultsRemoval RemovePreviousResults(const std::string& baseFolder, bool fileSystemResults = true,
                                             bool deepScanResults = true);

// The result folders below baseFolder that are symbolic links (full paths).
std::vector<std::string> LinkedResultFolders(const std::string& baseFolder);

// What the person is told about folders left alone because they are links
// ("" for none).
std::string LinkedFoldersText(const std::vector<std::string>& links);

}  // namespace camrescue
