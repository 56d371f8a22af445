// Cards the file system pass can hardly read: an empty medium, a card image
// cut short, a card whose sectors after the boot sector all fail. The walk
// must not go on reading sector after unreadable sector to the end of what the
// boot sector claims (a 32 GiB card is 62 million sectors): past the root
// folder's own region, and on clusters only assumed to follow, an unreadable
// sector ends the folder.

#include "ReliabilitySupport.h"

#include "camrescue/platform/RaisedError.h"

#include <filesystem>

using namespace camrescue;
using namespace camrescue::test;
namespace fs = std::filesystem;

namespace {

struct UnreadableCase {
    const char* name;
    std::size_t keepBytes;   // bytes of the camera card kept in the image (0: an empty medium)
    const char* faults;
    int savedAtLeast;        // files the pass still saves
};

const std::vector<UnreadableCase> kUnreadable = {
    // Nothing to read: the default layout's root region is walked, then the pass ends.
    {"EmptyMedium", 0, "", 0},
    // The card's first 96 KiB: the root folder and DCIM are there, the rest is not.
    {"CardCutShort", 96 * 1024, "", 0},
    // Only the boot sector answers.
    {"OnlyTheBootSectorReads", std::size_t(-1), ",bad=1-65535", 0},
    // The table and the root folder answer, no cluster does: each folder's
    // first cluster is known, nothing after it.
    {"NoClusterReads", std::size_t(-1), ",bad=164-65535", 0},
    // A blank table (clusters taken as consecutive) and every data sector
    // after the folders unreadable.
    {"BlankTableAndUnreadableData", std::size_t(-1), ",bad=4-67+188-65535", 0},
};

class UnreadableCardTest : public FatEngineTest, public ::testing::WithParamInterface<UnreadableCase> {};

}  // namespace

TEST_P(UnreadableCardTest, ThePassEndsWithoutWalkingEveryClaimedSector) {
    const UnreadableCase& c = GetParam();
    if (!fs::exists(fixturesDir() / "fat16_s4_camera.img")) GTEST_SKIP() << "the fixture cards are not built";
    FixtureCard card = FixtureCard::load("fat16_s4_camera");
    card.bytes.resize(std::min(card.bytes.size(), c.keepBytes));
    const FixtureCard copy = card.copyTo(tmp / "card.img");
    useDrives("E=" + copy.image.string() + ",removable" + c.faults);

    RecordingListener listener;
    FATEngine engine(&listener);
    engine.setSearchAllowed(allowAll);
    engine.SetDestFolder(dest);
    engine.SetSectorsAtOnce(64);
    try {
        engine.PreScan("E");
    } catch (const RaisedError&) {
    }
    // The walk hands over to the event loop before every entry it reads: a
    // walk over every sector the volume claims (65,536 of them here, 262,144
    // in the default layout) would do so more than a million times.
    EXPECT_LT(scripted.pumpCount, 5000) << "entries read: the walk went on over unreadable sectors";
    EXPECT_GE(static_cast<int>(listener.saved.size()), c.savedAtLeast);
    for (const std::string& p : treeBelow(dest)) {
        std::string why;
        EXPECT_TRUE(saneFileName(p, &why)) << p << ": " << why;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, UnreadableCardTest, ::testing::ValuesIn(kUnreadable),
                         [](const ::testing::TestParamInfo<UnreadableCase>& info) { return std::string(info.param.name); });
