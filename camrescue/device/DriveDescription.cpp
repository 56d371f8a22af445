/*
 * Gathers what is known about a drive letter and joins it into one line for display. DescribeDrive
 * takes the source from the drive map, the reader's model from sysfs and the volume's identity
 * from a device that lives only for the length of the call. Facts that cannot be found stay empty
 * or 0 and details() leaves them out, so a reader without a medium still gives a usable text.
 */
#include "camrescue/device/DriveDescription.h"

#include "camrescue/device/CapacityText.h"
#include "camrescue/device/DriveMap.h"
#include "camrescue/device/ForeignFileSystem.h"
#include "camrescue/device/DriveDevice.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace camrescue {

namespace {

// The first line of a small sysfs file without the padding some drivers add.
std::string sysText(const fs::path& p) {
    std::ifstream in(p);
    std::string line;
    std::getline(in, line);
    const auto first = line.find_first_not_of(" \t");
    const auto last = line.find_last_not_of(" \t\r\n");
    return first == std::string::npos ? std::string() : line.substr(first, last - first + 1);
}

}  // namespace

// For /dev/sdb1 the class/block link resolves to a folder inside sdb's own, so the parent of the
// canonical path is the disk. A path outside /dev, such as an image file's, gives an empty text.
std::string ReaderModel(const std::string& node, const std::string& sysRoot) {
    if (node.rfind("/dev/", 0) != 0) return {};
    std::error_code ec;
    fs::path block = fs::path(sysRoot) / "class/block" / fs::path(node).filename();
    if (!fs::exists(block, ec)) return {};
    // A partition's own folder has no device link: its disk's folder has.
    if (fs::exists(block / "partition", ec)) block = fs::canonical(block, ec).parent_path();
    const std::string vendor = sysText(block / "device/vendor");
    const std::string model = sysText(block / "device/model");
    if (vendor.empty()) return model;
    if (model.empty()) return vendor;
    return vendor + " " + model;
}

DriveDescription DescribeDrive(char letter) {
    DriveDescription d;
    d.letter = letter;
    // The letter must be a capital: 'E' gives 5, while 'e' gives 37, for which the map has no
    // entry.
    const std::uint8_t drive = static_cast<std::uint8_t>(letter - 'A' + 1);
    const std::optional<DriveEntry> e = DriveMap::instance().entry(drive);
    if (!e || e->sourcePath.empty()) return d;
    d.source = e->sourcePath;
    struct stat st {};
    d.imageFile = ::stat(d.source.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    d.partitionNumber = d.imageFile ? e->partitionNumber : 0;
    if (!d.imageFile) d.model = ReaderModel(d.source);
    DriveDevice card(drive);
    d.bytes = card.size();
    // Size 0 means the source did not open or holds nothing, so no file system is looked for.
    if (d.bytes > 0) {
        const VolumeIdentity id = IdentifyVolume(card);
        d.fileSystem = id.fileSystem;
        d.label = id.label;
    }
    return d;
}

std::string DriveDescription::sourceName() const {
    if (!imageFile) return source;
    std::string name = fs::path(source).filename().string();
    if (partitionNumber > 0) name += " (partition " + std::to_string(partitionNumber) + ")";
    return name;
}

std::string DriveDescription::details(bool withSize) const {
    std::string out;
    const auto add = [&out](const std::string& part) {
        if (part.empty()) return;
        if (!out.empty()) out += ", ";
        out += part;
    };
    add(sourceName());
    add(label);
    add(fileSystem);
    // The formatter is given units of 1024 bytes: 16777216 bytes are passed as 16384.
    if (withSize && bytes > 0) add(FormatCapacityText(static_cast<std::int64_t>(bytes / 1024), LocaleDecimalSeparator()));
    add(model);
    return out;
}

std::string DriveDescription::text() const {
    const std::string rest = details();
    return std::string(1, letter) + ":" + (rest.empty() ? "" : " " + rest);
}

}  // namespace camrescue
