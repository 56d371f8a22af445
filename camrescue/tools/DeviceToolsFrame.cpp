// The run frame shared by backup, restore and secure erase: the boot sector
// check, capacity, chunk size, pacing, the percentage format, the file choice
// and the in-use test of a drive about to be written.

#include "camrescue/tools/DeviceTools.h"
#include "camrescue/tools/DeviceToolsInternal.h"

#include "camrescue/device/DriveDescription.h"
#include "camrescue/device/DriveDevice.h"
#include "camrescue/device/DriveMap.h"
#include "camrescue/device/MountTable.h"
#include "camrescue/exfat/ExFatPass.h"
#include "camrescue/exfat/ExFatVolume.h"
#include "camrescue/device/DiskSpace.h"
#include "camrescue/fat/BootSector.h"
#include "camrescue/fat/FATEngine.h"
#include "camrescue/platform/Folders.h"
#include "camrescue/platform/UserInterface.h"
#include "camrescue/shell/LanguageStrings.h"
#include "camrescue/shell/StoreTexts.h"
#include "camrescue/shell/TextStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace camrescue {

std::string StoppedAtRequestText() { return desktopTexts().line(DesktopLine::StoppedAtRequest); }

namespace {

// One flag for the whole program, not one per drive: it speaks of the drive that
// EnsureBootSectorRead was last called for. The two records below work the same way, and none of
// them is guarded by a lock.
bool& geometryKnownFlag() {
    static bool known = false;
    return known;
}

// The boot region of an exFAT card, when the last reading found one: its
// sector size, its 24 sectors of main and backup boot region (kept on erase
// as a FAT card's reserved sectors are) and its VolumeLength.
struct ExFatFacts {
    std::uint8_t drive = 0;        // 0: the last reading found no exFAT volume
    std::int32_t bytesPerSector = 0;
    std::uint64_t volumeBytes = 0;
};

ExFatFacts& exfatFacts() {
    static ExFatFacts facts;
    return facts;
}

// The boot sector the tools read last (a FAT card's).
BootSector& toolsBootSector() {
    static BootSector boot;
    return boot;
}

// The main and the backup boot region of exFAT have 12 sectors each. With 512-byte sectors they
// take the first 12288 bytes.
constexpr std::uint32_t kExFatBootRegionSectors = 24;

// Round half to even, as the run frame's roundings do.
double roundHalfEven(double v) {
    double r = std::round(v);  // halves away from zero
    // Only exact halves are changed: 2.5 is first rounded to 3, then becomes 2 * round(1.25) = 2,
    // while 3.5 becomes 2 * round(1.75) = 4.
    if (std::fabs(v - std::trunc(v)) == 0.5) r = 2.0 * std::round(v / 2.0);
    return r;
}

std::string majorMinor(dev_t dev) { return std::to_string(major(dev)) + ":" + std::to_string(minor(dev)); }

// The "major:minor" of the whole disk a partition belongs to ("" for a disk).
std::string parentDisk(const std::string& mm) {
    // The entry is a link into the device tree, where a partition's folder lies inside its disk's
    // folder. For 8:1 the resolved path ends in sda/sda1, and the dev file one level up holds 8:0.
    // Only partitions have a file named partition.
    std::error_code ec;
    fs::path link = fs::canonical("/sys/dev/block/" + mm, ec);
    if (ec || !fs::exists(link / "partition", ec)) return {};
    std::ifstream in(link.parent_path() / "dev");
    std::string parent;
    std::getline(in, parent);
    return parent;
}

// Mount points of the device and of its partitions.
std::vector<std::string> mountPointsOf(dev_t dev) {
    const std::string mine = majorMinor(dev);
    std::vector<std::string> points;
    // A whole disk counts as mounted when one of its partitions is. parentDisk returns an empty
    // string for disks and on errors, which never equals mine because that contains a colon.
    for (const MountEntry& m : ReadMountTable())
        if (m.majorMinor == mine || parentDisk(m.majorMinor) == mine) points.push_back(m.mountPoint);
    return points;
}

// An image file mounted through a loop device or by a FUSE file system:
// writing it would write under that file system. "" when it is not mounted.
std::string imageMountedText(std::uint8_t bDrive, const std::string& image) {
    const std::vector<std::string> points = MountPointsOfImage(image);
    if (points.empty()) return {};
    std::string where;
    for (const std::string& p : points) where += (where.empty() ? "" : ", ") + p;
    return "Drive " + DriveName(bDrive) + " (" + image + ") is mounted at " + where +
           " (through a loop device or a FUSE file system). A mounted image is never written: unmount it first. "
           "Nothing has been written to it.";
}

}  // namespace

