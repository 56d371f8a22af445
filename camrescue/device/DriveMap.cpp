/*
 * Keeps the process-wide table of drive letters and answers lookups by letter, number or name. The
 * first use fills it, from the CAMRESCUE_DRIVES text or by discovery. Attached images are also
 * remembered in a second list, from which refresh() puts them back after a rebuild. Lookups and
 * changes lock one mutex, and entries go out as copies, so a caller's copy does not follow later
 * changes. The free functions at the end reach the table through DriveMap::instance().
 */
#include "camrescue/device/DriveMap.h"
#include "camrescue/device/SysBlock.h"

#include "camrescue/device/MountTable.h"
#include "camrescue/device/UDisks2Discovery.h"

#include "camrescue/platform/RaisedError.h"
#include "sigcat/LittleEndianReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace camrescue {

using namespace sysblock;

// ---------------------------------------------------------------------------
// The map

DriveMap& DriveMap::instance() {
    static DriveMap map;
    return map;
}

// Call with mutex_ held; refresh() takes it a second time, which is why the mutex is recursive.
void DriveMap::ensureLoaded() {
    if (!loaded_) refresh();
}

void DriveMap::discover() {
    // An answer that lists no drive still counts as an answer: sysfs is searched only when there
    // is no result at all.
    if (const std::optional<UDisks2Objects> objects = UDisks2ManagedObjects())
        entries_ = DrivesFromUDisks2(*objects, SystemDiskNames());
    else
        entries_ = DiscoverBlockDevices("/sys", "/dev", SystemDiskNames());
}

void DriveMap::refresh() {
    std::lock_guard lock(mutex_);
    loaded_ = true;
    entries_.clear();
    // A variable that is set, even to an empty text, keeps discovery from running.
    if (const char* driveText = std::getenv("CAMRESCUE_DRIVES")) {
        try {
            entries_ = parseDriveText(driveText);
        } catch (...) {
            loaded_ = false;  // report the bad text again on the next use
            throw;
        }
    } else {
        discover();
    }
    // A device found now may hold a letter an image was given earlier; the image then moves to the
    // first free one, and attached_ changes with it through the reference. With images at D and E
    // and a new card at D, the first image moves to E and the second, finding E taken, to F.
    for (DriveEntry& a : attached_) {
        bool taken = std::any_of(entries_.begin(), entries_.end(), [&](const DriveEntry& e) { return e.letter == a.letter; });
        if (taken) {
            char l = freeLetter();
            // With no letter free the image is left out of the table but stays in attached_, so a
            // later refresh can place it.
            if (l == 0) continue;
            a.letter = l;
        }
        entries_.push_back(a);
    }
    std::sort(entries_.begin(), entries_.end(), [](const DriveEntry& a, const DriveEntry& b) { return a.letter < b.letter; });
}

void DriveMap::reset() {
    std::lock_guard lock(mutex_);
    loaded_ = false;
    entries_.clear();
    attached_.clear();
    accessCounts_.clear();
}

std::size_t DriveMap::freeLetterCount() const {
    std::size_t n = 0;
    for (char l = 'D'; l <= 'Z'; ++l)
        if (std::none_of(entries_.begin(), entries_.end(), [&](const DriveEntry& e) { return e.letter == l; })) ++n;
    return n;
}

// A, B and C are not handed out, which leaves at most 23 letters; 0 means all of those are taken.
char DriveMap::freeLetter() const {
    for (char l = 'D'; l <= 'Z'; ++l) {
        bool used = std::any_of(entries_.begin(), entries_.end(), [&](const DriveEntry& e) { return e.letter == l; });
        if (!used) return l;
    }
    return 0;
}

std::optional<DriveEntry> DriveMap::entry(char letter) {
    std::lock_guard lock(mutex_);
    ensureLoaded();
    letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    for (const DriveEntry& e : entries_)
        if (e.letter == letter) return e;
    return std::nullopt;
}

// Numbers count from 1 for A, so 5 looks up 'E'; 0, the number of a text that names no drive,
// finds nothing.
std::optional<DriveEntry> DriveMap::entry(std::uint8_t drive) {
    if (drive < 1 || drive > 26) return std::nullopt;
    return entry(static_cast<char>('A' + drive - 1));
}

std::vector<DriveEntry> DriveMap::entries() {
    std::lock_guard lock(mutex_);
    ensureLoaded();
    return entries_;
}

// The entry is not recorded in attached_, so the next refresh() drops it.
void DriveMap::setEntry(const DriveEntry& e) {
    std::lock_guard lock(mutex_);
    ensureLoaded();
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [&](const DriveEntry& x) { return x.letter == e.letter; }),
                   entries_.end());
    entries_.push_back(e);
    std::sort(entries_.begin(), entries_.end(), [](const DriveEntry& a, const DriveEntry& b) { return a.letter < b.letter; });
}

