#pragma once
// The options by which a camrescue-cli command names the drive it works on:
// --drive E (a drive of the drive map), or --image PATH (a disk image attached
// as drives; with a partition table --partition N picks one, by default the
// first FAT partition).

#include <CLI/CLI.hpp>

#include <cstdint>
#include <string>

namespace camrescue::cli {

struct DriveOptions {
    std::string drive;   // "E", "E:" or "E:\"
    std::string image;   // a disk image file (or device node)
    int partition = 0;   // 1-based partition of the image; 0 = default
};

// Adds --drive, --image and --partition to a command.
void addDriveOptions(CLI::App& command, DriveOptions& options);

// The drive number the options name (1 = A:), attaching the image first; 0
// with errorText set when they name none.
std::uint8_t resolveDrive(const DriveOptions& options, std::string& errorText);
// The same, saying on standard error why there is none (0).
std::uint8_t resolveDriveOrSay(const DriveOptions& options);

}  // namespace camrescue::cli