double DeviceToolsView::FreeBytes(const std::string& path) { return GetDiskFreeBytes(path); }

void EnsureBootSectorRead(std::uint8_t bDrive) {
    bool ok = false;
    exfatFacts() = ExFatFacts{};
    const auto card = std::make_shared<DriveDevice>(bDrive);
    // Why the card cannot be opened is said (a refusal of the device service once).
    if (std::string why; !card->open(&why)) {
        if (!why.empty() && FailureToSay(bDrive)) tools_detail::Show(why, tools_detail::kWarning);
        geometryKnownFlag() = false;
        return;
    }
    try {
        if (DriveHoldsExFat(*card)) {
            // An exFAT card: the boot region its checksum sectors trust says
            // its sector size and its length.
            exfat::Volume volume(*card);
            std::string why;
            if (volume.open(why)) {
                exfatFacts() = {bDrive, static_cast<std::int32_t>(volume.bytesPerSector()),
                                volume.boot().VolumeLength * volume.bytesPerSector()};
                geometryKnownFlag() = true;
                return;
            }
        }
    } catch (const std::exception&) {
        // Read as a FAT card below.
    }
    toolsBootSector() = BootSector{};
    try {
        FATEngine engine;
        if (const std::string lists = StandardNameListsText(engine.standardNameLists()); !lists.empty())
            ui().message(lists, frmPasser().text(storetext::WarningTitle), Icon::Exclamation);
        try {
            ok = engine.ReadDeviceBootSector(card);
        } catch (const std::exception&) {
            ok = false;
        }
        // What the reading found, also when it failed part-way.
        toolsBootSector() = engine.bootSector();
    } catch (const std::exception&) {
        ok = false;
    }
    // A record whose sector size is not positive cannot size a transfer.
    geometryKnownFlag() = ok && toolsBootSector().BytesPerSector > 0;
}

bool GeometryKnown() { return geometryKnownFlag(); }

// Turns the text from GetDiskCapacity into a number. Text that does not start with a number, and
// values that are zero, negative or not a number, give 0, which callers take as unknown.
double GetDeviceCapacity(std::uint8_t bDrive) {
    const std::string text = GetDiskCapacity(DriveName(bDrive));
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || !(v > 0)) return 0.0;
    // An exFAT card's size is its VolumeLength (never more than the drive holds).
    const ExFatFacts& x = exfatFacts();
    // The exFAT length applies only if the last boot sector reading was for this very drive.
    // Without that reading the result is the size of the whole drive.
    if (x.drive == bDrive && x.volumeBytes > 0) v = std::min(v, static_cast<double>(x.volumeBytes));
    return v;
}

// For a card of 1474560 bytes, callers pass 14745.6. That is rounded to 14746 and cut to 28
// sectors of 512, which makes 14336.
std::int32_t ChooseChunkSize(double size, std::int32_t bytesPerSector) {
    // Returning here also keeps the conversion to a 32-bit integer below within range.
    if (size > 1048576.0) return 1048576;
    const double n = roundHalfEven(size);
    if (!(n > 0) || bytesPerSector <= 0) return 0;
    const auto whole = static_cast<std::int32_t>(n);
    if (whole % bytesPerSector != 0) return bytesPerSector * (whole / bytesPerSector);
    return whole;
}

std::int32_t ChooseChunkSize(double size) { return ChooseChunkSize(size, tools_detail::CurrentBootFacts().bytesPerSector); }

// For 1474560 bytes in chunks of 14336 there are 102.86 chunks, rounded to 103; 104 / 20 is 5.2,
// so the loop is serviced at every fifth chunk. That makes about twenty services in a run,
// whatever the size of a large card.
std::int64_t PacingInterval(double capacity, std::int32_t chunkSize) {
    if (chunkSize <= 0) return 1;
    const double chunks = capacity / static_cast<double>(chunkSize);
    const double interval = roundHalfEven((roundHalfEven(chunks) + 1.0) / 20.0);
    return interval >= 1.0 ? static_cast<std::int64_t>(interval) : 1;
}

bool PacingDue(std::int64_t interval, std::int64_t chunkCounter) {
    // The first test also keeps an interval of 0 from reaching the remainder operation.
    return interval <= 1 || chunkCounter % interval == 0;
}

