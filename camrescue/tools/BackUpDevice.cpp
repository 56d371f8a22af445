// Device image backup: the drive's first capacity bytes, sector by sector,
// into one new image file (raw bytes, no header).

#include "camrescue/tools/DeviceTools.h"
#include "camrescue/tools/DeviceToolsInternal.h"

#include "camrescue/device/SectorAccess.h"
#include "camrescue/fat/OutputFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <span>
#include <vector>

namespace camrescue {

using namespace tools_detail;

namespace {

// Anything already at the path counts, a dangling link or a device node too:
// a backup never writes over an existing name.
bool nameTaken(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::uint64_t fileLength(const std::string& path) {
    std::error_code ec;
    const auto n = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<std::uint64_t>(n);
}

}  // namespace

DeviceToolOutcome BackUpDevice(std::uint8_t bDrive, DeviceToolsView& view) {
    PageRelease release(view);
    DeviceToolOutcome outcome;

    // Choosing: nothing is opened until the file is known and has room.
    RunFacts facts;
    if (!ReadRunFacts(bDrive, Text("LANG233"), facts)) return outcome;
    const BootFacts boot = facts.boot;
    const double capacity = facts.capacity;
    std::int32_t chunkSize = facts.chunkSize;
    const std::uint64_t bps = static_cast<std::uint64_t>(boot.bytesPerSector);
    std::uint64_t sectorsPerChunk = static_cast<std::uint64_t>(chunkSize) / bps;
    chunkSize = static_cast<std::int32_t>(sectorsPerChunk * bps);
    const std::int64_t interval = PacingInterval(capacity, chunkSize);

    std::string path;
    for (;;) {
        path = AskForImageFile(Text("LANG242"), 0x8006, true);
        if (path.empty()) {
            outcome.result = DeviceToolResult::Cancelled;
            return outcome;
        }
        if (!nameTaken(path)) break;
        Show(Text("LANG244"), kInformation);
    }
    outcome.imagePath = path;

    // A device image never goes onto a drive without room for all of it.
    if (view.FreeBytes(path) < capacity) {
        Show(Text("LANG245"), kInformation);
        return outcome;
    }

    const std::uint64_t totalSectors = static_cast<std::uint64_t>(capacity) / bps;
    outcome.bytesTotal = totalSectors * bps;
    std::uint64_t sectorsDone = 0;
    bool imageOpen = false;
    bool imageCreated = false;
    std::string errorText;
    try {
        if (!OpenOutputFile(path)) {
            Show(Text("LANG246"), kWarning);
            outcome.result = DeviceToolResult::Failed;
            return outcome;
        }
        imageOpen = true;
        imageCreated = true;

        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(chunkSize), 0);
        ui().pumpEvents();
        if (totalSectors < sectorsPerChunk) {
            sectorsPerChunk = totalSectors;
            buffer.resize(static_cast<std::size_t>(sectorsPerChunk * bps));
        }

        std::int64_t chunkCounter = 0;
        while (sectorsDone < totalSectors) {
            const std::uint64_t n = std::min(sectorsPerChunk, totalSectors - sectorsDone);
            const std::size_t bytes = static_cast<std::size_t>(n * bps);
            if (!ReadBytesAt(bDrive, sectorsDone * bps, std::span<std::uint8_t>(buffer.data(), bytes))) {
                errorText = Text("LANG248");
                break;
            }
            const std::int32_t written = WriteOutputData(buffer, 0, static_cast<std::int32_t>(bytes));
            if (written == -1 || written == 0) {
                errorText = Text("LANG249");
                break;
            }
            sectorsDone += n;
            ++chunkCounter;
            view.ShowProgress(sectorsDone * bps, outcome.bytesTotal);
            if (PacingDue(interval, chunkCounter)) ui().pumpEvents();
            if (sectorsDone < totalSectors && view.StopRequested()) {
                errorText = kStoppedText;
                outcome.result = DeviceToolResult::Stopped;
                break;
            }
        }

        // Close before reporting: the writer keeps up to a block of bytes
        // until then, and only a complete file on disk is a finished backup.
        imageOpen = false;
        const bool closed = CloseOutputFile();
        const std::uint64_t onDisk = fileLength(path);
        if (!closed || onDisk < sectorsDone * bps) {
            if (errorText.empty() || outcome.result == DeviceToolResult::Stopped) {
                errorText = Text("LANG249");
                outcome.result = DeviceToolResult::Failed;
            }
            sectorsDone = std::min(sectorsDone, onDisk / bps);
        }
        outcome.bytesDone = sectorsDone * bps;

        if (errorText.empty()) {
            outcome.result = DeviceToolResult::Completed;
            Show(Text("LANG250"), kInformation);
        } else {
            if (outcome.result != DeviceToolResult::Stopped) outcome.result = DeviceToolResult::Failed;
            const double ratio = totalSectors ? static_cast<double>(sectorsDone) / static_cast<double>(totalSectors) : 0;
            Show(errorText + "\r\n" + Text("LANG251") + " " + std::to_string(sectorsDone) + " " + Text("LANG252") + " " +
                     std::to_string(totalSectors) + " " + Text("LANG253") + " (" + FormatPercent(ratio) + ")\r\n" +
                     PartialImageNote(path),
                 kWarning);
        }
    } catch (const std::exception& e) {
        // A raised error's text is its description.
        if (imageOpen) CloseOutputFile();
        outcome.result = DeviceToolResult::Failed;
        outcome.bytesDone = sectorsDone * bps;
        Show(Text("LANG241") + " " + e.what() + (imageCreated ? "\r\n" + PartialImageNote(path) : ""), kWarning);
    }
    return outcome;
}

}  // namespace camrescue
