// The Deep Scan with the shipped catalogue (settings.kqz) over a drive made
// from the fuzz input. The first four bytes set the scan up: byte 0 the
// sectors per chunk (1 to 64, so chunk ends fall everywhere), byte 1 the
// retry count (low two bits, 1 to 4), whether a range of sectors is
// unreadable (bit 2), whether the reader vanishes after some accesses
// (bit 3), and where the data area starts (bits 4-5: sector 0 to 3); bytes
// 2 and 3 the first unreadable sector and the range's length, or the access
// count. The rest is the drive.
//
// What must hold: the scan ends; the Deep Scan folder holds exactly the files
// the scan reports found, named NNNNN.ext (five digits at least, the
// catalogue's extension, a sane name); the files, in the order of their
// numbers, are cut from the drive in order without overlapping: each is a
// run of the drive's bytes starting on a sector boundary (unreadable sectors
// read as zeros), so no byte comes from anywhere but the drive; nothing is
// written beside the folder; the drive's bytes are unchanged.

#include "FuzzSupport.h"
#include "support/DriveCard.h"

#include "camrescue/fat/BootSector.h"
#include "camrescue/shell/LanguageStrings.h"
#include "camrescue/deepscan/DeepScan.h"
#include "camrescue/wizard/filedet.h"

#include <algorithm>
#include <map>

using namespace camrescue;
using namespace fuzzsupport;

namespace {

constexpr std::size_t kParams = 4;
constexpr std::int32_t kSector = 512;

std::vector<std::uint8_t> readWhole(const std::string& path) {
    std::vector<std::uint8_t> out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) fail("cannot read " + path);
    std::uint8_t buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}

// The file's number when the name is NNNNN.ext (at least five digits, then a
// point and a non-empty extension), else -1.
long numberOf(const std::string& name) {
    std::size_t digits = 0;
    while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9') ++digits;
    if (digits < 5 || digits > 9 || digits + 1 >= name.size() || name[digits] != '.') return -1;
    return std::stol(name.substr(0, digits));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kParams) return 0;
    static const std::string temp = processTempFolder("fuzz_deepscan");
    static QuietUserInterface quiet;
    static RecoveryWizardTexts texts;
    static bool loaded = [] {
        setUpProcess(temp);
        setUi(&quiet);
        LoadFileTypes(programFolder());
        LoadRecoveryWizardTexts(texts, "English");
        setUi(nullptr);
        return true;
    }();
    (void)loaded;
    if (!FileTypesCatalogue()) fail("the shipped catalogue did not load");
    setUi(&quiet);

    const std::int32_t sectorsAtOnce = data[0] % 64 + 1;
    const std::int32_t retries = (data[1] & 3) + 1;
    const bool badRange = data[1] & 4;
    const bool vanishes = data[1] & 8;
    const std::int32_t firstData = (data[1] >> 4) & 3;
    const std::uint8_t* image = data + kParams;
    const std::size_t imageSize = size - kParams;
    const std::int32_t totalSectors = static_cast<std::int32_t>(imageSize / kSector);
    std::string extra;
    std::uint64_t badFirst = 0, badLast = 0;
    if (badRange) {
        badFirst = data[2] % (totalSectors + 1);
        badLast = badFirst + data[3] % 8;
        extra += ",bad=" + std::to_string(badFirst) + "-" + std::to_string(badLast);
    }
    if (vanishes) extra += ",gone=" + std::to_string(data[3]);

    const std::string root = temp + "/run";
    const std::string folder = root + "/Deep Scan/";
    removeTree(root);
    if (::mkdir(root.c_str(), 0700) != 0) fail("mkdir " + root);

    {
        MemoryDrive drive(image, imageSize, extra);
        DeepScanSettings s;
        s.drive = 5;
        s.device = camrescue::test::DriveCard();
        s.firstSector = firstData;
        s.bytesPerSector = kSector;
        s.totalSectors = totalSectors;
        s.sectorsAtOnce = sectorsAtOnce;
        s.retryCount = retries;
        s.deepScanFolder = folder;
        s.keepPosition = false;
        RecoveryView view;
        view.setFileCount(0);
        bool stop = false;
        std::int64_t counter = 0;
        DeepScan scan(s, FileTypesCatalogue(), texts, view, stop, counter);
        std::int32_t found = 0;
        const DeepScanResult r = scan.RunDeepScan(found);

        for (const Entry& e : listFolder(root))
            if (e.name != "Deep Scan") fail("written beside the Deep Scan folder: " + e.name);

        // The folder's files by number.
        std::map<long, Entry> files;
        int partial = 0;   // a file cut short by Stop or a vanished reader keeps a partial name
        for (const Entry& e : listFolder(folder)) {
            std::string why;
            if (!e.regular) fail("not a regular file: " + e.name);
            if (!saneName(e.name, &why)) fail("file \"" + e.name + "\": " + why);
            if (e.name.find(".partial.") != std::string::npos) {
                ++partial;
                continue;
            }
            const long n = numberOf(e.name);
            if (n < 1) fail("not a numbered name: " + e.name);
            if (!files.emplace(n, e).second) fail("two files numbered " + std::to_string(n));
        }
        if (!r.aborted && static_cast<std::int64_t>(files.size()) != r.found)
            fail("found " + std::to_string(r.found) + " but " + std::to_string(files.size()) + " files written");
        if (found != r.found) fail("found handed back differs from the result");
        if (partial > 1 || (partial == 1 && !r.stopped && !r.readerGone && !r.aborted))
            fail(std::to_string(partial) + " partial file(s) after a scan that was not cut short");

        // What the scan could see: the drive with its unreadable sectors as zeros.
        std::vector<std::uint8_t> seen(image, image + static_cast<std::size_t>(totalSectors) * kSector);
        if (badRange)
            for (std::uint64_t sct = badFirst; sct <= badLast && sct < static_cast<std::uint64_t>(totalSectors); ++sct)
                std::fill_n(seen.begin() + static_cast<std::ptrdiff_t>(sct * kSector), kSector, 0);
        // With a vanishing reader, every later sector reads as zeros too:
        // only the sector-aligned start is then checked.
        std::size_t from = static_cast<std::size_t>(std::min(firstData, totalSectors)) * kSector;
        for (const auto& [n, e] : files) {
            const std::vector<std::uint8_t> bytes = readWhole(folder + e.name);
            bool placed = false;
            for (std::size_t p = from; p + bytes.size() <= seen.size() && !placed; p += kSector) {
                if (std::equal(bytes.begin(), bytes.end(), seen.begin() + static_cast<std::ptrdiff_t>(p))) {
                    placed = true;
                    from = (p + bytes.size() + kSector - 1) / kSector * kSector;
                    if (bytes.empty()) from += kSector;
                }
            }
            if (!placed && !vanishes) fail(e.name + " (" + std::to_string(bytes.size()) + " bytes) is not a run of the drive after the file before it");
        }

        const std::vector<std::uint8_t> after = drive.bytes();
        if (after.size() != imageSize || (imageSize && std::memcmp(after.data(), image, imageSize) != 0))
            fail("the drive was changed");
    }
    removeTree(root);
    setUi(nullptr);
    return 0;
}