std::vector<char> DriveMap::attachImage(const std::string& path, bool whole, int preferPartition) {
    std::lock_guard lock(mutex_);
    ensureLoaded();
    std::vector<char> letters;
    std::error_code ec;
    fs::path abs = fs::absolute(path, ec);
    // Normalised by text alone, so that card.img and ./card.img compare equal below; a symbolic
    // link to the image still counts as a different path.
    std::string source = ec ? path : abs.lexically_normal().string();
    // Attaching the same image twice gives its letters again.
    for (const DriveEntry& e : entries_)
        if (!e.discovered && e.sourcePath == source && e.wholeDisk == whole &&
            std::any_of(attached_.begin(), attached_.end(), [&](const DriveEntry& a) { return a.letter == e.letter; }))
            letters.push_back(e.letter);
    if (!letters.empty()) return letters;

    // Opened only to test that it can be read: an unreadable file must yield no letters, whereas
    // an empty partition list below stands for a plain volume and gets one.
    int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return letters;
    ::close(fd);
    std::vector<PartitionInfo> parts = ReadPartitionTable(source);
    std::vector<DriveEntry> add;
    if (whole) {
        DriveEntry e;
        e.sourcePath = source;
        e.type = DriveType::Removable;
        e.wholeDisk = true;
        add.push_back(e);
    } else if (parts.empty()) {
        DriveEntry e;
        e.sourcePath = source;
        e.type = DriveType::Removable;
        add.push_back(e);
    } else {
        for (const PartitionInfo& p : parts) {
            DriveEntry e;
            e.sourcePath = source;
            e.type = DriveType::Removable;
            e.byteOffset = p.byteOffset;
            e.byteLength = p.byteLength;
            e.partitionNumber = p.number;
            add.push_back(e);
        }
    }
    // More partitions than free letters: the one asked for is given a letter
    // first, so every partition can be reached by its number.
    const auto preferred = std::find_if(add.begin(), add.end(),
                                        [&](const DriveEntry& e) { return preferPartition != 0 && e.partitionNumber == preferPartition; });
    // Moves the wanted partition to the front and keeps the others in order: with 25 partitions
    // and 23 free letters, asking for 24 gives letters to 24 and then to 1 through 22. With
    // letters enough, the table's order stands.
    if (preferred != add.end() && add.size() > freeLetterCount()) std::rotate(add.begin(), preferred, preferred + 1);
    for (DriveEntry& e : add) {
        char l = freeLetter();
        if (l == 0) break;
        e.letter = l;
        entries_.push_back(e);
        // The second copy lets the drive survive refresh() and lets the check above recognise an
        // image attached before.
        attached_.push_back(e);
        letters.push_back(l);
    }
    std::sort(entries_.begin(), entries_.end(), [](const DriveEntry& a, const DriveEntry& b) { return a.letter < b.letter; });
    return letters;
}

// With gone=2 the first call stores a count of 1, the second raises it to 2, and the third finds
// the limit reached and returns false. The count stops at the limit, and a drive without one is
// not counted.
bool DriveMap::countAccess(char letter) {
    std::lock_guard lock(mutex_);
    ensureLoaded();
    std::optional<std::uint64_t> limit;
    for (const DriveEntry& e : entries_)
        if (e.letter == letter) limit = e.goneAfter;
    if (!limit) return true;
    for (auto& [l, count] : accessCounts_) {
        if (l == letter) {
            if (count >= *limit) return false;
            ++count;
            return true;
        }
    }
    // No counter exists yet, so a limit of 0 has to be refused here, before a first access is
    // stored as 1.
    if (*limit == 0) return false;
    accessCounts_.emplace_back(letter, 1);
    return true;
}

// Looks without counting: with gone=2 it turns true once the second access has been allowed,
// before a third is tried.
bool DriveMap::gone(char letter) {
    std::lock_guard lock(mutex_);
    ensureLoaded();
    for (const DriveEntry& e : entries_) {
        if (e.letter != letter || !e.goneAfter) continue;
        if (*e.goneAfter == 0) return true;
        for (const auto& [l, count] : accessCounts_)
            if (l == letter) return count >= *e.goneAfter;
        return false;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Free functions over the map

unsigned GetDriveType(const std::string& name) {
    std::uint8_t drive = DriveNumberFromName(name);
    if (drive == 0) return static_cast<unsigned>(DriveType::NoRootDir);
    std::optional<DriveEntry> e = DriveMap::instance().entry(drive);
    if (!e) return static_cast<unsigned>(DriveType::NoRootDir);
    return static_cast<unsigned>(e->type);
}

std::string GetLogicalDriveStrings() {
    std::string out;
    for (const DriveEntry& e : DriveMap::instance().entries()) {
        out += e.letter;
        out += ":\\";
        out += '\0';
    }
    // D and E together give nine characters, zeros included, so the string's length must be used:
    // read as a C string it ends after the first root.
    if (!out.empty()) out += '\0';
    return out;
}

std::vector<char> AttachImage(const std::string& path) { return DriveMap::instance().attachImage(path); }

// A plain image's drive has partitionNumber 0, so asking for partition 1 of it attaches the image
// and still returns 0.
char AttachImagePartition(const std::string& path, int number) {
    for (const char l : DriveMap::instance().attachImage(path, false, number)) {
        const std::optional<DriveEntry> e = DriveMap::instance().entry(l);
        if (e && e->partitionNumber == number) return l;
    }
    return 0;
}

char AttachWholeImage(const std::string& path) {
    const std::vector<char> letters = DriveMap::instance().attachImage(path, true);
    return letters.empty() ? 0 : letters.front();
}

}  // namespace camrescue
