// The exFAT pass over the card images made with mkfs.exfat and exfat-fuse
// (tests/fixtures/make_exfat_fixtures.py), checked against the ground truth
// written beside each image: live files, deleted contiguous files and a
// deleted fragmented file whose chain survived come back byte-exact under
// their names and folders; a card formatted again gives its old folders back;
// a damaged main boot region is passed over for the backup; a 2 TB card is
// read past sector 2^31, and the Deep Scan reaches its last sector.

#include "support/FatTestSupport.h"
#include "support/DriveCard.h"

#include "camrescue/shell/DriveList.h"
#include "camrescue/fat/BootSector.h"
#include "camrescue/platform/RaisedError.h"
#include "camrescue/shell/LanguageStrings.h"
#include "camrescue/deepscan/DeepScan.h"
#include "camrescue/wizard/RecoveryRun.h"
#include "camrescue/wizard/filedet.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

using namespace camrescue;
using namespace camrescue::test;
namespace fs = std::filesystem;

namespace {

struct TruthRow {
    std::string path, state, contiguous, overwritten, sha256, note;
    std::int64_t size = 0;
    bool folder() const { return !path.empty() && path.back() == '/'; }
    std::string name() const { return path.substr(path.rfind('/') + 1); }
};

std::vector<TruthRow> readTruth(const fs::path& file) {
    std::vector<TruthRow> rows;
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        std::string cell;
        while (std::getline(ss, cell, '\t')) f.push_back(cell);
        if (f.size() < 9) continue;
        TruthRow r;
        r.path = f[0];
        r.state = f[2];
        r.size = std::stoll(f[3]);
        r.contiguous = f[5];
        r.overwritten = f[6];
        r.sha256 = f[7];
        r.note = f[8];
        rows.push_back(r);
    }
    return rows;
}

std::string extensionOf(const std::string& path) {
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    return dot == std::string::npos || (slash != std::string::npos && dot < slash) ? "" : path.substr(dot + 1);
}

fs::path exfatFixtures() { return fixturesDir() / "exfat"; }

std::string skipReason() {
    const fs::path dir = exfatFixtures();
    std::ifstream skipped(dir / "SKIPPED");
    std::string why;
    if (skipped && std::getline(skipped, why)) return "exFAT fixture images were not made: " + why;
    if (!fs::exists(dir / "fixtures.tsv")) return "exFAT fixture images not generated in " + dir.string();
    return {};
}

#define REQUIRE_EXFAT_FIXTURES()                              \
    do {                                                      \
        const std::string why_ = skipReason();                \
        if (!why_.empty()) GTEST_SKIP() << why_;              \
    } while (0)

}  // namespace

class ExFatFixtureTest : public FatEngineTest {
protected:
    void SetUp() override {
        FatEngineTest::SetUp();
        if (IsSkipped()) return;
        ReleaseFileTypes();
        LoadFileTypes(binDir().string());
    }

    // Runs the file system pass on the image into its own folder, keeping the
    // card's folders; the saved files by path below the destination, with their hash.
    std::map<std::string, std::string> pass(const std::string& name, RecordingListener& events, bool keepFolders = true,
                                            std::int64_t* saved = nullptr) {
        useDrives("E=" + (exfatFixtures() / (name + ".img")).string() + ",removable");
        out = dest + name + "/";
        FATEngine engine(&events);
        engine.SetDestFolder(out);
        engine.SetSectorsAtOnce(64);
        engine.SetKeepFolders(keepFolders);
        ScanDriveNumbered(engine, 'E');
        if (saved) *saved = engine.savedCount();
        files = engine.files();
        firstData = engine.firstDataSector();
        std::map<std::string, std::string> found;
        if (fs::exists(out))
            for (const auto& f : fs::recursive_directory_iterator(out))
                if (f.is_regular_file()) found[fs::relative(f.path(), out).string()] = sha256File(f.path());
        return found;
    }

    std::string out;
    std::vector<FileRecord> files;
    std::int64_t firstData = 0;   // the last pass's first data sector (exFAT: its cluster heap)
};

