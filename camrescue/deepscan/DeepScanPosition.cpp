/*
 * Keeps a stopped scan's position as a small text file in the Deep Scan folder and decides whether
 * a later run may continue from it. Saving formats the position as one key and value per line;
 * checking parses it back, then compares the drive's size, a hash of its first sector and a hash
 * of the catalogue with the present ones. OfferDeepScanResume puts the outcome to the user and
 * returns a position only after a Yes. HighestDeepScanNumber stands apart and reads the numbers
 * already used from the folder's file names.
 */
#include "camrescue/deepscan/DeepScanPosition.h"

#include "camrescue/shell/LanguageStrings.h"

#include "camrescue/device/DriveOpen.h"
#include "camrescue/platform/AtomicFile.h"
#include "camrescue/catalogue/SigcatClient.h"
#include "camrescue/platform/UserInterface.h"
#include "camrescue/wizard/Destination.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

// The catalogue library's component types.
using namespace sigcat;

namespace camrescue {

namespace {

// Compared as a whole line when parsing, so changing it makes position files written before
// unreadable.
constexpr const char* kFirstLine = "camrescue-deep-scan-position 1";

// Padded to 16 digits, the length isHash() insists on: 255 becomes 00000000000000ff.
std::string hex64(std::uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return buf;
}

// FNV-1a, 64 bits: tells one drive's first sector or one catalogue from another.
std::uint64_t fnv1a(std::span<const std::uint8_t> bytes) {
    std::uint64_t h = 14695981039346656037ull;
    for (const std::uint8_t b : bytes) {
        h ^= b;
        h *= 1099511628211ull;
    }
    return h;
}

// The whole word must be a number that fits: an empty word, 12x and an overflowing value all fail.
// A minus sign is accepted, so callers check the range themselves.
bool number(const std::string& word, std::int64_t& out) {
    const char* end = word.data() + word.size();
    const auto [p, ec] = std::from_chars(word.data(), end, out);
    return ec == std::errc() && p == end;
}

bool isHash(const std::string& s) {
    // CatalogueHash() gives this word in place of a hash, so it has to pass here.
    if (s == "none") return true;
    if (s.size() != 16) return false;
    for (const char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// An empty folder stays empty, since a lone slash would turn a relative path into one at the root.
std::string withSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

}  // namespace

std::string DeepScanPositionPath(const std::string& deepScanFolder) { return withSlash(deepScanFolder) + kDeepScanPositionName; }

std::string FormatDeepScanPosition(const DeepScanPosition& p) {
    std::ostringstream out;
    out << kFirstLine << "\n"
        << "total_sectors " << p.totalSectors << "\n"
        << "bytes_per_sector " << p.bytesPerSector << "\n"
        << "drive_hash " << p.driveHash << "\n"
        << "catalogue_hash " << p.catalogueHash << "\n"
        << "first_sector " << p.firstSector << "\n"
        << "sectors_at_once " << p.sectorsAtOnce << "\n"
        << "next_sector " << p.nextSector << "\n"
        << "next_file_number " << p.nextFileNumber << "\n"
        << "files_saved " << p.filesSaved << "\n";
    for (const SavedExtent& e : p.passedOver)
        out << "passed_over " << e.firstSector << " " << e.size << " " << (e.live ? 1 : 0) << "\n";
    out << "end\n";
    return out.str();
}

// p is reset and then filled line by line, so after a false return it may hold half a position and
// must not be used.
bool ParseDeepScanPosition(const std::string& text, DeepScanPosition& p, std::string& error) {
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != kFirstLine) {
        error = "it is not a Deep Scan position file";
        return false;
    }
    p = DeepScanPosition{};
    // One bit for each of the nine required keys, 1 up to 256, which add up to 511 when all were
    // seen. passed_over has no bit because a scan may have none. A repeated key passes, and its
    // last value counts.
    unsigned seen = 0;
    bool ended = false;
    int lineNumber = 1;
    while (std::getline(in, line)) {
        ++lineNumber;
        std::istringstream words(line);
        std::string key, a, b, c, extra;
        // Words a line lacks stay empty and then fail in number() or isHash(); `extra` catches a
        // word too many after passed_over.
        words >> key >> a >> b >> c >> extra;
        const auto bad = [&] {
            error = "line " + std::to_string(lineNumber) + " (" + line + ") is damaged";
            return false;
        };
        // Reading stops here, so text after the end line is not looked at.
        if (key == "end" && a.empty()) {
            ended = true;
            break;
        }
        std::int64_t v = 0;
        if (key == "passed_over") {
            SavedExtent e;
            std::int64_t live = 0;
            if (!number(a, e.firstSector) || !number(b, e.size) || !number(c, live) || !extra.empty() || live < 0 ||
                live > 1 || e.firstSector < 0 || e.size < 0)
                return bad();
            e.live = live == 1;
            p.passedOver.push_back(e);
            continue;
        }
        // The remaining keys take a single value; a second word means the line is damaged.
        if (!b.empty()) return bad();
        if (key == "drive_hash" || key == "catalogue_hash") {
            if (!isHash(a)) return bad();
            (key == "drive_hash" ? p.driveHash : p.catalogueHash) = a;
            seen |= key == "drive_hash" ? 1u : 2u;
            continue;
        }
        // Some keys narrow the range further in their own condition: bytes_per_sector 0 matches no
        // branch, falls through to the last else and is reported as damaged.
        if (!number(a, v) || v < 0) return bad();
        if (key == "total_sectors") p.totalSectors = v, seen |= 4u;
        else if (key == "bytes_per_sector" && v > 0 && v <= 65536) p.bytesPerSector = static_cast<std::int32_t>(v), seen |= 8u;
        else if (key == "first_sector") p.firstSector = v, seen |= 16u;
        else if (key == "sectors_at_once" && v > 0 && v <= 65536) p.sectorsAtOnce = static_cast<std::int32_t>(v), seen |= 32u;
        else if (key == "next_sector") p.nextSector = v, seen |= 64u;
        else if (key == "next_file_number" && v > 0) p.nextFileNumber = v, seen |= 128u;
        else if (key == "files_saved") p.filesSaved = v, seen |= 256u;
        else return bad();
    }
    // A file cut short (its write never finished) lacks its last line.
    if (!ended || seen != 511u) {
        error = "it is incomplete";
        return false;
    }
    // The next sector may equal the total, which leaves nothing to scan, but it may not lie before
    // the first sector. ResumeQuestionText() relies on this order for its percentage.
    if (p.firstSector > p.nextSector || p.nextSector > p.totalSectors) {
        error = "its next sector " + std::to_string(p.nextSector) + " lies outside the scanned sectors";
        return false;
    }
    return true;
}

int SaveDeepScanPosition(const std::string& deepScanFolder, const DeepScanPosition& position) {
    return ReplaceFileAtomically(DeepScanPositionPath(deepScanFolder), FormatDeepScanPosition(position));
}

// The result of unlink is ignored: if no position was kept, there is nothing to remove.
void ForgetDeepScanPosition(const std::string& deepScanFolder) { ::unlink(DeepScanPositionPath(deepScanFolder).c_str()); }

// An empty string means the sector could not be read whole. It can be told from every real hash,
// and CheckDeepScanResume() refuses on it.
std::string DriveFirstSectorHash(Device& device, std::int32_t bytesPerSector) {
    if (bytesPerSector <= 0) return {};
    std::vector<std::uint8_t> sector(static_cast<std::size_t>(bytesPerSector));
    if (!device.readAt(0, sector).complete(sector.size())) return {};
    return hex64(fnv1a(sector));
}

// A missing catalogue and one that fails to serialise both give "none", so the two compare as
// equal.
std::string CatalogueHash(ISupportedFileTypes* catalogue) {
    if (!catalogue) return "none";
    sigcat::Variant serialised;
    if (FAILED(catalogue->Serialise(serialised.put()))) return "none";
    return hex64(fnv1a(sigcat::bytesOf(serialised.get())));
}

// Has three outcomes: found is false without a file that opens; found with a refusal when
// something does not fit; found with a position when all checks pass. A damaged file therefore
// leads to a message and is not passed over in silence.
DeepScanResumeCheck CheckDeepScanResume(const std::string& deepScanFolder, Device& drive, std::int32_t bytesPerSector,
                                        std::int64_t totalSectors, ISupportedFileTypes* catalogue) {
    DeepScanResumeCheck check;
    std::ifstream in(DeepScanPositionPath(deepScanFolder), std::ios::binary);
    if (!in) return check;
    check.found = true;
    std::ostringstream text;
    text << in.rdbuf();
    DeepScanPosition p;
    std::string error;
    if (!ParseDeepScanPosition(text.str(), p, error)) {
        check.refusal = desktopTexts().format(DesktopLine::ResumePositionUnreadable, {DeepScanPositionPath(deepScanFolder), error});
        return check;
    }
    // Compared before the drive is read, because the hash covers exactly one sector: with another
    // sector size it would be taken over other bytes and could not be compared.
    if (p.totalSectors != totalSectors || p.bytesPerSector != bytesPerSector) {
        check.refusal = desktopTexts().format(DesktopLine::ResumeOtherSize,
                                              {std::to_string(p.totalSectors), std::to_string(p.bytesPerSector),
                                               std::to_string(totalSectors), std::to_string(bytesPerSector)});
        return check;
    }
    const std::string hash = DriveFirstSectorHash(drive, bytesPerSector);
    if (hash.empty()) {
        check.refusal = desktopTexts().line(DesktopLine::ResumeFirstSectorUnreadable);
        return check;
    }
    if (hash != p.driveHash) {
        check.refusal = desktopTexts().line(DesktopLine::ResumeOtherCard);
        return check;
    }
    if (CatalogueHash(catalogue) != p.catalogueHash) {
        check.refusal = desktopTexts().line(DesktopLine::ResumeOtherCatalogue);
        return check;
    }
    check.position = p;
    return check;
}

std::string ResumeTitle() { return desktopTexts().line(DesktopLine::ResumeTitle); }

std::string ResumeQuestionText(const DeepScanPosition& p, const std::string& deepScanFolder) {
    // At least 1, so a data area of no sectors does not divide by zero. With first sector 1000,
    // total 201000 and next sector 51000, the span is 200000 and 50000 * 100 / 200000 gives 25
    // percent; dividing first would give 0.
    const std::int64_t span = std::max<std::int64_t>(1, p.totalSectors - p.firstSector);
    const int percent = static_cast<int>((p.nextSector - p.firstSector) * 100 / span);
    const DesktopTexts& t = desktopTexts();
    return t.format(DesktopLine::ResumeStoppedAt,
                    {withSlash(deepScanFolder), std::to_string(p.nextSector), std::to_string(p.totalSectors),
                     std::to_string(percent), std::to_string(p.filesSaved)}) +
           "\r\n\r\n" + t.line(DesktopLine::ResumeAsk);
}

std::string ResumeRefusalText(const std::string& refusal, const std::string& deepScanFolder) {
    return desktopTexts().format(DesktopLine::ResumeRefused, {withSlash(deepScanFolder), refusal});
}

// Returns nothing in three cases: no position file (no box is shown), a refused one (the reason is
// shown) and any answer other than Yes. The file itself is left in place in all of them.
std::optional<DeepScanPosition> OfferDeepScanResume(const std::string& deepScanFolder, Device& drive,
                                                    std::int32_t bytesPerSector, std::int64_t totalSectors,
                                                    ISupportedFileTypes* catalogue) {
    const DeepScanResumeCheck check = CheckDeepScanResume(deepScanFolder, drive, bytesPerSector, totalSectors, catalogue);
    if (!check.found) return std::nullopt;
    if (!check.position) {
        ui().message(ResumeRefusalText(check.refusal, deepScanFolder), ResumeTitle(), Icon::Exclamation);
        return std::nullopt;
    }
    if (ui().ask(ResumeQuestionText(*check.position, deepScanFolder), ResumeTitle(), Buttons::YesNo, Icon::Question,
                 Answer::Yes) != Answer::Yes)
        return std::nullopt;
    return check.position;
}

// Gives 0 when the folder cannot be opened or holds no numbered result. readdir promises no order,
// so every entry is looked at.
std::int64_t HighestDeepScanNumber(const std::string& deepScanFolder) {
    std::int64_t highest = 0;
    DIR* dir = ::opendir(withSlash(deepScanFolder).c_str());
    if (!dir) return 0;
    while (const dirent* d = ::readdir(dir)) {
        const std::string name = d->d_name;
        if (!IsDeepScanResultName(name)) continue;
        std::int64_t n = 0;
        // The number is what stands before the first dot: a name beginning with 0012. counts as
        // 12. This needs names accepted above to contain a dot; digits too large for 64 bits set
        // ec and are left out of the maximum.
        const auto [p, ec] = std::from_chars(name.data(), name.data() + name.find('.'), n);
        if (ec == std::errc()) highest = std::max(highest, n);
    }
    ::closedir(dir);
    return highest;
}

}  // namespace camrescue
