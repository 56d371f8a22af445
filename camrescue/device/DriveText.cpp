// Drive names ("E:") and the drive text of CAMRESCUE_DRIVES.

#include "camrescue/device/DriveMap.h"
#include "camrescue/device/SysBlock.h"

#include "camrescue/platform/RaisedError.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace camrescue {

using namespace sysblock;

namespace {

// Only builds the error: each caller writes the throw itself, so the end of the path shows where
// the check fails.
RaisedError driveTextError(const std::string& what) {
    return RaisedError(errnum::InvalidPropertyValue, "CAMRESCUE_DRIVES", "CAMRESCUE_DRIVES: " + what);
}

// "2048-2111", "7" or several joined by '+'.
void parseRanges(const std::string& text, std::vector<SectorRange>& out) {
    // Appends to `out` without clearing it, so a list spread over several fields adds up. Empty
    // pieces are passed over: "7+" gives one range.
    for (const std::string& piece : split(text, '+')) {
        std::string p = trim(piece);
        if (p.empty()) continue;
        // Both ends belong to the range: "2048-2111" is 64 sectors, and "7" becomes 7 to 7. A
        // reversed pair such as "9-3" is refused, so a stored range has `last` at or after
        // `first`.
        std::size_t dash = p.find('-');
        SectorRange r;
        if (dash == std::string::npos) {
            if (!parseU64(p, r.first)) throw driveTextError("bad sector range \"" + p + "\"");
            r.last = r.first;
        } else if (!parseU64(p.substr(0, dash), r.first) || !parseU64(p.substr(dash + 1), r.last) ||
                   r.last < r.first) {
            throw driveTextError("bad sector range \"" + p + "\"");
        }
        out.push_back(r);
    }
}

// "usb2", "usb3", or a rate and a latency: "20/1000" (MB/s, microseconds
// per read command).
ReaderSpeed parseReaderModel(const std::string& text) {
    const std::string t = lower(text);
    if (t == "usb2") return kUsb2Reader;
    if (t == "usb3") return kUsb3Reader;
    const std::size_t slash = t.find('/');
    std::uint64_t rate = 0, micros = 0;
    // The rate must be 1 to 100000, while a latency of 0 is accepted. `rate` and `micros` are
    // filled by the conditions themselves, so the checks have to stay in this left-to-right order.
    if (slash == std::string::npos || !parseU64(t.substr(0, slash), rate) || rate == 0 || rate > 100000 ||
        !parseU64(t.substr(slash + 1), micros) || micros > 10000000)
        throw driveTextError("reader=" + text + " is not usb2, usb3 or MBPS/MICROSECONDS (such as 20/1000)");
    // Turns the units into bytes per second and seconds: "20/1000" gives 20,000,000 and 0.001.
    return ReaderSpeed{static_cast<double>(rate) * 1e6, static_cast<double>(micros) / 1e6};
}

// Judges by characters alone, to tell a continued range from a type word. "9-3" passes here and is
// then refused by parseRanges; "+7" does not pass, as a digit must come first.
bool looksLikeRange(const std::string& field) {
    std::string t = trim(field);
    if (t.empty()) return false;
    for (char c : t)
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '+')) return false;
    return std::isdigit(static_cast<unsigned char>(t[0]));
}

}  // namespace

// ---------------------------------------------------------------------------
// Drive names

std::uint8_t DriveNumberFromName(const std::string& name) {
    // Returns 0 for whatever is not a bare drive name. "e", "E:", "E:\" and "E:/" all give 5 ('E'
    // - 'A' + 1), but "E:\DCIM" gives 0, because only one slash may follow the colon.
    std::string t = trim(name);
    if (t.empty() || !std::isalpha(static_cast<unsigned char>(t[0]))) return 0;
    if (t.size() > 1) {
        if (t[1] != ':') return 0;
        if (t.size() > 3) return 0;
        if (t.size() == 3 && t[2] != '\\' && t[2] != '/') return 0;
    }
    char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(t[0])));
    return static_cast<std::uint8_t>(letter - 'A' + 1);
}

// ---------------------------------------------------------------------------
// CAMRESCUE_DRIVES