TEST_F(ExFatFixtureTest, CameraCardsOfEachClusterSizeComeBackAsTheirGroundTruthSays) {
    REQUIRE_EXFAT_FIXTURES();
    for (const std::string name :
         {"exfat_c4k_camera", "exfat_c32k_camera", "exfat_c128k_camera", "exfat_c32k_backupboot"}) {
        SCOPED_TRACE(name);
        RecordingListener events;
        std::int64_t saved = 0;
        const auto found = pass(name, events, true, &saved);
        ASSERT_FALSE(events.infos.empty());
        EXPECT_EQ(events.infos.back(), "Finished Pre-Scan");
        // Every file counted saved is on disk, and nothing else is.
        EXPECT_EQ(saved, static_cast<std::int64_t>(found.size()));

        int live = 0, deleted = 0, chainKept = 0;
        for (const TruthRow& r : readTruth(exfatFixtures() / (name + ".truth.tsv"))) {
            if (r.folder() || !IsSearchAllowed(extensionOf(r.path))) continue;
            const std::string rel = r.path.substr(1);   // under its folder, by its own name
            const bool deletedRow = r.state == "deleted" || r.state == "deleted_dir_member";
            const bool intact = r.overwritten == "no";
            if (r.state == "live") {
                ++live;
                ASSERT_TRUE(found.count(rel)) << "live " << r.path << " not saved under its name and folder";
                EXPECT_EQ(found.at(rel), r.sha256) << "live " << r.path;
            } else if (deletedRow && intact && r.contiguous == "yes") {
                ++deleted;
                ASSERT_TRUE(found.count(rel)) << "deleted " << r.path << " not saved under its name and folder";
                EXPECT_EQ(found.at(rel), r.sha256) << "deleted " << r.path;
            } else if (deletedRow && intact && r.note.find("FAT chain kept") != std::string::npos) {
                // Deleted as Windows deletes: the chain is still in the FAT.
                ++chainKept;
                ASSERT_TRUE(found.count(rel)) << r.path;
                EXPECT_EQ(found.at(rel), r.sha256) << "deleted fragmented " << r.path << " (its chain survived)";
            } else if (deletedRow && r.note.find("FAT chain cleared") != std::string::npos) {
                // Saved, and the person is told it may be damaged.
                EXPECT_TRUE(found.count(rel)) << r.path;
                bool said = false;
                for (const std::string& e : events.errors)
                    said = said || (e.find("cluster chain is gone") != std::string::npos && e.find(r.name()) != std::string::npos);
                EXPECT_TRUE(said) << "no word that " << r.path << " lost its chain";
            }
        }
        EXPECT_GE(live, 10);
        EXPECT_GE(deleted, 4);
        EXPECT_EQ(chainKept, 1);
        // The Deep Scan starts at the cluster heap.
        EXPECT_GT(firstData, 24);
    }
}