std::string FormatPercent(double ratio) {
    // A ratio that is infinite or not a number would have no usable rounded value, so it is shown
    // as 0.
    if (!std::isfinite(ratio)) ratio = 0;
    // Working in whole hundredths of a percent avoids the usual floating-point formatting: 0.123
    // gives 1230 and "12.3%", 0.0005 gives 5 and "0.05%".
    const long long hundredths = std::llround(ratio * 10000.0);  // percent times 100
    const bool negative = hundredths < 0;
    const unsigned long long a = static_cast<unsigned long long>(negative ? -hundredths : hundredths);
    std::string text = (negative ? "-" : "") + std::to_string(a / 100) + ".";
    const unsigned long long fraction = a % 100;
    if (fraction != 0) {
        text += static_cast<char>('0' + fraction / 10);
        // A zero in the second place is left out, but one in the first place stays, as in "0.05%".
        if (fraction % 10 != 0) text += static_cast<char>('0' + fraction % 10);
    }
    return text + "%";
}

std::string AskForImageFile(const std::string& title, std::int32_t flags, bool save, const std::string& suggestedName) {
    FileChoice choice;
    choice.title = title;
    const DesktopTexts& t = desktopTexts();
    // An English word is used when the language file has no line for the filter.
    const std::string images = t.line(DesktopLine::DiskImageFilter).empty() ? "Card images" : t.line(DesktopLine::DiskImageFilter);
    const std::string all = t.line(DesktopLine::AllFilesFilter).empty() ? "All files" : t.line(DesktopLine::AllFilesFilter);
    choice.filter = images + " (*.img)|*.img|" + all + " (*)|*";
    choice.save = save;
    // The backup's 0x8006 contains this bit; the restore's 0x1000 does not.
    choice.overwritePrompt = (flags & 0x2) != 0;  // OFN_OVERWRITEPROMPT
    if (save) {
        const std::string documents = documentsFolder();
        // Despite its name, this field can carry a file name after the folder. Without a documents
        // folder it stays empty and the suggested name is not used.
        choice.initialFolder = suggestedName.empty() || documents.empty() ? documents : documents + "/" + suggestedName;
    }
    std::string path = ui().chooseFile(choice);
    if (path.empty()) return {};
    // The ending is added after the chooser has closed, so the name it checked can differ from the
    // one returned. BackUpDevice tests the returned name itself.
    if (save && fs::path(path).extension().empty()) path += ".img";
    std::error_code ec;
    const fs::path full = fs::absolute(path, ec);
    // The path is made absolute and its "." and ".." parts are removed by text alone, without
    // resolving links. If that fails, the path is returned as chosen.
    return ec ? path : full.lexically_normal().string();
}

std::string SuggestedImageName(const std::string& label, const std::string& isoDate) {
    std::string name;
    // Letters, digits, dashes and underscores are kept, a run of spaces becomes one dash, and
    // other characters are dropped, so a slash in a label cannot change the folder. "MY  CARD #1"
    // becomes "MY-CARD-1".
    for (const char c : label) {
        const bool plain = std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
        if (plain) name += c;
        else if (c == ' ' && !name.empty() && name.back() != '-') name += '-';
    }
    while (!name.empty() && name.back() == '-') name.pop_back();
    // Reached for an empty label and for one with no usable character, such as "***".
    if (name.empty()) name = "card";
    return name + "-" + isoDate + ".img";
}

std::string DriveInUseText(std::uint8_t bDrive) {
    const std::optional<DriveEntry> entry = DriveMap::instance().entry(bDrive);
    if (!entry || entry->sourcePath.empty()) return {};
    struct stat st {};
    if (::stat(entry->sourcePath.c_str(), &st) != 0) return {};
    if (!S_ISBLK(st.st_mode)) return imageMountedText(bDrive, entry->sourcePath);
    int fd;
    do fd = ::open(entry->sourcePath.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
        ::close(fd);
        return {};
    }
    if (errno != EBUSY) return {};
    const std::string drive = "Drive " + DriveName(bDrive) + " (" + entry->sourcePath + ")";
    const std::vector<std::string> points = mountPointsOf(st.st_rdev);
    if (!points.empty()) {
        std::string where;
        for (const std::string& p : points) where += (where.empty() ? "" : ", ") + p;
        return drive + " is mounted at " + where +
               ". A mounted drive is never written: unmount it first. Nothing has been written to it.";
    }
    return drive +
           " is in use by another program. A drive in use is never written: close that program or unmount the "
           "drive first. Nothing has been written to it.";
}

