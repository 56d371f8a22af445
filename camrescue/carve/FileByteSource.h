#pragma once
// A file on disk as the structure readers see it: reads past its end give
// nothing. `room` makes the source claim more than the file holds, so that a
// reader can say how long a file cut short should have been.

#include "camrescue/carve/StructureReader.h"

#include <cerrno>
#include <sys/types.h>
#include <unistd.h>

namespace camrescue::carve {

class FileByteSource final : public ByteSource {
public:
    FileByteSource(int fd, std::uint64_t fileSize, std::uint64_t room = 0) : fd_(fd), fileSize_(fileSize), room_(room) {}
    std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
        if (offset >= fileSize_) return 0;
        std::size_t done = 0;
        while (done < out.size()) {
            const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        return done;
    }
    std::uint64_t size() const override { return fileSize_ + room_; }

private:
    int fd_;
    std::uint64_t fileSize_;
    std::uint64_t room_;
};

}  // namespace camrescue::carve