TEST_F(ExFatFixtureTest, ADamagedMainBootRegionIsPassedOverForTheBackup) {
    REQUIRE_EXFAT_FIXTURES();
    RecordingListener events;
    const auto found = pass("exfat_c32k_backupboot", events);
    bool said = false;
    for (const std::string& i : events.infos) said = said || i.find("the backup boot region is used") != std::string::npos;
    EXPECT_TRUE(said);
    EXPECT_TRUE(found.count("DCIM/100CANON/IMG_0001.JPG"));

    // The same card with its backup region damaged too: nothing describes the volume.
    const fs::path copy = tmp / "both.img";
    fs::copy_file(exfatFixtures() / "exfat_c32k_backupboot.img", copy);
    {
        std::fstream f(copy, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(12 * 512 + 64);
        const std::string zeros(48, '\0');
        f.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    }
    useDrives("E=" + copy.string() + ",removable");
    RecordingListener none;
    FATEngine engine(&none);
    engine.SetDestFolder(dest + "both/");
    try {
        ScanDriveNumbered(engine, 'E');
        FAIL() << "a card without a usable boot region was read";
    } catch (const RaisedError& e) {
        EXPECT_EQ(e.number(), 10);
    }
}

TEST_F(ExFatFixtureTest, ACardFormattedAgainGivesItsOldFoldersAndPhotosBackUnderTheirNames) {
    REQUIRE_EXFAT_FIXTURES();
    RecordingListener events;
    std::int64_t saved = 0;
    const auto found = pass("exfat_c32k_reformatted", events, true, &saved);
    EXPECT_EQ(saved, static_cast<std::int64_t>(found.size()));
    int old = 0;
    for (const TruthRow& r : readTruth(exfatFixtures() / "exfat_c32k_reformatted.truth.tsv")) {
        if (r.folder() || !IsSearchAllowed(extensionOf(r.path))) continue;
        if (r.state == "live") {
            ASSERT_TRUE(found.count(r.path.substr(1))) << r.path;
            EXPECT_EQ(found.at(r.path.substr(1)), r.sha256);
            continue;
        }
        if (r.state != "formatted" || r.overwritten != "no") continue;
        // The old root was written over by the new one; the old DCIM
        // survives, so each photo comes back in its old folder, by its name:
        // FOUND.<cluster>/100CANON/IMG_0001.JPG.
        const std::string tail = r.path.substr(r.path.rfind('/', r.path.rfind('/') - 1) + 1);   // "100CANON/IMG_0001.JPG"
        bool back = false;
        for (const auto& [rel, sha] : found)
            back = back || (rel.size() > tail.size() && rel.compare(rel.size() - tail.size(), tail.size(), tail) == 0 &&
                            rel.rfind("FOUND.", 0) == 0 && sha == r.sha256);
        EXPECT_TRUE(back) << r.path << " not back as FOUND.n/" << tail;
        ++old;
    }
    EXPECT_GE(old, 8);
    bool folderNamed = false;
    for (const std::string& i : events.infos) folderNamed = folderNamed || i.rfind("FAT Directory : 101CANON @", 0) == 0;
    EXPECT_TRUE(folderNamed) << "the old folder 101CANON was not found by its name";
}

TEST_F(ExFatFixtureTest, ATwoTerabyteCardIsReadPastSector2To31) {
    REQUIRE_EXFAT_FIXTURES();
    const fs::path image = exfatFixtures() / "exfat_2tb_sparse.img";
    ASSERT_GT(fs::file_size(image), (std::uint64_t{1} << 31) * 512);
    useDrives("E=" + image.string() + ",removable");
    DriveGeometry g;
    ASSERT_TRUE(QueryGeometry(5, g));
    EXPECT_EQ(g.TotalSectors, static_cast<std::int64_t>(fs::file_size(image) / 512));
    EXPECT_GT(g.TotalSectors, std::int64_t{1} << 31);

    RecordingListener events;
    const auto found = pass("exfat_2tb_sparse", events);
    std::string sector;
    for (const TruthRow& r : readTruth(exfatFixtures() / "exfat_2tb_sparse.truth.tsv")) {
        if (r.folder()) continue;
        ASSERT_TRUE(found.count(r.path.substr(1))) << r.path;
        EXPECT_EQ(found.at(r.path.substr(1)), r.sha256) << r.path;
    }
    // The photo near the end is listed at its sector past 2^31.
    bool far = false;
    for (const std::string& i : events.infos) {
        if (i.rfind("FAT File : IMG_9999.JPG @ ", 0) != 0) continue;
        const auto at = i.find("(Sector ");
        ASSERT_NE(at, std::string::npos);
        far = std::stoll(i.substr(at + 8)) > (std::int64_t{1} << 31);
    }
    EXPECT_TRUE(far);
}

TEST_F(ExFatFixtureTest, TheDeepScanReachesTheLastSectorOfATwoTerabyteCard) {
    // A sparse 2 TB card of its own with a photo in its last sectors; the scan
    // runs over its last 16384 sectors only.
    const fs::path image = tmp / "two-tb.img";
    const std::uint64_t bytes = 2'000'398'934'016ull;   // a 2 TB card: 3,907,029,168 sectors
    {
        std::ofstream f(image, std::ios::binary);
    }
    fs::resize_file(image, bytes);
    std::vector<std::uint8_t> photo = makeContent(50 * 512 + 100, 7, true);
    for (std::size_t i = 4; i + 1 < photo.size() - 2; ++i)
        if (photo[i] == 0xFF) photo[i] = 0xFE;   // one end only
    const std::uint64_t at = bytes - 60 * 512;
    {
        std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(at));
        f.write(reinterpret_cast<const char*>(photo.data()), static_cast<std::streamsize>(photo.size()));
    }
    useDrives("E=" + image.string() + ",removable");
    DriveGeometry g;
    ASSERT_TRUE(QueryGeometry(5, g));
    ASSERT_EQ(g.TotalSectors, static_cast<std::int64_t>(bytes / 512));
    // The drive list shows it with its size instead of an overflow.
    EXPECT_EQ(FormatCapacityText(static_cast<std::int64_t>(bytes / 1024), "."), "1863.02 GB");

    RecoveryWizardTexts texts;
    LoadRecoveryWizardTexts(texts, "English");
    RecoveryView view;
    view.setFileCount(0);
    bool stopFlag = false;
    std::int64_t counter = 0;
    DeepScanSettings s;
    s.drive = 5;
    s.device = DriveCard();
    s.bytesPerSector = 512;
    s.totalSectors = g.TotalSectors;
    s.firstSector = g.TotalSectors - 16384;
    s.sectorsAtOnce = 4000;
    s.deepScanFolder = dest + "Deep Scan/";
    fs::create_directories(dest);
    DeepScan deep(s, FileTypesCatalogue(), texts, view, stopFlag, counter);
    std::int32_t found = 0;
    const DeepScanResult r = deep.RunDeepScan(found);
    EXPECT_TRUE(r.completed);
    EXPECT_EQ(r.readErrors, 0);
    ASSERT_EQ(r.found, 1);
    EXPECT_EQ(readFileBytes(s.deepScanFolder + "00001.JPG"), photo);
    EXPECT_EQ(view.ProgressBarValue, 100);
}

