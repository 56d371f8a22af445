/*
 * Routes libavutil's log into one counter per thread, which MediaErrorCount arms when built,
 * re-arms on reset and disarms when destroyed.
 */
#include "camrescue/verify/media/MediaLibrary.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

namespace camrescue::verify::detail {

namespace {

struct Counter {
    bool active = false;
    int count = 0;
    std::string first;
};

// The count belongs to the thread, not to the object, so a second MediaErrorCount on the same
// thread would restart the first one's count and end it early.
thread_local Counter counter;

void logCallback(void* avcl, int level, const char* fmt, va_list args) {
    // Lower levels are graver, so this lets errors and worse through and drops warnings.
    if (level > AV_LOG_ERROR || !counter.active) return;
    if (counter.count++ == 0) {
        char line[512];
        int prefix = 1;
        av_log_format_line2(avcl, level, fmt, args, line, sizeof line, &prefix);
        std::string text = line;
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        counter.first = text;
    }
}

}  // namespace

void QuietMediaLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_ERROR);
        av_log_set_callback(logCallback);
    });
}

MediaErrorCount::MediaErrorCount() {
    QuietMediaLibrary();
    // Clears what came before, so the count starts at zero.
    counter = Counter{};
    counter.active = true;
}

MediaErrorCount::~MediaErrorCount() { counter = Counter{}; }

int MediaErrorCount::count() const { return counter.count; }

void MediaErrorCount::reset() {
    counter = Counter{};
    counter.active = true;
}

std::string MediaErrorCount::first() const { return counter.first; }

}  // namespace camrescue::verify::detail
