// Recovering from the image of a failing card that has its map beside it
// ("card.img.map"): the sectors the map does not list as read are zeros in
// the image, and both passes must take them for unreadable - the files that
// hold one are named as damaged, all others come back whole.

#include "ReliabilitySupport.h"
#include "support/DriveCard.h"

#include "camrescue/device/RescueMap.h"
#include "camrescue/fat/BootSector.h"
#include "camrescue/platform/RaisedError.h"
#include "camrescue/shell/LanguageStrings.h"
#include "camrescue/deepscan/DeepScan.h"
#include "camrescue/wizard/filedet.h"

#include <filesystem>
#include <fstream>

using namespace camrescue;
using namespace camrescue::test;
namespace fs = std::filesystem;

namespace {

class MappedImageTest : public FatEngineTest {
protected:
    void SetUp() override {
        FatEngineTest::SetUp();
        if (IsSkipped()) return;
        if (!fs::exists(fixturesDir() / "fat16_s4_camera.img")) GTEST_SKIP() << "the fixture cards are not built";
        card = FixtureCard::load("fat16_s4_camera");
    }

    // The image a rescue backup makes of the card when `unreadable` cannot be
    // read: those sectors zeros, the map listing everything else as read.
    void makeRescuedImage(const std::set<std::int64_t>& unreadable) {
        FixtureCard copy = card.copyTo(tmp / "card.img");
        RescueMap map(copy.bytes.size());
        map.set(0, copy.bytes.size(), '+');
        std::fstream f(copy.image, std::ios::in | std::ios::out | std::ios::binary);
        const std::vector<char> zeros(512, 0);
        for (std::int64_t s : unreadable) {
            map.set(static_cast<std::uint64_t>(s) * 512, 512, '-');
            f.seekp(s * 512);
            f.write(zeros.data(), 512);
        }
        f.close();
        ASSERT_EQ(map.save(copy.image.string() + ".map"), "");
        useDrives("E=" + copy.image.string() + ",removable");
    }

    // The sector of a file at byte offset `at` of it.
    std::int64_t sectorAt(const std::string& path, std::int64_t at) const {
        return card.sectorsOf(card.file(path))[static_cast<std::size_t>(at / 512)];
    }

    // The files the unreadable sectors touch within their bytes (slack after
    // a file's end is not the file).
    std::set<std::string> touched(const std::set<std::int64_t>& unreadable) const {
        std::set<std::string> names;
        for (const TruthFile& f : card.files) {
            if (f.state != "live") continue;
            const std::vector<std::int64_t> sectors = card.sectorsOf(f);
            for (std::size_t i = 0; i * 512 < static_cast<std::size_t>(f.size) && i < sectors.size(); ++i)
                if (unreadable.count(sectors[i])) names.insert(f.name);
        }
        return names;
    }

    FixtureCard card;
};

}  // namespace

TEST_F(MappedImageTest, TheFileSystemPassNamesExactlyTheFilesWithAnUnreadableSector) {
    const TruthFile& four = card.file("/DCIM/100CANON/IMG_0004.JPG");
    const std::set<std::int64_t> unreadable = {
        sectorAt("/DCIM/100CANON/IMG_0002.JPG", 40000),               // inside a photo
        sectorAt("/DCIM/100CANON/IMG_0003.JPG", 133074 - 1),          // a photo's last sector
        card.sectorsOf(four).back(),                                  // slack after IMG_0004's end
        card.clusterSector(16000),                                    // free space
    };
    ASSERT_GT(static_cast<std::int64_t>(card.sectorsOf(four).size()) * 512, four.size + 512);
    makeRescuedImage(unreadable);

    RecordingListener listener;
    FATEngine engine(&listener);
    engine.setSearchAllowed(allowAll);
    engine.SetDestFolder(dest);
    engine.SetSectorsAtOnce(64);
    ScanDriveNumbered(engine, 'E');

    std::set<std::string> damaged;
    for (const std::string& p : engine.damagedFiles()) damaged.insert(fs::path(p).filename().string());
    EXPECT_EQ(damaged, touched(unreadable));
    EXPECT_EQ(damaged, (std::set<std::string>{"IMG_0002.JPG", "IMG_0003.JPG"}));
    // Every other live file comes back whole; the damaged ones with zeros
    // where the card could not be read, not with what the image happened to hold.
    std::size_t whole = 0;
    for (const TruthFile& f : card.files) {
        if (f.state != "live" || f.path.rfind("/DCIM/100CANON/", 0) != 0) continue;
        const std::vector<std::uint8_t> got = readFileBytes(dest + f.name);
        EXPECT_EQ(got, card.contentWithout(f, unreadable)) << f.name;
        if (!damaged.count(f.name)) ++whole;
    }
    EXPECT_GT(whole, 3u);
}

