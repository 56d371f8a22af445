#pragma once
// What a run asked of its card: the bytes read and the read commands sent,
// counted where every drive read passes (the drive's handle), and, where the
// drive map names a reader model, the time those commands would take on that
// reader (a rate for long reads and a latency for each command). The time is
// modelled, not waited for, so a run on an image in the page cache tells how
// it would fare on a card in a USB reader.

#include <cstdint>

namespace camrescue {

// A card reader as a rate and a cost per read command.
struct ReaderSpeed {
    double bytesPerSecond = 0;     // 0: no model
    double secondsPerRead = 0;
    bool active() const { return bytesPerSecond > 0; }
    // The time one read command of `bytes` takes on this reader.
    double seconds(std::uint64_t bytes) const {
        return active() ? secondsPerRead + static_cast<double>(bytes) / bytesPerSecond : 0.0;
    }
};

// A USB 2 reader (20 MB/s, 1 ms a command) and a USB 3 one (90 MB/s, 0.3 ms).
inline constexpr ReaderSpeed kUsb2Reader{20e6, 0.001};
inline constexpr ReaderSpeed kUsb3Reader{90e6, 0.0003};

struct ReadCounts {
    std::uint64_t bytes = 0;        // bytes the card returned
    std::uint64_t reads = 0;        // read commands sent (failed ones too)
    double modeledSeconds = 0;      // on the drive's reader model; 0 without one
};

// The counts since the process started (or since the last reset), over
// every drive; safe from any thread.
ReadCounts DriveReadCounts();
void CountDriveRead(std::uint64_t bytesAsked, std::uint64_t bytesRead, const ReaderSpeed& model);
void ResetDriveReadCounts();

}  // namespace camrescue
