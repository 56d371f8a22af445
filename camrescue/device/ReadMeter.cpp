#include "camrescue/device/ReadMeter.h"

#include <atomic>

namespace camrescue {

namespace {

std::atomic<std::uint64_t> g_bytes{0};
std::atomic<std::uint64_t> g_reads{0};
// Modelled time in nanoseconds, so that it adds up atomically.
std::atomic<std::uint64_t> g_modeledNanos{0};

}  // namespace

ReadCounts DriveReadCounts() {
    ReadCounts c;
    c.bytes = g_bytes.load(std::memory_order_relaxed);
    c.reads = g_reads.load(std::memory_order_relaxed);
    c.modeledSeconds = static_cast<double>(g_modeledNanos.load(std::memory_order_relaxed)) / 1e9;
    return c;
}

void CountDriveRead(std::uint64_t bytesAsked, std::uint64_t bytesRead, const ReaderSpeed& model) {
    g_bytes.fetch_add(bytesRead, std::memory_order_relaxed);
    g_reads.fetch_add(1, std::memory_order_relaxed);
    // A failing read costs the reader what it was asked to move.
    if (model.active())
        g_modeledNanos.fetch_add(static_cast<std::uint64_t>(model.seconds(bytesAsked) * 1e9), std::memory_order_relaxed);
}

void ResetDriveReadCounts() {
    g_bytes = 0;
    g_reads = 0;
    g_modeledNanos = 0;
}

}  // namespace camrescue