TEST_F(MappedImageTest, TheDeepScanNamesExactlyTheFilesWithAnUnreadableSector) {
    const std::set<std::int64_t> unreadable = {
        sectorAt("/DCIM/100CANON/IMG_0002.JPG", 40000),
        sectorAt("/DCIM/100CANON/IMG_0005.JPG", 200000),
        sectorAt("/DCIM/100CANON/IMG_0005.JPG", 200512),
        card.clusterSector(16000),
    };
    makeRescuedImage(unreadable);
    ReleaseFileTypes();
    LoadFileTypes(binDir().string());
    RecoveryWizardTexts texts;
    LoadRecoveryWizardTexts(texts, "English");
    const std::string folder = dest + "My Recovered Device/Deep Scan/";
    fs::create_directories(folder);
    DeepScanSettings s;
    s.drive = 5;
    s.device = DriveCard();
    s.bytesPerSector = 512;
    s.totalSectors = static_cast<std::int64_t>(card.bytes.size() / 512);
    s.firstSector = card.firstDataSector;
    s.sectorsAtOnce = 4000;
    s.retryCount = 1;
    s.deepScanFolder = folder;
    RecoveryView view;
    view.setFileCount(0);
    bool stopFlag = false;
    std::int64_t counter = 0;
    DeepScan deep(s, FileTypesCatalogue(), texts, view, stopFlag, counter);
    std::int32_t found = 0;
    const DeepScanResult r = deep.RunDeepScan(found);
    ASSERT_TRUE(r.completed);
    EXPECT_EQ(r.unreadableSectors, 4);

    // Each output that is one of the card's photos (with zeros for its
    // unreadable sectors) is named damaged exactly when the photo holds one.
    const std::set<std::string> expected = touched(unreadable);
    std::set<std::string> damagedPhotos, wholePhotos;
    std::set<std::string> damagedOutputs;
    for (const std::string& p : r.damagedFiles) damagedOutputs.insert(fs::path(p).filename().string());
    for (const auto& [name, bytes] : filesIn(folder)) {
        for (const TruthFile& f : card.files) {
            if (f.state != "live" || bytes != card.contentWithout(f, unreadable)) continue;
            (damagedOutputs.count(name) ? damagedPhotos : wholePhotos).insert(f.name);
        }
    }
    EXPECT_EQ(damagedPhotos, expected);
    for (const std::string& n : expected) EXPECT_FALSE(wholePhotos.count(n)) << n;
    EXPECT_EQ(damagedOutputs.size(), expected.size());
    EXPECT_GT(wholePhotos.size(), 3u);
}

TEST_F(MappedImageTest, AMapThatCannotBeReadStopsTheReadingWithAClearMessage) {
    FixtureCard copy = card.copyTo(tmp / "card.img");
    writeFileBytes(copy.image.string() + ".map", std::vector<std::uint8_t>{'g', 'a', 'r', 'b', 'a', 'g', 'e', '\n'});
    useDrives("E=" + copy.image.string() + ",removable");
    // The file system pass reads nothing and tells its front end why.
    RecordingListener listener;
    FATEngine engine(&listener);
    engine.SetDestFolder((tmp / "out/").string());
    EXPECT_THROW(ScanDrive(engine, 'E'), EngineError);
    ASSERT_EQ(listener.notOpened.size(), 1u);
    const std::string& why = listener.notOpened[0];
    EXPECT_NE(why.find("The map beside the image cannot be read"), std::string::npos) << why;
    EXPECT_NE(why.find("card.img.map: line 1"), std::string::npos) << why;
    EXPECT_TRUE(engine.files().empty());
}
