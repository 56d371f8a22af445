/*
 * Moves the files of an earlier recovery into a hidden folder on the same file system, then either
 * deletes them or renames them back. setAside() comes first and builds one Folder per result
 * folder, holding open descriptors, the parsed check index and the names moved. drop() and
 * putBack() work from those records alone, so files they did not record are not deleted or moved
 * back. Before a file is moved, its size and content digest must match the index. Failures do not
 * throw: the first is kept in error_, and the two text functions turn the outcome into messages.
 */
#include "camrescue/wizard/EarlierResults.h"

#include "camrescue/device/DriveMap.h"
#include "camrescue/verify/FileCheck.h"
#include "camrescue/deepscan/DeepScanPosition.h"
#include "camrescue/wizard/Destination.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace camrescue {

namespace {

// The size test keeps the root folder: "/media/card//" becomes "/media/card", but "/" stays "/".
std::string withoutTrailingSlash(std::string f) {
    while (f.size() > 1 && f.back() == '/') f.pop_back();
    return f;
}

// A name an index may give that stays inside its folder.
bool plainName(const std::string& name) {
    // Index text is input from disk, so a name with a slash or ".." must not reach the calls that
    // move files. The index and the position file are refused too, because setAsideFolder() moves
    // them separately, after the files they describe.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name != verify::kCheckIndexName && name != kDeepScanPositionName;
}

// Moves a name from one folder to another, never replacing what the target
// has under it (EEXIST then).
int moveNoReplace(int fromFd, const std::string& name, int toFd) {
    // The kernel checks for the target and renames in one step, so no file can appear under the
    // name between a check and the move.
    if (::syscall(SYS_renameat2, fromFd, name.c_str(), toFd, name.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // Only these two errors mean that the flag or the call is not supported. Any other, EEXIST
    // included, is the real answer and goes to the caller. In the fallback the link is made before
    // the old name goes, so an interruption leaves the file with two names rather than none.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the no-replace form: a hard link never replaces.
    if (::linkat(fromFd, name.c_str(), toFd, name.c_str(), 0) != 0) return errno;
    ::unlinkat(fromFd, name.c_str(), 0);
    return 0;
}

// The whole text of a small file of the folder, not through a link.
std::optional<std::string> readSmallFile(int folderFd, const char* name) {
    // O_NONBLOCK keeps the open from hanging when the name belongs to a FIFO.
    const int fd = ::openat(folderFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // An error other than EINTR ends the loop as the end of the file does; the caller gets the
        // text read so far.
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

bool isRegularFile(int folderFd, const std::string& name) {
    struct stat st;
    return ::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

// Whether the file `name` is still what the index recorded: a regular file
// (not a link), of the recorded size and content, and not the source.
bool stillAsRecorded(int folderFd, const std::string& name, const verify::FileCheck& check,
                     const std::optional<SourceIdentity>& source) {
    // A record without a digest or with a negative size proves nothing about the file, so it
    // counts as changed and stays where it is.
    if (check.digest.empty() || check.size < 0) return false;
    const int fd = ::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    // The cheap tests come first; the content is read only for a regular file of the right size
    // that is not the source. Device and inode together identify the source, whatever name it is
    // reached by.
    bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == check.size &&
                !(source && st.st_dev == source->device && st.st_ino == source->inode);
    if (same) same = verify::ContentDigest(fd) == check.digest;
    ::close(fd);
    // The name still leads to the file read (not swapped meanwhile).
    struct stat named;
    // `same` is tested first, so st is used only after fstat has filled it.
    return same && ::fstatat(folderFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           named.st_dev == st.st_dev && named.st_ino == st.st_ino;
}

// The names of the regular files directly inside the folder.
std::vector<std::string> regularFiles(int folderFd) {
    std::vector<std::string> names;
    // fdopendir takes over the descriptor it is given and closedir closes it, so "." is opened
    // afresh and folderFd stays usable. The names are collected in full before the caller moves
    // files, so the moves cannot disturb the listing.
    const int listFd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!dir) {
        // When fdopendir fails, the descriptor still belongs to this function.
        if (listFd >= 0) ::close(listFd);
        return names;
    }
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != ".." && isRegularFile(folderFd, name)) names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

// Resetting to -1 makes a second call harmless and lets the other methods read "fd < 0" as not
// open.
void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

// One result folder from setAside() to drop() or putBack(). asideFd doubles as the state: below 0,
// nothing of this folder waits aside and both methods skip it.
struct EarlierResults::Folder {
    std::string name;                  // "Vudev Azoz", "Deep Scan"
    std::string path;                  // its full path
    int fd = -1;                       // the result folder, opened without following a link
    int asideFd = -1;                  // its counterpart in the aside folder (made at the first file)
    std::vector<std::string> moved;    // the files set aside
    verify::CheckIndex index;          // what the earlier run's index recorded
    bool indexMoved = false;
    bool positionMoved = false;

    ~Folder() {
        closeFd(fd);
        closeFd(asideFd);
    }
};

// stat follows links, so a source path that is a link yields the identity of the file behind it,
// which is what stillAsRecorded() compares.
std::optional<SourceIdentity> SourceOfDrive(std::uint8_t drive) {
    const std::optional<DriveEntry> entry = DriveMap::instance().entry(drive);
    struct stat st;
    if (!entry || entry->sourcePath.empty() || ::stat(entry->sourcePath.c_str(), &st) != 0) return std::nullopt;
    return SourceIdentity{st.st_dev, st.st_ino};
}

// Constructor and destructor are defined here because the unique_ptr members need the complete
// Folder type, which the header only declares.
EarlierResults::EarlierResults() = default;

EarlierResults::~EarlierResults() { closeAll(); }

void EarlierResults::closeAll() {
    folders_.clear();
    closeFd(asideFd_);
    closeFd(recoveredFd_);
}

// Later failures do not overwrite the first one.
void EarlierResults::noteError(const std::string& path, int err) {
    if (error_.empty()) error_ = path + ": " + std::strerror(err);
}

void EarlierResults::setAside(const std::string& baseFolder, bool fileSystemResults, bool deepScanResults,
                              const std::optional<SourceIdentity>& source) {
    const std::string base = baseFolder.empty() ? std::string(".") : withoutTrailingSlash(baseFolder);
    // "/media/card/" gives "/media/card/My Recovered Device"; "/" is emptied first, so that the
    // path does not begin with two slashes.
    recoveredPath_ = (base == "/" ? std::string() : base) + "/" + kRecoveredFolderName;
    // The base folder is the person's own choice and may be a link; below it
    // nothing is followed.
    const int baseFd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (baseFd < 0) {
        // A base folder that does not exist holds no earlier results, which is no error.
        if (errno != ENOENT) noteError(base, errno);
        return;
    }
    recoveredFd_ = ::openat(baseFd, kRecoveredFolderName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Saved at once, since the fstatat below may change errno. The error alone does not tell a
    // link from a plain file in the folder's place, hence the look at the name itself.
    const int err = errno;
    struct stat st;
    if (recoveredFd_ < 0 && ::fstatat(baseFd, kRecoveredFolderName, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode))
        links_.push_back(recoveredPath_);
    else if (recoveredFd_ < 0 && err != ENOENT && err != ENOTDIR)
        noteError(recoveredPath_, err);
    ::close(baseFd);
    if (recoveredFd_ < 0) return;
    if (fileSystemResults) setAsideFolder(kTurboFolderName, false, source);
    if (deepScanResults) setAsideFolder(kDeepFolderName, true, source);
}

bool EarlierResults::makeAsideFolder() {
    if (asideFd_ >= 0) return true;
    // A folder already there may hold files from another run, so it is never reused: the names
    // tried are the plain one, then "-2" up to "-100".
    for (int n = 1; n <= 100; ++n) {
        const std::string name = std::string(kEarlierResultsFolderName) + (n == 1 ? "" : "-" + std::to_string(n));
        if (::mkdirat(recoveredFd_, name.c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;
            noteError(recoveredPath_ + "/" + name, errno);
            return false;
        }
        asideFd_ = ::openat(recoveredFd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (asideFd_ < 0) {
            noteError(recoveredPath_ + "/" + name, errno);
            return false;
        }
        asideName_ = name;
        asidePath_ = recoveredPath_ + "/" + name;
        return true;
    }
    noteError(recoveredPath_ + "/" + kEarlierResultsFolderName, EEXIST);
    return false;
}

// Creates both levels at the first file that needs them, so a run with nothing to set aside leaves
// no hidden folder. The subfolder per result folder keeps equal names apart. Returns -1 on
// failure, with the error noted.
int EarlierResults::asideFolderOf(Folder& f) {
    if (f.asideFd >= 0 || !makeAsideFolder()) return f.asideFd;
    if (::mkdirat(asideFd_, f.name.c_str(), 0700) == 0)
        f.asideFd = ::openat(asideFd_, f.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (f.asideFd < 0) noteError(asidePath_ + "/" + f.name, errno);
    return f.asideFd;
}

void EarlierResults::setAsideFolder(const char* name, bool deepScan, const std::optional<SourceIdentity>& source) {
    auto f = std::make_unique<Folder>();
    f->name = name;
    f->path = recoveredPath_ + "/" + name;
    f->fd = ::openat(recoveredFd_, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (f->fd < 0) {
        const int err = errno;
        struct stat st;
        if (::fstatat(recoveredFd_, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            links_.push_back(f->path);
        else if (err != ENOENT && err != ENOTDIR)
            noteError(f->path, err);
        return;
    }
    // Without a readable index the map stays empty, and every file below counts as kept.
    if (const std::optional<std::string> text = readSmallFile(f->fd, verify::kCheckIndexName))
        f->index = verify::ParseCheckIndex(*text);
    for (const std::string& file : regularFiles(f->fd)) {
        if (file == verify::kCheckIndexName || file == kDeepScanPositionName) continue;
        const auto entry = f->index.find(file);
        // The digest, which reads the whole file, is computed last, only for names the index
        // lists.
        if (!plainName(file) || entry == f->index.end() || !stillAsRecorded(f->fd, file, entry->second, source)) {
            ++kept_;
            continue;
        }
        const int asideFd = asideFolderOf(*f);
        if (asideFd < 0) {
            ++kept_;
            continue;
        }
        if (const int err = moveNoReplace(f->fd, file, asideFd)) {
            noteError(f->path + "/" + file, err);
            ++kept_;
            continue;
        }
        f->moved.push_back(file);
        ++setAside_;
    }
    // The index describes the files set aside; the Deep Scan's kept position
    // would offer to continue a scan whose files are gone.
    if (!f->moved.empty()) {
        // These go after the files, and only if at least one file moved; otherwise both still
        // describe what lies in the folder. f->asideFd is open here, because a moved file needed
        // it.
        f->indexMoved = isRegularFile(f->fd, verify::kCheckIndexName) &&
                        moveNoReplace(f->fd, verify::kCheckIndexName, f->asideFd) == 0;
        f->positionMoved = deepScan && isRegularFile(f->fd, kDeepScanPositionName) &&
                           moveNoReplace(f->fd, kDeepScanPositionName, f->asideFd) == 0;
    }
    // Stored even when nothing moved.
    folders_.push_back(std::move(f));
}

int EarlierResults::drop() {
    int dropped = 0;
    for (auto& f : folders_) {
        if (f->asideFd < 0) continue;
        std::vector<std::string> names = f->moved;
        if (f->indexMoved) names.push_back(verify::kCheckIndexName);
        if (f->positionMoved) names.push_back(kDeepScanPositionName);
        for (const std::string& name : names) {
            // A name that has vanished from the hidden folder is neither an error nor counted.
            if (!isRegularFile(f->asideFd, name)) continue;
            if (::unlinkat(f->asideFd, name.c_str(), 0) != 0) {
                noteError(asidePath_ + "/" + f->name + "/" + name, errno);
                continue;
            }
            // The count covers recovered files, not the index or position file.
            if (name != verify::kCheckIndexName && name != kDeepScanPositionName) ++dropped;
        }
        f->moved.clear();
        f->indexMoved = f->positionMoved = false;
        // Closing it also marks the folder as settled, so a later drop() or putBack() passes over
        // it.
        closeFd(f->asideFd);
        // Each folder is removed only when nothing is left in it.
        ::unlinkat(asideFd_, f->name.c_str(), AT_REMOVEDIR);
        ::unlinkat(recoveredFd_, f->name.c_str(), AT_REMOVEDIR);
    }
    if (asideFd_ >= 0) {
        closeFd(asideFd_);
        ::unlinkat(recoveredFd_, asideName_.c_str(), AT_REMOVEDIR);
    }
    return dropped;
}

// Three files aside, of which one finds its name free, one meets identical bytes and one meets a
// different file, give restored 2 and stillAside 1.
EarlierResults::PutBack EarlierResults::putBack() {
    PutBack back;
    for (auto& f : folders_) {
        if (f->asideFd < 0) continue;
        std::vector<verify::CheckedFile> restored;
        std::vector<std::string> stillAside;
        for (const std::string& name : f->moved) {
            const int err = moveNoReplace(f->asideFd, name, f->fd);
            // Each name in `moved` was found in the index before its move, so this lookup adds no
            // empty record.
            const verify::FileCheck& check = f->index[name];
            if (err == EEXIST && stillAsRecorded(f->fd, name, check, std::nullopt)) {
                // The run saved the very same bytes under the name: nothing is lost.
                ::unlinkat(f->asideFd, name.c_str(), 0);
            } else if (err != 0) {
                // A name taken by the new run is an expected outcome, reported through stillAside
                // rather than as an error.
                if (err != EEXIST) noteError(f->path + "/" + name, err);
                stillAside.push_back(name);
                continue;
            } else {
                restored.push_back({f->path + "/" + name, check});
            }
            ++back.restored;
        }
        back.stillAside += static_cast<int>(stillAside.size());
        f->moved = stillAside;
        // The files back in place are named in the folder's index again,
        // written only into the very folder they were set aside from.
        struct stat held, named;
        // WriteCheckIndexes gets full paths, not descriptors, so the path must still lead to the
        // folder held open.
        if (!restored.empty() && ::fstat(f->fd, &held) == 0 && ::lstat(f->path.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            const std::string problem = verify::WriteCheckIndexes(restored);
            if (!problem.empty() && error_.empty()) error_ = problem;
        }
        // While files still wait aside, their index stays beside them.
        if (f->indexMoved && stillAside.empty() && ::unlinkat(f->asideFd, verify::kCheckIndexName, 0) == 0)
            f->indexMoved = false;
        // If the new run has left its own position file, that one wins and the earlier one remains
        // aside.
        if (f->positionMoved && moveNoReplace(f->asideFd, kDeepScanPositionName, f->fd) == 0) f->positionMoved = false;
        if (f->moved.empty() && !f->indexMoved && !f->positionMoved) {
            closeFd(f->asideFd);
            ::unlinkat(asideFd_, f->name.c_str(), AT_REMOVEDIR);
        }
    }
    if (back.stillAside == 0 && asideFd_ >= 0) {
        closeFd(asideFd_);
        // The path is cleared only if the removal worked, so asideFolder() goes on naming a folder
        // that still exists.
        if (::unlinkat(recoveredFd_, asideName_.c_str(), AT_REMOVEDIR) == 0) asidePath_.clear();
    }
    return back;
}

std::string EarlierResultsSetAsideText(const EarlierResults& earlier) {
    std::string text = LinkedFoldersText(earlier.links());
    // Puts the line break between entries only, so the text neither starts nor ends with one.
    const auto add = [&](const std::string& line) { text += (text.empty() ? "" : "\r\n") + line; };
    if (earlier.keptCount() > 0)
        add(std::to_string(earlier.keptCount()) +
            " file(s) in the result folders are kept: no earlier recovery's check index names them with their present "
            "size and content (your own files, files edited since, the image being read).");
    if (!earlier.error().empty()) add("Not every file of the earlier recovery could be set aside. " + earlier.error());
    return text;
}

std::string EarlierResultsPutBackText(const EarlierResults& earlier, const EarlierResults::PutBack& back) {
    if (back.restored == 0 && back.stillAside == 0) return {};
    std::string text = "This run did not complete or could not read the whole card, so the earlier recovery's files it was "
                       "to replace are kept: " +
                       std::to_string(back.restored) + " file(s) are back in their folders.";
    if (back.stillAside > 0)
        text += "\r\n" + std::to_string(back.stillAside) + " file(s) stay in " + earlier.asideFolder() +
                ": this run saved other files under their names.";
    if (!earlier.error().empty()) text += "\r\n" + earlier.error();
    return text;
}

}  // namespace camrescue