DeviceToolTarget DescribeToolTarget(std::uint8_t bDrive) {
    DeviceToolTarget t;
    t.letter = static_cast<char>('A' + bDrive - 1);
    t.source = DriveSourceDescription(bDrive);
    // Comes before the facts and the capacity are fetched, because both depend on what this
    // reading leaves behind.
    EnsureBootSectorRead(bDrive);
    t.bootSectorRead = GeometryKnown();
    if (t.bootSectorRead) {
        const tools_detail::BootFacts f = tools_detail::CurrentBootFacts();
        t.bytesPerSector = f.bytesPerSector;
        t.reservedSectors = f.reservedSectors;
    }
    // Filled in even when the boot sector could not be read, so a front end can still show the
    // size.
    t.capacity = GetDeviceCapacity(bDrive);
    return t;
}

std::string PartialImageNote(const std::string& imagePath) {
    return desktopTexts().format(DesktopLine::PartialImageKept, {imagePath});
}

namespace tools_detail {

std::string Text(const char* slot) { return frmPasser().text(slot); }

void Show(const std::string& text, Icon icon) { ui().message(text, Text(storetext::DeviceToolsTitle), icon); }

std::string CardLine(std::uint8_t bDrive) {
    return desktopTexts().line(DesktopLine::CardWord) + " " + DescribeDrive(static_cast<char>('A' + bDrive - 1)).text();
}

BootFacts CurrentBootFacts() {
    BootFacts f;
    if (exfatFacts().drive != 0) {
        f.bytesPerSector = exfatFacts().bytesPerSector;
        f.reservedSectors = kExFatBootRegionSectors;
        return f;
    }
    f.bytesPerSector = toolsBootSector().BytesPerSector;
    // The on-disk field is unsigned: a large reserved area is not negative.
    f.reservedSectors = static_cast<std::uint16_t>(toolsBootSector().ReservedSectors);
    return f;
}

// The fraction is dropped, not rounded. Negative values and those that are not a number give "0",
// which also keeps them out of the conversion to an unsigned integer.
std::string Digits(double value) {
    if (!(value > 0)) return "0";
    return std::to_string(static_cast<std::uint64_t>(value));
}

bool ReadRunFacts(std::uint8_t bDrive, const std::string& noBootSectorText, RunFacts& facts) {
    EnsureBootSectorRead(bDrive);
    // A refusal of the device service was said when it came.
    if (DriveAccessRefused(bDrive)) return false;
    if (!GeometryKnown()) {
        Show(noBootSectorText, kWarning);
        return false;
    }
    facts.boot = CurrentBootFacts();
    facts.capacity = GetDeviceCapacity(bDrive);
    if (facts.capacity == 0) {
        Show(Text(storetext::CardSizeUnknown), kWarning);
        return false;
    }
    facts.chunkSize = ChooseChunkSize(facts.capacity / 100.0, facts.boot.bytesPerSector);
    if (facts.chunkSize == 0) {
        Show(Text(storetext::CardTooSmall), kWarning);
        return false;
    }
    return true;
}

std::shared_ptr<DriveDevice> OpenDriveForWriting(std::uint8_t bDrive, std::string& errorText) {
    errorText = DriveInUseText(bDrive);
    if (!errorText.empty()) return nullptr;
    auto drive = std::make_shared<DriveDevice>(bDrive, true);
    if (drive->open(&errorText)) return drive;
    // A drive that became busy since is named as such.
    if (const std::string inUse = DriveInUseText(bDrive); !inUse.empty()) errorText = inUse;
    if (errorText.empty()) errorText = Text(storetext::CannotOpenForWriting);
    return nullptr;
}

void ReportDriveRunEnd(DeviceToolOutcome& outcome, const std::string& errorText, bool stopped, std::uint64_t reached,
                       const char* doneSlot) {
    outcome.bytesDone = reached;
    // The text decides, not the flag: a stopped run must pass its text too, or it would be
    // reported as completed. doneSlot is used only for a run without a text.
    if (errorText.empty()) {
        outcome.result = DeviceToolResult::Completed;
        Show(Text(doneSlot), kInformation);
    } else {
        outcome.result = stopped ? DeviceToolResult::Stopped : DeviceToolResult::Failed;
        Show(errorText, kWarning);
    }
}

void ReportDriveRunError(DeviceToolOutcome& outcome, const std::exception& e, std::uint64_t reached) {
    // A raised error's text is its description.
    outcome.result = DeviceToolResult::Failed;
    outcome.bytesDone = reached;
    Show(Text(storetext::UnexpectedError) + " " + e.what(), kWarning);
}

}  // namespace tools_detail

}  // namespace camrescue
