#include "camrescue/tools/ImageLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace camrescue {

namespace {

std::string LockPathFor(const std::string& imagePath) { return imagePath + ".lock"; }

}  // namespace

ImageLock::Outcome ImageLock::take(const std::string& imagePath, int& error) {
    release();
    const std::string path = LockPathFor(imagePath);
    // The holder removes the file as it lets go: a lock taken on a file that
    // was removed meanwhile is no lock, so the name is opened again.
    for (int attempt = 0; attempt < 100; ++attempt) {
        int fd;
        do fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            error = errno;
            return Outcome::Failed;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            error = errno;
            ::close(fd);
            return error == EWOULDBLOCK ? Outcome::Busy : Outcome::Failed;
        }
        struct stat held {}, named {};
        if (::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            fd_ = fd;
            path_ = path;
            return Outcome::Held;
        }
        ::close(fd);
    }
    error = EAGAIN;
    return Outcome::Failed;
}

void ImageLock::release() {
    if (fd_ < 0) return;
    ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
    path_.clear();
}

}  // namespace camrescue