std::vector<DriveEntry> DriveMap::parseDriveText(const std::string& driveText) {
    // Entries are separated by ';' and their fields by ',': "E:=card.img,fixed,bad=100-163,200" is
    // drive E with a source, a type and two bad ranges. The source comes first and the other
    // fields follow it in any order. The first error throws, so a caller gets the whole list or
    // nothing.
    std::vector<DriveEntry> out;
    std::set<char> used;
    for (const std::string& rawItem : split(driveText, ';')) {
        std::string item = trim(rawItem);
        if (item.empty()) continue;
        // The first '=' ends the letter, so a source path may itself contain '='. It cannot
        // contain ',' or ';', which are split on without any quoting.
        std::size_t eq = item.find('=');
        if (eq == std::string::npos) throw driveTextError("entry \"" + item + "\" has no '='");
        std::string letterText = trim(item.substr(0, eq));
        if (letterText.size() == 2 && letterText[1] == ':') letterText.pop_back();
        if (letterText.size() != 1 || !std::isalpha(static_cast<unsigned char>(letterText[0])))
            throw driveTextError("\"" + letterText + "\" is not a drive letter");
        DriveEntry e;
        e.letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letterText[0])));
        // Checked after the letter is made upper case, so "e=" and "E:=" count as the same drive.
        if (!used.insert(e.letter).second) throw driveTextError(std::string("drive ") + e.letter + ": given twice");
        std::vector<std::string> fields = split(item.substr(eq + 1), ',');
        // An empty source is accepted: the drive then exists without a medium, and openSource
        // answers ENOMEDIUM for it. Reading fields[0] needs split to return at least one element
        // even for empty text.
        e.sourcePath = trim(fields[0]);
        e.type = DriveType::Removable;
        // Points at the list that a following bare range continues. In "bad=100-163,200" the comma
        // has already split off "200", and this pointer brings it back to badRanges. It points
        // into `e`, so it must not outlive this turn of the loop.
        std::vector<SectorRange>* lastRanges = nullptr;
        bool typeSeen = false;
        for (std::size_t i = 1; i < fields.size(); ++i) {
            std::string f = trim(fields[i]);
            if (f.empty()) continue;
            std::size_t feq = f.find('=');
            if (feq == std::string::npos) {
                // Has to come before the type words, or the "200" of a continued list would be
                // refused as an unknown type.
                if (lastRanges && looksLikeRange(f)) {
                    parseRanges(f, *lastRanges);
                    continue;
                }
                std::string t = lower(f);
                // One bare word per drive: "fixed,removable" is refused rather than the later word
                // winning.
                if (typeSeen) throw driveTextError("drive " + std::string(1, e.letter) + ": unexpected \"" + f + "\"");
                typeSeen = true;
                if (t == "removable") e.type = DriveType::Removable;
                else if (t == "floppy") { e.type = DriveType::Removable; e.floppy = true; }
                else if (t == "fixed") e.type = DriveType::Fixed;
                else if (t == "cdrom" || t == "cd-rom") e.type = DriveType::CdRom;
                else if (t == "remote") e.type = DriveType::Remote;
                else if (t == "ramdisk") e.type = DriveType::RamDisk;
                else if (t == "unknown") e.type = DriveType::Unknown;
                else throw driveTextError("drive " + std::string(1, e.letter) + ": unknown type \"" + f + "\"");
                // A type word ends the range list, so in "bad=7,fixed,9" the 9 is refused as an
                // unexpected word.
                lastRanges = nullptr;
                continue;
            }
            std::string key = lower(trim(f.substr(0, feq)));
            std::string value = trim(f.substr(feq + 1));
            std::uint64_t n = 0;
            if (key == "bad") {
                // A second bad= adds to the first one's ranges instead of replacing them.
                parseRanges(value, e.badRanges);
                lastRanges = &e.badRanges;
                continue;
            }
            if (key == "badwrite") {
                parseRanges(value, e.badWriteRanges);
                lastRanges = &e.badWriteRanges;
                continue;
            }
            // The keys below take a single value, so a bare number after one of them is not read
            // as a range.
            lastRanges = nullptr;
            if (key == "gone") {
                if (!parseU64(value, n)) throw driveTextError("gone=" + value + " is not a count");
                e.goneAfter = n;
            } else if (key == "slow") {
                // The limit is ten seconds in microseconds, which also keeps the narrowing to 32
                // bits below lossless.
                if (!parseU64(value, n) || n > 10000000) throw driveTextError("slow=" + value + " is not a count of microseconds");
                e.slowMicros = static_cast<std::uint32_t>(n);
            } else if (key == "reader") {
                e.reader = parseReaderModel(value);
            } else if (key == "partition") {
                // 0 is refused because partitionNumber 0 means that no partition was asked for,
                // which is what the lookup after this loop tests.
                if (!parseU64(value, n) || n == 0 || n > 255) throw driveTextError("partition=" + value + " is not a partition number");
                e.partitionNumber = static_cast<int>(n);
            } else if (key == "offset") {
                if (!parseU64(value, n)) throw driveTextError("offset=" + value + " is not a byte count");
                e.byteOffset = n;
            } else if (key == "length") {
                if (!parseU64(value, n)) throw driveTextError("length=" + value + " is not a byte count");
                e.byteLength = n;
            } else {
                throw driveTextError("drive " + std::string(1, e.letter) + ": unknown field \"" + key + "\"");
            }
        }
        // Done once all fields are read, so the partition's place replaces offset= and length=
        // wherever they stood in the entry. The table is read from the source now, while parsing,
        // so a missing partition is reported here and not when the drive is opened.
        if (e.partitionNumber != 0 && !e.sourcePath.empty()) {
            std::vector<PartitionInfo> parts = ReadPartitionTable(e.sourcePath);
            auto it = std::find_if(parts.begin(), parts.end(),
                                   [&](const PartitionInfo& p) { return p.number == e.partitionNumber; });
            if (it == parts.end())
                throw driveTextError(e.sourcePath + " has no partition " + std::to_string(e.partitionNumber));
            e.byteOffset = it->byteOffset;
            e.byteLength = it->byteLength;
        }
        out.push_back(e);
    }
    // Letters are unique by now, so the order is fully determined whatever order the text gave.
    std::sort(out.begin(), out.end(), [](const DriveEntry& a, const DriveEntry& b) { return a.letter < b.letter; });
    return out;
}

}  // namespace camrescue
