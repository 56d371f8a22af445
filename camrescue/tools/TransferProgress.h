#pragma once
// The progress of a copy as a person reads it: bytes done of the total, the
// speed and the time left ("12.5 MB of 61.0 MB, 8.2 MB/s, 6 s left"), for
// the tools page and the command line's progress line.

#include "camrescue/platform/ProgressRate.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace camrescue {

// "812 KB", "12.5 MB", "1.9 GB".
std::string ByteCountText(double bytes);

// done of total after elapsed seconds, in the given format line (%1 done,
// %2 total, %3 speed, %4 time left; the English line when empty). Until a
// moment has passed, the line up to its speed (WithoutSpeed).
// A progress line's format up to its speed ("%1 of %2, %3/s, %4 left" ->
// "%1 of %2"): while no speed is known yet.
std::string WithoutSpeed(const std::string& format);
std::string TransferProgressText(std::uint64_t done, std::uint64_t total, double elapsedSeconds,
                                 const std::string& format = {});

// Measures a run from its first progress report on.
class TransferClock {
public:
    void restart() { started_ = false; }
    // The text for this report (the clock starts at the first one).
    std::string text(std::uint64_t done, std::uint64_t total, const std::string& format = {});

private:
    bool started_ = false;
    std::uint64_t startDone_ = 0;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace camrescue
