// The real camera files of the shared test data, laid on a FAT32 card that is
// then quick-formatted, come back from the Deep Scan. Prints, per type, how
// many came back exact, longer or shorter than the original.

#include "support/FatTestSupport.h"
#include "support/DriveCard.h"

#include "camrescue/fat/BootSector.h"
#include "camrescue/shell/LanguageStrings.h"
#include "camrescue/deepscan/DeepScan.h"
#include "camrescue/wizard/filedet.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>

using namespace camrescue;
using namespace camrescue::test;
namespace fs = std::filesystem;

namespace {

bool startsWith(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& prefix, std::size_t n) {
    n = std::min({n, prefix.size()});
    return a.size() >= n && std::equal(prefix.begin(), prefix.begin() + static_cast<std::ptrdiff_t>(n), a.begin());
}

// Where the end rule (the first FF D9 followed by zeros to the end of its
// sector, or ending a sector) cuts a JPEG laid at a sector boundary; the
// bytes past the file in its last sector are zeros on a fresh card.
std::size_t jpegCut(const std::vector<std::uint8_t>& f) {
    for (std::size_t p = 0; p + 1 < f.size(); ++p) {
        if (f[p] != 0xFF || f[p + 1] != 0xD9) continue;
        const std::size_t c = p + 2;
        if (c % 512 == 0) return c;
        const std::size_t sectorEnd = (c / 512 + 1) * 512;
        bool zeros = true;
        for (std::size_t i = c; i < std::min(sectorEnd, f.size()) && zeros; ++i) zeros = f[i] == 0;
        if (zeros) return c;
    }
    return 0;
}

}  // namespace

TEST_F(FatEngineTest, RealCameraFilesComeBackFromTheDeepScan) {
    CAMRESCUE_REQUIRE_TESTDATA();
    ReleaseFileTypes();
    LoadFileTypes(binDir().string());
    RecoveryWizardTexts texts;
    LoadRecoveryWizardTexts(texts, "English");

    // The card: every file of the test data, then a quick format over it.
    const fs::path image = tmp / "card.img";
    makeFatImage(image, 40 * 1024, 32, "-s 1");
    std::map<std::string, std::vector<std::uint8_t>> originals;
    int n = 0;
    for (const char* sub : {"jpeg", "raw", "video", "audio"}) {
        for (const auto& e : fs::directory_iterator(testDataDir() / sub)) {
            if (!e.is_regular_file()) continue;
            const std::string target = "F" + std::to_string(++n) + e.path().extension().string();
            mtools(image, "mcopy", "'" + e.path().string() + "' ::" + target);
            originals[std::string(sub) + "/" + e.path().filename().string()] = readFileBytes(e.path());
        }
    }
    mustRun("mkfs.fat -F 32 -s 1 -i 87654321 '" + image.string() + "' >/dev/null");
    useDrives("E=" + image.string() + ",removable");

    FATEngine boot;
    ASSERT_TRUE(boot.ReadDeviceBootSector(DriveCard('E')));
    DriveGeometry g;
    ASSERT_TRUE(QueryGeometry(5, g));
    DeepScanSettings s;
    s.drive = 5;
    s.device = DriveCard();
    s.bytesPerSector = g.BytesPerSector;
    s.totalSectors = g.TotalSectors;
    s.sectorsAtOnce = 4000;
    s.retryCount = 2;
    s.deepScanFolder = dest;
    RecoveryView view;
    bool stop = false;
    std::int64_t counter = 0;
    DeepScan scan(s, FileTypesCatalogue(), texts, view, stop, counter);
    std::int32_t found = 0;
    ASSERT_TRUE(scan.RunDeepScan(found).completed);

    std::vector<std::vector<std::uint8_t>> carved;
    for (const auto& e : fs::directory_iterator(dest)) carved.push_back(readFileBytes(e.path()));

    struct Tally { int files = 0, exact = 0, longer = 0, shorter = 0, missing = 0; };
    std::map<std::string, Tally> byType;
    int jpegCuttable = 0, jpegCuttableExact = 0;
    for (const auto& entry : originals) {
        const std::string& name = entry.first;
        const std::vector<std::uint8_t>& bytes = entry.second;
        std::string ext = fs::path(name).extension().string().substr(1);
        for (auto& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        Tally& t = byType[ext];
        ++t.files;
        // The carved file that starts with this file's first bytes (a file cut
        // short by a start inside it may hold fewer than 4096 of them).
        const auto match = std::find_if(carved.begin(), carved.end(), [&](const auto& c) {
            const std::size_t k = std::min<std::size_t>({4096, bytes.size(), c.size()});
            return k >= 512 && startsWith(c, bytes, k);
        });
        if (match == carved.end()) {
            ++t.missing;
            continue;
        }
        if (*match == bytes) ++t.exact;
        else if (match->size() > bytes.size() && startsWith(*match, bytes, bytes.size())) ++t.longer;
        else ++t.shorter;
        if (ext == "JPG" && jpegCut(bytes) == bytes.size()) {
            ++jpegCuttable;
            if (*match == bytes) ++jpegCuttableExact;
            else ADD_FAILURE() << name << ": its end can be found, yet it did not come back exact";
        }
    }
    std::cout << "type\tfiles\texact\tlonger\tshorter\tnot found\n";
    for (const auto& [ext, t] : byType)
        std::cout << ext << "\t" << t.files << "\t" << t.exact << "\t" << t.longer << "\t" << t.shorter << "\t" << t.missing << "\n";
    std::cout << "JPEGs whose end the rule can find: " << jpegCuttable << ", exact: " << jpegCuttableExact << "\n";
    // Every camera JPEG starts a carved file.
    EXPECT_EQ(byType["JPG"].missing, 0);
    EXPECT_GT(jpegCuttable, 10);
}
