#pragma once
// The results of an earlier recovery that a new run replaces. They are not
// deleted when the person agrees, but set aside: renamed into a hidden folder
// inside My Recovered Device (the same file system, so nothing is copied).
// A run that completes drops them; a run that fails or is stopped puts them
// back, so a card that cannot be read never costs the results of the last one.
//
// Only a file an earlier run made is ever moved: one its result folder's
// check index names, still a regular file of the size and content the index
// recorded. The person's own files, a file edited since, links, folders and
// the very image being read stay where they are. Every step works relative
// to folders opened without following links.

#include "camrescue/verify/CheckIndex.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace camrescue {

// The hidden folder inside My Recovered Device the earlier results wait in
// while a run goes on ("-2", "-3", ... when one is there already).
inline constexpr const char* kEarlierResultsFolderName = ".camrescue-earlier";

// A file the run reads from (a drive's image file): never moved or deleted.
struct SourceIdentity {
    dev_t device = 0;
    ino_t inode = 0;
};
// The identity of drive `drive`'s image or device node (none when the drive
// has no source that can be looked at).
std::optional<SourceIdentity> SourceOfDrive(std::uint8_t drive);

class EarlierResults {
public:
    EarlierResults();
    // Whatever is still aside stays there (a crash leaves it, findable).
    ~EarlierResults();
    EarlierResults(const EarlierResults&) = delete;
    EarlierResults& operator=(const EarlierResults&) = delete;

    // Moves the earlier results below baseFolder aside: those of Vudev Azoz
    // and, when deepScanResults is set, of Deep Scan (with its kept position).
    void setAside(const std::string& baseFolder, bool fileSystemResults, bool deepScanResults,
                  const std::optional<SourceIdentity>& source);

    int setAsideCount() const { return setAside_; }
    // Files left in place: no check index names them with their present size
    // and content (the person's own, edited since, or the image being read).
    int keptCount() const { return kept_; }
    // Result folders left alone because they are symbolic links (full paths).
    const std::vector<std::string>& links() const { return links_; }
    // The first step that failed, with the reason ("" when none did).
    const std::string& error() const { return error_; }
    // Where they wait ("" when nothing was set aside).
    const std::string& asideFolder() const { return asidePath_; }

    // The run completed: the files set aside are deleted (only those), and
    // the hidden folder with them. Returns how many were deleted.
    int drop();

    struct PutBack {
        int restored = 0;    // back under their own names
        int stillAside = 0;  // the run saved another file under the name: left in asideFolder()
    };
    // The run did not complete: each file goes back under its name. Where the
    // run has saved a file of that name since, the earlier one stays aside
    // (or goes, when it holds the very same bytes). The restored files are
    // named in their folder's check index again.
    PutBack putBack();

private:
    struct Folder;
    void setAsideFolder(const char* name, bool deepScan, const std::optional<SourceIdentity>& source);
    bool makeAsideFolder();
    int asideFolderOf(Folder& f);
    void noteError(const std::string& path, int err);
    void closeAll();

    std::string recoveredPath_;
    int recoveredFd_ = -1;
    std::string asideName_;
    std::string asidePath_;
    int asideFd_ = -1;
    std::vector<std::unique_ptr<Folder>> folders_;
    int setAside_ = 0;
    int kept_ = 0;
    std::vector<std::string> links_;
    std::string error_;
};

// What the person is told about a setting aside ("" when there is nothing to say).
std::string EarlierResultsSetAsideText(const EarlierResults& earlier);
// ... and after a put back.
std::string EarlierResultsPutBackText(const EarlierResults& earlier, const EarlierResults::PutBack& back);

}  // namespace camrescue
