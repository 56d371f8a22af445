/*
 * Turns the words of the command line into one drive number, 1 for A and 5 for E, with 0 standing
 * for failure all the way through. The options are bound to a DriveOptions when the command is set
 * up; after parsing, resolveDriveOrSay calls resolveDrive and prints its reason when there is no
 * drive. A letter is only looked up in the drive map, while an image is checked, probed, searched
 * for partitions and then attached, which gives it its letter. An image path this process may not
 * open is matched against the drives already in the map instead.
 */
#include "DriveOptions.h"

#include "camrescue/device/DriveMap.h"
#include "camrescue/platform/RaisedError.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

namespace camrescue::cli {

namespace {

namespace fs = std::filesystem;

// The drive the drive map gives a source this process may not open itself:
// the device or file, or (for a disk with partitions) its partition
// `wanted`, or its first when none is asked for. That drive is opened as
// --drive opens it, through the desktop's device service (udisks2), which
// asks the person. 0 when the map has no drive on that device.
std::uint8_t driveOfSource(const std::string& path, int wanted) {
    // Both sides are compared as canonical paths, so that a symbolic link to a device matches the
    // node it points to.
    std::error_code ec;
    const fs::path device = fs::canonical(path, ec);
    if (ec) return 0;
    std::vector<std::pair<int, char>> partitions;
    for (const DriveEntry& e : DriveMap::instance().entries()) {
        if (e.sourcePath.empty()) continue;
        const fs::path source = fs::canonical(e.sourcePath, ec);
        if (ec) continue;
        // An entry that starts at byte 0 of the same device is the whole device as one volume, so
        // it answers for no partition (0) or partition 1, but not for 2 and above.
        if (source == device && e.byteOffset == 0 && wanted <= 1) return static_cast<std::uint8_t>(e.letter - 'A' + 1);
        // A partition's sysfs folder lies in its disk's: .../block/sdb/sdb1.
        const fs::path sys = fs::canonical(fs::path("/sys/class/block") / source.filename(), ec);
        // For a source /dev/sdb1 the resolved folder's parent is named sdb, which is compared with
        // the device asked for; partitions of other disks drop out here.
        if (ec || sys.parent_path().filename() != device.filename()) continue;
        // The kernel keeps the partition's number in this file. An entry where it can't be read is
        // left out.
        std::ifstream number(sys / "partition");
        int n = 0;
        if (number >> n) partitions.emplace_back(n, e.letter);
    }
    // The map's order need not be the partitions' order. Sorted by number, the first pair is the
    // lowest partition, which is what 0 picks below.
    std::sort(partitions.begin(), partitions.end());
    for (const auto& [n, letter] : partitions)
        if (wanted == 0 || n == wanted) return static_cast<std::uint8_t>(letter - 'A' + 1);
    return 0;
}

}  // namespace

// The parser writes straight into the fields of `options`, so the caller must keep that object
// alive until the command line has been parsed.
void addDriveOptions(CLI::App& command, DriveOptions& options) {
    auto* drive = command.add_option("--drive,-d", options.drive, "Drive letter of the card (see list-drives), e.g. E")->type_name("LETTER");
    auto* image = command.add_option("--image,-i", options.image, "Disk image file of a card (whole card or one volume)")->type_name("PATH");
    // The range starts at 1, so a 0 left in the field means that the option was not given.
    command.add_option("--partition,-p", options.partition,
                       "Partition of the image to use (1 = first; default: the first FAT partition)")->type_name("N")
        ->check(CLI::Range(1, 255));
    drive->excludes(image);
}

// Callers get either a usable number or 0 with the reason already printed, so they need only stop.
// A RaisedError that gets past resolveDrive's own handler becomes the printed text here.
std::uint8_t resolveDriveOrSay(const DriveOptions& options) {
    std::string error;
    std::uint8_t drive = 0;
    try {
        drive = resolveDrive(options, error);
    } catch (const RaisedError& e) {
        error = e.description();
    }
    if (drive == 0)
        std::cerr << "camrescue-cli: " << (error.empty() ? "no drive given (use --drive or --image)" : error) << "\n";
    return drive;
}

// Each way out with 0 sets errorText first, and text from an earlier call is cleared at the start.
// The checks that need only the options come before any that touch the drive map or the image, so
// a contradictory command attaches nothing.
std::uint8_t resolveDrive(const DriveOptions& options, std::string& errorText) {
    errorText.clear();
    try {
        if (!options.drive.empty() && !options.image.empty()) {
            errorText = "--drive and --image name two different sources; give one";
            return 0;
        }
        if (!options.drive.empty()) {
            if (options.partition != 0) {
                errorText = "--partition applies to --image only; a drive letter names one volume already";
                return 0;
            }
            std::uint8_t drive = DriveNumberFromName(options.drive);
            if (drive == 0) {
                errorText = "\"" + options.drive + "\" is not a drive letter";
                return 0;
            }
            if (!DriveMap::instance().entry(drive)) {
                errorText = "there is no drive " + std::string(1, static_cast<char>('A' + drive - 1)) +
                            ": (see camrescue-cli list-drives --all)";
                return 0;
            }
            return drive;
        }
        if (options.image.empty()) {
            errorText = "name the card with --drive LETTER or --image PATH";
            return 0;
        }
        {
            // The type is checked before opening, because opening alone does not tell a disk image
            // from a folder or a pipe.
            std::error_code ec;
            auto st = std::filesystem::status(options.image, ec);
            if (ec) {
                errorText = "cannot open the image " + options.image + ": " + ec.message();
                return 0;
            }
            if (!std::filesystem::is_regular_file(st) && !std::filesystem::is_block_file(st)) {
                errorText = options.image + " is not a disk image file or a block device";
                return 0;
            }
            // Opened only to learn whether this process may read the image; the stream closes at
            // the end of this block, before the partition table is read.
            std::ifstream probe(options.image, std::ios::binary);
            if (!probe) {
                // Kept at once, since the calls that follow may change errno.
                const int why = errno;
                // Only a refused permission leads to the drive map; another error, such as a
                // failing device, is reported as it is.
                if (why == EACCES) {
                    if (const std::uint8_t drive = driveOfSource(options.image, options.partition)) return drive;
                }
                errorText = "cannot open the image " + options.image + ": " + std::strerror(why);
                return 0;
            }
        }
        std::vector<PartitionInfo> parts = ReadPartitionTable(options.image);
        // Without a partition table the image is one volume: 0 and 1 both mean that volume, and 2
        // or more is refused.
        if (parts.empty()) {
            if (options.partition > 1) {
                errorText = options.image + " has no partition table; it is one volume (leave out --partition)";
                return 0;
            }
            const std::vector<char> letters = AttachImage(options.image);
            if (letters.empty()) {
                errorText = "cannot attach the image " + options.image + ": no free drive letter or unreadable";
                return 0;
            }
            return static_cast<std::uint8_t>(letters.front() - 'A' + 1);
        }
        int wanted = options.partition;
        // With partition 1 not FAT and partition 2 FAT, the default is 2; with no FAT partition at
        // all it is the first one in the table.
        if (wanted == 0) {
            auto fat = std::find_if(parts.begin(), parts.end(), [](const PartitionInfo& p) { return p.looksFat; });
            wanted = fat != parts.end() ? fat->number : parts.front().number;
        }
        // An image may hold more partitions than there are letters: the one
        // wanted is sure to get one.
        if (std::none_of(parts.begin(), parts.end(), [&](const PartitionInfo& p) { return p.number == wanted; })) {
            std::string have;
            for (const PartitionInfo& p : parts) have += (have.empty() ? "" : ", ") + std::to_string(p.number);
            errorText = options.image + " has no partition " + std::to_string(wanted) + " (it has " + have + ")";
            return 0;
        }
        if (const char letter = AttachImagePartition(options.image, wanted))
            return static_cast<std::uint8_t>(letter - 'A' + 1);
        errorText = "cannot attach partition " + std::to_string(wanted) + " of the image " + options.image +
                    ": no free drive letter or unreadable";
        return 0;
    } catch (const std::exception& e) {
        errorText = e.what();
        return 0;
    }
}

}  // namespace camrescue::cli
