#pragma once
// A backup's hold on its image: an exclusive lock (flock) on the lock file
// beside it ("card.img.lock"), so that a second backup into the same image
// is refused instead of mixing its reads into the first one's. Released (and
// the lock file removed) when the object goes; the kernel releases it when
// the process ends in any other way.

#include <string>

namespace camrescue {

class ImageLock {
public:
    ImageLock() = default;
    ~ImageLock() { release(); }
    ImageLock(const ImageLock&) = delete;
    ImageLock& operator=(const ImageLock&) = delete;

    enum class Outcome { Held, Busy, Failed };
    // Takes the lock of the image; Busy when another backup holds it, Failed
    // (and the errno value in `error`) when the lock file cannot be made.
    Outcome take(const std::string& imagePath, int& error);
    void release();

private:
    int fd_ = -1;
    std::string path_;
};

}  // namespace camrescue
