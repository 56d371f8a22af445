/*
 * Builds what the reliability tests expect to get back and reads what a pass really wrote.
 * FixtureCard::load takes the card's layout from its boot sector; sectorsOf and contentWithout
 * then turn a file's cluster runs into sectors and bytes, working on the image held in memory.
 * badSectorsOf turns a drive map's fault text into the kind of set contentWithout takes. filesIn
 * and treeBelow read a destination folder for the other side of the comparison.
 */
#include "ReliabilitySupport.h"

#include "camrescue/fat/BootSector.h"
#include "camrescue/deepscan/DeepScanPosition.h"
#include "support/TextChecks.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace camrescue::test {

namespace fs = std::filesystem;


FixtureCard FixtureCard::load(const std::string& name) {
    FixtureCard card;
    card.image = fixturesDir() / (name + ".img");
    card.bytes = readFileBytes(card.image);
    const BootSector b = ParseBootSector(card.bytes);
    card.bytesPerSector = b.BytesPerSector;
    card.sectorsPerCluster = b.SectorsPerCluster;
    const std::int32_t spf = b.SectorsPerFAT16 ? b.SectorsPerFAT16 : b.SectorsPerFAT32;
    // Root entries take 32 bytes each and the division rounds up: with 512-byte sectors, 512
    // entries fill 32 sectors and 513 need 33. A sector size of 0 gives 0 instead of a division by
    // zero.
    const std::int32_t rootSectors = b.BytesPerSector ? (b.RootEntries * 32 + b.BytesPerSector - 1) / b.BytesPerSector : 0;
    card.firstDataSector = b.ReservedSectors + b.NumberFATs * spf + rootSectors;

    card.files = readTruthFiles(fixturesDir() / (name + ".truth.tsv"));
    return card;
}

// Writes the bytes held in memory, so changes a test made to them reach the new image.
FixtureCard FixtureCard::copyTo(const fs::path& path) const {
    FixtureCard copy = *this;
    writeFileBytes(path, bytes);
    copy.image = path;
    return copy;
}

std::vector<std::int64_t> FixtureCard::sectorsOf(const TruthFile& f) const {
    std::vector<std::int64_t> out;
    // Both ends of a run belong to the file: clusters 5 to 7 at 4 sectors each give 12 sectors,
    // the first at firstDataSector + 12.
    for (const auto& [a, z] : f.runs)
        for (std::int32_t c = a; c <= z; ++c)
            for (std::int32_t s = 0; s < sectorsPerCluster; ++s) out.push_back(clusterSector(c) + s);
    return out;
}

std::vector<std::uint8_t> FixtureCard::contentWithout(const TruthFile& f, const std::set<std::int64_t>& unreadable) const {
    std::vector<std::uint8_t> out;
    for (std::int64_t s : sectorsOf(f)) {
        if (static_cast<std::int64_t>(out.size()) >= f.size) break;
        const auto at = bytes.begin() + static_cast<std::ptrdiff_t>(s * bytesPerSector);
        if (unreadable.count(s))
            out.insert(out.end(), static_cast<std::size_t>(bytesPerSector), 0);
        else
            out.insert(out.end(), at, at + bytesPerSector);
    }
    // Whole sectors were appended, so a 1000-byte file on 512-byte sectors holds 1024 bytes here
    // and loses the last 24.
    out.resize(static_cast<std::size_t>(f.size));
    return out;
}

// The reference points into files, so it must not outlive the card or a change to that vector.
const TruthFile& FixtureCard::file(const std::string& path) const {
    for (const auto& f : files)
        if (f.path == path) return f;
    throw std::runtime_error("no such file in the truth table: " + path);
}

std::set<std::int64_t> badSectorsOf(const std::string& faults) {
    std::set<std::int64_t> out;
    const auto at = faults.find("bad=");
    if (at == std::string::npos) return out;
    std::string text = faults.substr(at + 4);
    text = text.substr(0, text.find(','));
    std::stringstream ranges(text);
    std::string r;
    while (std::getline(ranges, r, '+')) {
        const auto dash = r.find('-');
        const std::int64_t a = std::stoll(r.substr(0, dash));
        // A number without a dash is a range of one sector.
        const std::int64_t z = dash == std::string::npos ? a : std::stoll(r.substr(dash + 1));
        for (std::int64_t s = a; s <= z; ++s) out.insert(s);
    }
    return out;
}

std::map<std::string, std::vector<std::uint8_t>> filesIn(const fs::path& folder) {
    std::map<std::string, std::vector<std::uint8_t>> out;
    if (!fs::exists(folder)) return out;
    for (const auto& e : fs::directory_iterator(folder)) {
        if (e.path().filename() == kDeepScanPositionName) continue;
        // The check index beside the saved files describes them; it is not one of them.
        if (e.path().filename() == ".camrescue-check.json") continue;
        // symlink_status does not follow links, so a link is reported too, even one to a regular
        // file.
        if (!fs::is_regular_file(fs::symlink_status(e.path()))) {
            ADD_FAILURE() << "not a regular file in " << folder << ": " << e.path().filename();
            continue;
        }
        out[e.path().filename().string()] = readFileBytes(e.path());
    }
    return out;
}

std::vector<std::string> treeBelow(const fs::path& root) {
    std::vector<std::string> out;
    if (!fs::exists(root)) return out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        out.push_back(fs::relative(it->path(), root).string());
    // Directory iteration has no fixed order; sorting makes the result comparable.
    std::sort(out.begin(), out.end());
    return out;
}

bool saneFileName(const std::string& n, std::string* why) {
    return textchecks::saneFileName(n, why);
}

}  // namespace camrescue::test
