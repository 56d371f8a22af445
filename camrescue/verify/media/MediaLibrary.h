#pragma once
// libavformat and libavcodec as the checks and previews use them: their log
// kept off the terminal, and the errors they log while one check runs counted
// for that check (per thread, so checks on other threads do not mix in).

#include <cstdint>
#include <string>

namespace camrescue::verify::detail {

// Routes the libraries' log through the counter below; once per process.
void QuietMediaLibrary();

// Counts the errors the libraries log on this thread while it lives.
class MediaErrorCount {
public:
    MediaErrorCount();
    ~MediaErrorCount();
    MediaErrorCount(const MediaErrorCount&) = delete;
    MediaErrorCount& operator=(const MediaErrorCount&) = delete;

    int count() const;
    void reset();                       // counts anew from here
    std::string first() const;          // the first error's text
    std::int64_t firstOffset() const { return -1; }
};

}  // namespace camrescue::verify::detail