TEST_F(ExFatFixtureTest, TheDriveListNamesEachCardsFileSystemAndLabel) {
    REQUIRE_EXFAT_FIXTURES();
    const fs::path fat = fixturesDir() / "fat16_s4_camera.img";
    if (!fs::exists(fat)) GTEST_SKIP() << "FAT fixtures not generated";
    useDrives("E=" + (exfatFixtures() / "exfat_c32k_camera.img").string() + ",removable;F=" + fat.string() +
              ",removable;G=" + (exfatFixtures() / "exfat_c32k_backupboot.img").string() + ",removable");
    DriveListRecord view;
    DriveList list(view, DriveListTexts{}, ".");
    list.load();
    ASSERT_EQ(list.entries().size(), 3u);
    EXPECT_EQ(view.infoFileSystem, "exFAT, label EXFAT32K");
    list.selectDrive(1);
    EXPECT_EQ(view.infoFileSystem, "FAT16, label CAMERA");
    list.selectDrive(2);
    EXPECT_EQ(view.infoFileSystem, "exFAT, label BACKUPBOOT");   // from the backup boot region
}

TEST_F(ExFatFixtureTest, AWholeRecoveryRunOnAnExFatCardNeedsNoSecondPath) {
    // The recovery run as the page and the command line drive it: the file
    // system pass reads the exFAT card, and the Deep Scan starts at its
    // cluster heap and passes over the files saved whole under their names.
    REQUIRE_EXFAT_FIXTURES();
    LoadStoreTexts("English");
    RecoveryWizardTexts texts;
    LoadRecoveryWizardTexts(texts, "English");
    useDrives("E=" + (exfatFixtures() / "exfat_c32k_camera.img").string() + ",removable");
    SelectedDrive d;
    d.letter = 'E';
    d.mediaType = "Removable";
    ASSERT_TRUE(QueryGeometry(5, d.geometry));
    d.sectorsAtOnce = 4000;
    d.retryCount = 2;
    RecoveryView view;
    RecoveryRun run(view, texts);
    run.loadFileTypes = [] { LoadFileTypes(binDir().string()); };
    run.catalogue = [] { return FileTypesCatalogue(); };
    run.baseFolderOverride = dest;
    run.askFinalQuestion = false;
    scripted.answers = {Answer::Yes};   // run the Deep Scan
    const RecoveryOutcome r = run.Start(d);
    EXPECT_FALSE(r.turboFailed);
    EXPECT_TRUE(r.foreignFileSystem.empty());
    EXPECT_EQ(r.turboCount, 17);
    ASSERT_TRUE(r.deepScanRan);
    EXPECT_TRUE(r.deepScan.completed);
    EXPECT_GE(r.deepScan.alreadySaved, 10);
    EXPECT_GT(r.deepScanFrom, 24);
    std::size_t turboFiles = 0;
    for (const auto& f : fs::directory_iterator(dest + "My Recovered Device/Vudev Azoz/")) turboFiles += f.is_regular_file() && f.path().filename() != ".camrescue-check.json";
    EXPECT_EQ(turboFiles, 17u);
}
