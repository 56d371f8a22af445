#pragma once
// The exit codes of every camrescue-cli command, and the word the run report
// gives each.

namespace camrescue::cli::exitcode {

constexpr int kDone = 0;
constexpr int kFailed = 1;      // a read, write or other error after the run began
constexpr int kNotDone = 2;     // refused, cancelled or not confirmed: nothing read or written
constexpr int kStopped = 3;     // Ctrl-C (or a backup's first pass only)
constexpr int kUnreadable = 4;  // done, but some sectors could not be read

inline const char* ResultName(int code) {
    switch (code) {
        case kDone: return "completed";
        case kNotDone: return "refused";
        case kStopped: return "stopped";
        case kUnreadable: return "completed_with_unreadable_sectors";
        default: return "failed";
    }
}

}  // namespace camrescue::cli::exitcode
