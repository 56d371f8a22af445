// The Vudev Azoz over every generated card image, checked against the ground
// truth written beside each image: every live file of a wanted type, and every
// deleted file whose clusters stayed contiguous and untouched, comes back
// byte-exact.

#include "support/FatTestSupport.h"
#include "support/DriveCard.h"

#include "camrescue/platform/RaisedError.h"
#include "camrescue/wizard/filedet.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

using namespace camrescue;
using namespace camrescue::test;
namespace fs = std::filesystem;

namespace {

// One row of a truth file, kept as text apart from the size. The test compares these strings
// literally: "yes" and "no" for the two flags, and "-" for a row without a hash.
struct TruthRow {
    std::string path, shortName, state, sha256, contiguous, overwritten;
    std::int64_t size = 0;
};

// Columns are taken by position, and the fifth (f[4]) is not kept. A size that is not a number
// makes std::stoll throw, which fails the test.
std::vector<TruthRow> readTruth(const fs::path& file) {
    std::vector<TruthRow> rows;
    for (const std::vector<std::string>& f : test::readTsvRows(file)) {
        // f[7] is read below, so a shorter row is dropped whole.
        if (f.size() < 8) continue;
        TruthRow r;
        r.path = f[0];
        r.shortName = f[1];
        r.state = f[2];
        r.size = std::stoll(f[3]);
        r.contiguous = f[5];
        r.overwritten = f[6];
        r.sha256 = f[7];
        rows.push_back(r);
    }
    return rows;
}

// A dot counts only after the last slash: "DCIM.X/README" has its dot at 4 and its slash at 6, so
// it gives "", while "DCIM/A.JPG" gives "JPG".
std::string extensionOf(const std::string& path) {
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    return dot == std::string::npos || (slash != std::string::npos && dot < slash) ? "" : path.substr(dot + 1);
}

}  // namespace

TEST_F(FatEngineTest, FixtureCardsComeBackAsTheirGroundTruthSays) {
    const fs::path dir = fixturesDir();
    if (!fs::exists(dir / "fixtures.tsv")) GTEST_SKIP() << "fixture images not generated in " << dir;
    ReleaseFileTypes();
    LoadFileTypes(binDir().string());

    int imagesChecked = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() != ".img") continue;
        const std::string name = entry.path().stem().string();
        SCOPED_TRACE(name);
        const bool partitioned = fs::exists(dir / (name + ".partitions.tsv"));
        useDrives("E=" + entry.path().string() + ",removable" + (partitioned ? ",partition=1" : ""));
        // Each image gets its own folder, so a file saved from one card cannot satisfy another
        // card's truth.
        const std::string out = dest + name + "/";
        RecordingListener events;
        FATEngine engine(&events);
        engine.SetDestFolder(out);
        engine.SetSectorsAtOnce(64);
        try {
            ScanDriveNumbered(engine, 'E');
        } catch (const RaisedError& e) {
            // 64 KiB clusters are refused.
            EXPECT_EQ(name, "fat12_s128_64k") << e.number() << " " << e.description();
            EXPECT_EQ(events.errors, std::vector<std::string>{"BytesPerCluster > 32768"});
            EXPECT_EQ(e.number(), 10);
            // A refused card has no output to compare and is left out of imagesChecked.
            continue;
        }
        ++imagesChecked;
        EXPECT_EQ(events.infos.back(), "Finished Pre-Scan");
        std::multiset<std::string> savedHashes;
        std::set<std::string> savedNames;
        for (const auto& f : fs::directory_iterator(out)) {
            savedHashes.insert(sha256File(f.path()));
            savedNames.insert(f.path().filename().string());
        }
        int expectedBack = 0;
        for (const TruthRow& r : readTruth(dir / (name + ".truth.tsv"))) {
            if (r.path.back() == '/' || r.sha256 == "-") continue;
            if (!IsSearchAllowed(extensionOf(r.path))) continue;
            // Without a slash, rfind gives npos, and npos + 1 wraps to 0, so the whole path is the
            // name.
            const std::string base = r.path.substr(r.path.rfind('/') + 1);
            // On a card whose tables were wiped the folders are still there:
            // their files come back through consecutive clusters.
            const bool wiped = name.find("fatwiped") != std::string::npos || name == "fat16_s4_quickformat" ||
                               name.rfind("fat16_s1_reformat", 0) == 0;
            const bool intact = r.contiguous == "yes" && r.overwritten == "no";
            // Live files must come back even when fragmented. A deleted file with overwritten
            // "yes" is not required, and its absence is not checked either.
            const bool recoverable = r.state == "live" ||
                                     ((r.state == "deleted" || r.state == "deleted_dir_member") && intact) ||
                                     (r.state == "formatted" && wiped && intact);
            if (!recoverable) continue;
            ++expectedBack;
            EXPECT_TRUE(savedHashes.count(r.sha256)) << r.state << " " << r.path << " did not come back exactly";
            // Deleting a FAT entry overwrites the first byte of its short name, so only live files
            // are held to their names.
            if (r.state == "live") {
                EXPECT_TRUE(savedNames.count(base)) << r.path << " not saved under its own name";
            }
        }
        // An empty truth file, or one whose rows are all filtered out, would otherwise pass
        // unnoticed.
        EXPECT_GT(expectedBack, 0);
    }
    EXPECT_GE(imagesChecked, 10);
}
