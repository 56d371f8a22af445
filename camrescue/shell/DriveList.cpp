/*
 * Lists the removable drives in a view and, for the chosen one, fills in its facts and the sector
 * counts for reading. A listing refreshes the drive map, asks each drive for its capacity text and
 * records the shown ones in entries_, in the order of the drive box, so that a box index finds its
 * drive. It then selects the first entry itself. Selection opens the drive and works in separate
 * steps, so that one failing control or query does not stop the rest. Listing and selection share
 * driveNumber_, geometry_ and the get-all flag, so their order matters.
 */
#include "camrescue/shell/DriveList.h"
#include "camrescue/device/DriveDevice.h"
#include <cerrno>
#include <unistd.h>
#include <cstdio>
#include <fstream>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include "camrescue/shell/LanguageStrings.h"

#include "camrescue/device/DriveMap.h"
#include "camrescue/device/ForeignFileSystem.h"
#include "camrescue/platform/RaisedError.h"

#include <langinfo.h>
#include <locale.h>

#include <cctype>
#include <cmath>
#include <limits>

namespace camrescue {

DriveListTexts DriveListTexts::fromSection(const std::vector<std::string>& lines) {
    return fromLine([&](int n) {
        return n >= 1 && static_cast<std::size_t>(n) <= lines.size() ? lines[static_cast<std::size_t>(n) - 1]
                                                                     : std::string();
    });
}

namespace {

// The drive's source holds something, but this user may not open it (an
// empty reader's device has size 0 in sysfs: no card, not a card we may
// not read).
bool SourceNotReadable(const std::string& driveName) {
    // The letter becomes a drive number counted from A = 1, so "E:" gives 5. The name must be
    // non-empty and in upper case, as listDrives makes it.
    const std::optional<DriveEntry> e = DriveMap::instance().entry(static_cast<std::uint8_t>(driveName[0] - 'A' + 1));
    if (!e || e->sourcePath.empty()) return false;
    // Only a refusal for lack of rights counts; a source that is missing or fails otherwise is not
    // reported as unreadable. errno is read straight after access, before another call can change
    // it.
    if (::access(e->sourcePath.c_str(), R_OK) == 0 || (errno != EACCES && errno != EPERM)) return false;
    // stat needs no read permission on the source itself, so size and kind can be learned even
    // where opening is refused.
    struct stat st {};
    if (::stat(e->sourcePath.c_str(), &st) != 0) return false;
    if (S_ISREG(st.st_mode)) return st.st_size > 0;
    if (!S_ISBLK(st.st_mode)) return false;
    char sysPath[64];
    // A block device's st_size does not tell its capacity, so the sector count comes from sysfs,
    // found by device number. A file that cannot be opened or parsed makes the final test false.
    std::snprintf(sysPath, sizeof sysPath, "/sys/dev/block/%u:%u/size", ::major(st.st_rdev), ::minor(st.st_rdev));
    std::ifstream size(sysPath);
    unsigned long long sectors = 0;
    return size >> sectors && sectors > 0;
}

}  // namespace

DriveListTexts DriveListTexts::fromLine(const std::function<std::string(int)>& line) {
    DriveListTexts t;
    t.errorWord = line(15);
    t.statusReady = line(18);
    t.boxTitle = line(27);
    t.statusCannotOpen = line(50);
    t.unusableDrive = line(51);
    t.noDriveStrings = line(59);
    t.noMedia = line(60);
    t.getAllPrefix = line(61);
    // The one text that does not come from the given function: it is taken from the process-wide
    // desktop texts, which must be loaded before this runs to have any effect here.
    t.notReadable = desktopTexts().line(DesktopLine::DriveNotReadable);
    t.noDrives1 = line(62);
    t.noDrives2 = line(63);
    t.found1 = line(64);
    t.found2 = line(65);
    t.found3 = line(66);
    t.found4 = line(67);
    return t;
}

// ---------------------------------------------------------------------------

std::string GetString(int start, const std::string& text, const std::string& marker) {
    // A start below 1 counts as 1; one past the end gives an empty text. For "a,(b,c),d" with
    // start 3 and marker ",", the comma between b and c is passed over at level 1, and the result
    // is "(b,c)".
    if (start < 1) start = 1;
    std::size_t pos = static_cast<std::size_t>(start - 1);
    if (pos >= text.size()) return {};
    bool quoted = false;
    int level = 0;
    for (std::size_t i = pos; i < text.size(); ++i) {
        // Tested before the character changes the state, so a marker that itself begins with a
        // quote or parenthesis is still found. An empty marker never matches, and the rest of the
        // text is returned.
        if (!quoted && level == 0 && !marker.empty() && text.compare(i, marker.size(), marker) == 0)
            return text.substr(pos, i - pos);
        char c = text[i];
        // A quote toggles the state at any depth, while parentheses inside quotes are not counted.
        // A stray closing parenthesis leaves the level at 0, so later markers are still seen.
        if (c == '"') quoted = !quoted;
        else if (!quoted && c == '(') ++level;
        else if (!quoted && c == ')' && level > 0) --level;
    }
    return text.substr(pos);
}

namespace {

// Word "Error", number 5 and description "Bad drive" give "Error 5. Bad drive."
std::string errorBoxText(const std::string& word, const RaisedError& e) {
    return word + " " + std::to_string(e.number()) + ". " + e.description() + ".";
}

// Gives every standard exception a number, so the callers can handle all of them as one type; a
// RaisedError keeps its own.
RaisedError asRaised(const std::exception& e) {
    if (auto* r = dynamic_cast<const RaisedError*>(&e)) return *r;
    return RaisedError(5, "DriveList", e.what());  // invalid procedure call
}

}  // namespace

// These words are fixed English and do not come from the language texts; an unlisted type gives an
// empty text.
std::string DriveTypeWord(unsigned type) {
    switch (static_cast<DriveType>(type)) {
        case DriveType::Removable: return "Removable";
        case DriveType::Fixed: return "Fixed";
        case DriveType::Remote: return "Remote";
        case DriveType::CdRom: return "CD-ROM";
        case DriveType::RamDisk: return "RAMdisk";
        default: return {};
    }
}

SectorSettings ComputeSectorSettings(std::int32_t bytesPerSector, std::int64_t totalSectors) {
    SectorSettings s;
    // Caps one read at 2,048,000 bytes: 4000 sectors of 512 bytes. A sector size of 0 or less
    // leaves the maximum at 0 for now.
    if (bytesPerSector > 0) s.secAtOnceMaximum = std::max(1, 2048000 / bytesPerSector);
    const std::int64_t hundredth = totalSectors / 100;
    // With 512-byte sectors, a drive of 100,000 sectors reads 1000 at once and one of 1,000,000
    // reads 4000, as its hundredth of 10,000 is over the maximum. The cast is reached only when
    // the hundredth is no larger than that int maximum.
    s.secAtOnce = s.secAtOnceMaximum < hundredth ? s.secAtOnceMaximum : static_cast<int>(hundredth);
    // A drive under 100 sectors still reads at least one sector at a time.
    if (s.secAtOnce < 1) s.secAtOnce = 1;
    // Matters when the sector size was not positive: the maximum is then still 0 and rises to 1,
    // so the value never exceeds it.
    if (s.secAtOnceMaximum < s.secAtOnce) s.secAtOnceMaximum = s.secAtOnce;
    return s;
}

// ---------------------------------------------------------------------------

DriveList::DriveList(DriveListView& view, DriveListTexts texts, std::string decimalSeparator)
    : view_(view), texts_(std::move(texts)),
      separator_(decimalSeparator.empty() ? LocaleDecimalSeparator() : std::move(decimalSeparator)) {}

namespace {
// Drives may have come or gone since the last listing.
void refreshDriveMap() {
    try {
        DriveMap::instance().refresh();
    } catch (const std::exception&) {
        // A bad drive map text: the listing then finds no drives.
    }
}
}  // namespace

// Does not empty the drive box or entries_, as rescan and getAll do, so it suits a list that has
// not been filled yet.
void DriveList::load() {
    getAllFlag_ = false;
    refreshDriveMap();
    listDrives();
}

void DriveList::rescan() {
    refreshDriveMap();
    // The box and entries_ are emptied together, because an index in one must name the same drive
    // in the other.
    view_.clearDriveBox();
    entries_.clear();
    selectedIndex_ = -1;
    listDrives();
}

void DriveList::getAll() {
    refreshDriveMap();
    view_.clearDriveBox();
    entries_.clear();
    selectedIndex_ = -1;
    // Must be set before listDrives, which reads it for each drive and clears it again before
    // returning, so it holds for one listing only.
    getAllFlag_ = true;
    listDrives();
}

void DriveList::listDrives() {
    listedCount_ = 0;
    std::string strings;
    try {
        strings = GetLogicalDriveStrings();
    } catch (const std::exception&) {
        strings.clear();  // the drive query failed: no drives
    }
    if (strings.empty()) {
        // No drive at all is no failure: the page says so and offers no Start.
        ui().message(texts_.noDriveStrings, texts_.boxTitle, Icon::Information);
        view_.setSearchStatus(texts_.noDrives1 + "\r\n\r\n" + texts_.noDrives2);
        view_.setSelectLabelVisible(false);
        view_.setDriveBoxVisible(false);
        view_.setStartButtonEnabled(false);
        view_.setStartCommandEnabled(false);
        view_.setRescanEnabled(true);
        getAllFlag_ = false;
        return;
    }
    const std::string zeroKb = FormatCapacityText(0, separator_);
    // Each drive takes four characters, such as "E:\" and a NUL, so names begin at 0, 4, 8 and so
    // on. A NUL where a name should begin ends the list.
    for (std::size_t pos = 0; pos < strings.size() && strings[pos] != '\0'; pos += 4) {
        std::string name = strings.substr(pos, 2);
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (GetDriveType(name) != static_cast<unsigned>(DriveType::Removable) || name == "A:") continue;
        // Also overwrites driveNumber_ and geometry_, which during a listing describe the drive
        // last asked, not the selected one.
        getDriveCapacityText(name);
        std::string capacity = capacityText_;
        std::string text;
        if (!getAllFlag_) {
            // A card this user may not read stays in the list, marked so:
            // choosing it says how to get the rights (or asks udisks2).
            if ((capacity == zeroKb || capacity == "0MB") && SourceNotReadable(name))
                capacity = texts_.notReadable;
            else if (capacity == zeroKb || capacity == "0MB")
                continue;
            text = texts_.getAllPrefix + " " + name + " (" + capacity + ")";
        } else {
            if (capacity == zeroKb) capacity = texts_.noMedia;
            text = texts_.getAllPrefix + " " + name + " (" + capacity + ")";
        }
        view_.addDriveBoxEntry(text, name);
        entries_.push_back(Entry{text, name, DriveNumberFromName(name)});
        ++listedCount_;
    }
    if (listedCount_ > 0) {
        view_.setSearchStatus(texts_.found1 + " " + std::to_string(listedCount_) + " " + texts_.found2 + "\r\n\r\n" +
                              texts_.found3 + "\r\n\r\n" + texts_.found4);
        view_.setRescanEnabled(true);
        view_.setStartButtonEnabled(true);
        view_.setSelectLabelVisible(true);
        view_.setDriveBoxVisible(true);
        view_.setStartCommandEnabled(true);
        // The first entry is selected at once, so the facts are ready without a click.
        view_.setDriveBoxSelection(0);
        // Called directly because setDriveBoxSelection must not call back into this class.
        selectDrive(0);
    } else {
        view_.setSearchStatus(texts_.noDrives1 + "\r\n\r\n" + texts_.noDrives2);
        view_.setSelectLabelVisible(false);
        view_.setDriveBoxVisible(false);
        view_.setStartButtonEnabled(false);
        view_.setRescanEnabled(true);
    }
    // Cleared only after the first selection, since selectionError checks the flag while that
    // runs.
    getAllFlag_ = false;
}

void DriveList::getDriveCapacityText(const std::string& name) {
    // Stays if the geometry query fails or anything below throws; listDrives treats it as no
    // capacity, like a formatted zero.
    capacityText_ = "0MB";
    driveNumber_ = DriveNumberFromName(name);
    try {
        if (!QueryGeometry(driveNumber_, geometry_)) return;
        double bytes = std::strtod(GetDiskCapacity(name).c_str(), nullptr);
        // In the default rounding mode 2560 bytes (2.5 KB) become 2 and 3584 bytes (3.5 KB) become
        // 4.
        double k = std::nearbyint(bytes / 1024.0);  // halves to even
        // Tested while still a double, because converting a value out of range to an integer is
        // undefined.
        if (k > static_cast<double>(std::numeric_limits<std::int64_t>::max() / 2))
            throw RaisedError(errnum::Overflow, "GetDriveCapacityText", "Overflow");
        capacityText_ = FormatCapacityText(static_cast<std::int64_t>(k), separator_);
    } catch (const std::exception& ex) {
        RaisedError e = asRaised(ex);
        std::string text = errorBoxText(texts_.errorWord, e) + " " + name;
        ui().message(text, text, Icon::Critical);
    }
}

void DriveList::selectionError(const RaisedError& e) {
    // A control refused a value. During get-all this passes silently; otherwise the drive is shown
    // as unusable and Start is disabled. Other errors only show their numbered box.
    if (e.number() == errnum::InvalidPropertyValue) {
        if (getAllFlag_) return;
        view_.setInfoStatus(texts_.statusCannotOpen);
        view_.setStartButtonEnabled(false);
        ui().message(texts_.unusableDrive, texts_.boxTitle, Icon::Critical);
        return;
    }
    ui().message(errorBoxText(texts_.errorWord, e), texts_.boxTitle, Icon::Critical);
}

void DriveList::selectDrive(int index) {
    // An index outside the list, such as -1 for no selection, changes nothing.
    if (index < 0 || static_cast<std::size_t>(index) >= entries_.size()) return;
    selectedIndex_ = index;
    // A copy, so it stays valid even if entries_ is emptied before this method ends.
    const Entry entry = entries_[static_cast<std::size_t>(index)];
    // Each step goes on after an error, as the page's handler does.
    auto step = [&](auto&& fn) {
        try {
            fn();
        } catch (const std::exception& ex) {
            selectionError(asRaised(ex));
        }
    };
    // An earlier drive that could not be opened may have left the button disabled.
    step([&] { view_.setStartButtonEnabled(true); });
    // The old facts go before the drive is opened, so a failure cannot leave another drive's facts
    // on show.
    step([&] {
        view_.setStartCommandEnabled(false);
        infoMedia_.clear();
        infoBytesPerSec_.clear();
        infoCapacity_.clear();
        infoFileSystem_.clear();
        view_.setInfoFileSystem({});
        view_.setInfoMedia({});
        view_.setInfoBytesPerSec({});
        view_.setInfoCapacity({});
    });
    driveNumber_ = entry.drive;
    const DriveOpening source = OpenDriveSource(driveNumber_, false);
    const bool opened = source.device != nullptr;
    if (opened) geometry_ = GeometryOf(*source.device);
    // What the device service answered is said (a refusal once), with its reason.
    if (source.fromService && FailureToSay(driveNumber_))
        ui().message(source.text, texts_.boxTitle, Icon::Exclamation);
    if (!opened) {
        // Nothing can be scanned on a drive that cannot be opened.
        step([&] {
            view_.setInfoStatus(texts_.statusCannotOpen);
            view_.setStartButtonEnabled(false);
        });
        // The sector settings and geometry_ keep their earlier values here, and the Start command
        // stays disabled.
        return;
    }
    step([&] {
        std::string letter = entry.name.substr(0, 1);
        infoMedia_ = DriveTypeWord(GetDriveType(letter + ":\\"));
        view_.setInfoMedia(infoMedia_);
    });
    step([&] {
        infoBytesPerSec_ = std::to_string(geometry_.BytesPerSector);
        view_.setInfoBytesPerSec(infoBytesPerSec_);
    });
    step([&] {
        std::int64_t k = 0;
        // Dividing first keeps the product small but drops a remainder under 1024 sectors:
        // 2,000,000 sectors of 512 bytes give 1953 * 512 = 999,936 KB.
        if (__builtin_mul_overflow(geometry_.TotalSectors / 1024, static_cast<std::int64_t>(geometry_.BytesPerSector), &k))
            throw RaisedError(errnum::Overflow, "SelectDrive", "Overflow");
        infoCapacity_ = FormatCapacityText(k, separator_);
        view_.setInfoCapacity(infoCapacity_);
    });
    // If this throws, the file system text stays empty and the drive still becomes ready.
    step([&] {
        DriveDevice card(driveNumber_);
        infoFileSystem_ = IdentifyVolume(card).text();
        view_.setInfoFileSystem(infoFileSystem_);
    });
    step([&] {
        view_.setInfoStatus(texts_.statusReady);
        view_.setStartCommandEnabled(true);
    });
    step([&] {
        retryMinimum_ = 1;
        view_.setRetryMinimum(1);
    });
    SectorSettings s = ComputeSectorSettings(geometry_.BytesPerSector, geometry_.TotalSectors);
    step([&] {
        // With a sector size of 0 the earlier maximum stays, in the field and in the control.
        if (geometry_.BytesPerSector != 0) {
            secAtOnceMaximum_ = s.secAtOnceMaximum;
            view_.setSecAtOnceMaximum(s.secAtOnceMaximum);
        }
    });
    // Comes after the maximum, since the control may refuse a value outside its range. The field
    // is set first and so keeps the value even then.
    step([&] {
        secAtOnce_ = s.secAtOnce;
        view_.setSecAtOnce(s.secAtOnce);
    });
}

}  // namespace camrescue
