#include "camrescue/wizard/Destination.h"

#include "camrescue/wizard/EarlierResults.h"

#include "camrescue/device/DriveMap.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace camrescue {

namespace {

std::string withoutTrailingSlash(std::string f) {
    while (f.size() > 1 && f.back() == '/') f.pop_back();
    return f;
}

std::string recoveredFolderOf(const std::string& baseFolder) {
    const std::string base = withoutTrailingSlash(baseFolder);
    return (base == "/" ? std::string() : base) + "/" + kRecoveredFolderName;
}

std::string cannotUse(const std::string& folder, int err) {
    return "The destination folder " + folder + " cannot be used: " + std::strerror(err) +
           ". Choose another destination folder.";
}

// Makes a folder and its missing parents; 0, or the errno of the step that
// failed (ENOTDIR when the path, or a part of it, is a file).
int makeFolders(const std::string& folder) {
    struct stat st;
    if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (errno != ENOENT) return errno;
    const auto slash = folder.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        if (const int e = makeFolders(folder.substr(0, slash))) return e;
    }
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) return errno;
    if (::stat(folder.c_str(), &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

// Writes a small file into the folder and removes it again: 0, or why the
// folder takes no files (EACCES, EROFS, ENOSPC, EDQUOT, ...).
int probeWrite(const std::string& folder) {
    const std::string path = folder + "/.camrescue-probe-" + std::to_string(::getpid());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    const char block[512] = {};
    int err = 0;
    const ssize_t n = ::write(fd, block, sizeof block);
    if (n < 0) err = errno;
    else if (n != static_cast<ssize_t>(sizeof block)) err = ENOSPC;
    if (::close(fd) != 0 && err == 0) err = errno;
    ::unlink(path.c_str());
    return err;
}

}  // namespace

std::string DestinationProblem(const std::string& baseFolder, std::uint8_t drive) {
    if (baseFolder.empty()) return "No destination folder is set. Choose a destination folder.";
    const std::string base = withoutTrailingSlash(baseFolder);
    // Writing the results onto the card being rescued would overwrite the
    // very data the run is after; nothing is made there either.
    std::string source;
    if (drive != 0 && PathLiesOnDrive(base, drive, &source)) {
        const std::string driveName = std::string(1, static_cast<char>('A' + drive - 1)) + ":";
        return "The destination folder " + base + " lies on the drive being rescued (" + driveName + " " + source +
               "). Choose a destination folder on another disk.";
    }
    if (const int e = makeFolders(base)) return cannotUse(base, e);
    const std::string recovered = recoveredFolderOf(base);
    if (const int e = makeFolders(recovered)) return cannotUse(recovered, e);
    if (const int e = probeWrite(recovered)) return cannotUse(recovered, e);
    return {};
}

std::string DestinationLock::acquire(const std::string& baseFolder) {
    release();
    const std::string folder = recoveredFolderOf(baseFolder);
    const std::string path = folder + "/" + kDestinationLockName;
    // The holder removes the file when it lets go, so a run that opened the
    // file just before that holds a lock on a file no longer there: it looks
    // again until the file it locked is the one under the name.
    for (int attempt = 0; attempt < 100; ++attempt) {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        // A lock file another user's run left behind can still be locked.
        if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return cannotUse(folder, errno);
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            ::close(fd);
            if (err == EWOULDBLOCK)
                return "Another recovery is writing into " + folder +
                       ". Wait until it has finished, or choose another destination folder.";
            return cannotUse(folder, err);
        }
        struct stat held, named;
        if (::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            // The holder's process number, for a person who finds the file.
            const std::string pid = std::to_string(::getpid()) + "\n";
            if (::ftruncate(fd, 0) == 0) {
                const ssize_t ignored = ::pwrite(fd, pid.data(), pid.size(), 0);
                (void)ignored;
            }
            fd_ = fd;
            path_ = path;
            return {};
        }
        ::close(fd);
    }
    return cannotUse(folder, EAGAIN);
}

void DestinationLock::release() {
    if (fd_ < 0) return;
    // Removed while still locked, so no other run takes the name in between.
    ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
    path_.clear();
}

bool IsDeepScanResultName(const std::string& name) {
    std::size_t i = 0;
    while (i < name.size() && std::isdigit(static_cast<unsigned char>(name[i]))) ++i;
    if (i < 5 || i >= name.size() || name[i] != '.') return false;
    std::string extension = name.substr(i + 1);
    if (extension.rfind("partial.", 0) == 0) extension = extension.substr(8);
    if (extension.empty()) return false;
    for (const char c : extension)
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    return true;
}

PreviousResultsRemoval RemovePreviousResults(const std::string& baseFolder, bool fileSystemResults,
                                             bool deepScanResults) {
    EarlierResults earlier;
    earlier.setAside(baseFolder, fileSystemResults, deepScanResults, std::nullopt);
    PreviousResultsRemoval r;
    r.removed = earlier.drop();
    r.links = earlier.links();
    r.error = earlier.error();
    return r;
}

std::vector<std::string> LinkedResultFolders(const std::string& baseFolder) {
    std::vector<std::string> links;
    const std::string recovered = recoveredFolderOf(baseFolder.empty() ? std::string(".") : baseFolder);
    struct stat st;
    if (::lstat(recovered.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        links.push_back(recovered);
        return links;
    }
    for (const char* name : {kTurboFolderName, kDeepFolderName}) {
        const std::string path = recovered + "/" + name;
        if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) links.push_back(path);
    }
    return links;
}

std::string LinkedFoldersText(const std::vector<std::string>& links) {
    std::string text;
    for (const std::string& link : links) {
        if (!text.empty()) text += "\r\n";
        text += link + " is a symbolic link. Nothing is deleted through it; the files it leads to are kept.";
    }
    return text;
}

}  // namespace camrescue
