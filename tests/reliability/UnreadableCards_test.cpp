// Cards the file system pass can hardly read: an empty medium, a card image
// cut short, a card whose sectors after the boot sector all fail. The walk
// must not go on reading sector after unreadable sector to the end of what the
// boot sector claims (a 32 GiB card is 62 million sectors): past the root
// folder's own region, and on clusters only assumed to follow, an unreadable
// sector ends the folder.

#include "ReliabilitySupport.h"
#include "support/DriveCard.h"

#include "camrescue/platform/RaisedError.h"

#include <filesystem>
#include <ostream>

using namespace camrescue;
using namespace camrescue::test;
namespace fs = std::filesystem;

namespace {

// The file system pass over a copy of card as drive E: (with the drive map's
// faults), every extension wanted, into dest; a raised error ends it like any
// other end. Afterwards every name in dest must be one a folder may hold.
class DamagedCardPassTest : public FatEngineTest {
protected:
    FixtureCard runPass(const FixtureCard& card, const std::string& faults, FATEngine& engine) {
        const FixtureCard copy = card.copyTo(tmp / "card.img");
        useDrives("E=" + copy.image.string() + ",removable" + faults);
        engine.setSearchAllowed(allowAll);
        engine.SetDestFolder(dest);
        engine.SetSectorsAtOnce(64);
        try {
            ScanDriveNumbered(engine, 'E');
        } catch (const RaisedError&) {
        }
        return copy;
    }
    void expectSaneNamesOnly() {
        for (const std::string& p : treeBelow(dest)) {
            std::string why;
            EXPECT_TRUE(saneFileName(p, &why)) << p << ": " << why;
        }
    }
};

}  // namespace

namespace {

struct UnreadableCase {
    const char* name;
    std::size_t keepBytes;   // bytes of the camera card kept in the image (0: an empty medium)
    const char* faults;
    int savedAtLeast;        // files the pass still saves
};

// Test names in the output: the case name.
void PrintTo(const UnreadableCase& c, std::ostream* os) { *os << c.name; }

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

class UnreadableCardTest : public DamagedCardPassTest, public ::testing::WithParamInterface<UnreadableCase> {};

}  // namespace

TEST_P(UnreadableCardTest, ThePassEndsWithoutWalkingEveryClaimedSector) {
    const UnreadableCase& c = GetParam();
    if (!fs::exists(fixturesDir() / "fat16_s4_camera.img")) GTEST_SKIP() << "the fixture cards are not built";
    FixtureCard card = FixtureCard::load("fat16_s4_camera");
    card.bytes.resize(std::min(card.bytes.size(), c.keepBytes));
    RecordingListener listener;
    FATEngine engine(&listener);
    runPass(card, c.faults, engine);
    // The walk hands over to the event loop before every entry it reads: a
    // walk over every sector the volume claims (65,536 of them here, 262,144
    // in the default layout) would do so more than a million times.
    EXPECT_LT(scripted.pumpCount, 5000) << "entries read: the walk went on over unreadable sectors";
    EXPECT_GE(static_cast<int>(listener.saved.size()), c.savedAtLeast);
    expectSaneNamesOnly();
}

INSTANTIATE_TEST_SUITE_P(Cases, UnreadableCardTest, ::testing::ValuesIn(kUnreadable),
                         [](const ::testing::TestParamInfo<UnreadableCase>& info) { return std::string(info.param.name); });

// Boot sectors whose numbers make no sense. The allocation table the pass
// loads is sized from them; it must stay within what the drive can hold
// (a cluster has at least one 512-byte sector), or a damaged card makes the
// program claim gigabytes of memory.

namespace {

struct BootPatch {
    const char* name;
    std::size_t offset;      // in the boot sector
    std::vector<std::uint8_t> bytes;
    std::size_t keepBytes = 0;   // the card cut to this many bytes (0: whole)
};

// Test names in the output: the case name.
void PrintTo(const BootPatch& c, std::ostream* os) { *os << c.name; }

const std::vector<BootPatch> kBootPatches = {
    // Sectors per FAT (FAT32 field) negative: the data area starts 1.7
    // billion sectors before the drive, and 1.7 billion clusters follow.
    {"NegativeFat32Size", 36, {0x0C, 0x00, 0x00, 0x9A}},
    // Sectors per FAT (FAT16 field) negative.
    {"NegativeFat16Size", 22, {0xFF, 0xFF}},
    // A volume of 2^31 - 1 sectors on a 32 MiB card.
    {"HugeVolume", 32, {0xFF, 0xFF, 0xFF, 0x7F}},
    // A drive shorter than one sector behind a boot sector claiming 32 MiB:
    // no cluster fits on it.
    {"DriveShorterThanASector", 0, {}, 300},
};

class AbsurdBootSectorTest : public DamagedCardPassTest, public ::testing::WithParamInterface<BootPatch> {};

}  // namespace

TEST_P(AbsurdBootSectorTest, TheTableStaysWithinTheDrive) {
    const BootPatch& c = GetParam();
    if (!fs::exists(fixturesDir() / "fat16_s4_camera.img")) GTEST_SKIP() << "the fixture cards are not built";
    FixtureCard card = FixtureCard::load("fat16_s4_camera");
    if (c.offset == 36) {
        // The FAT32 field counts only when the FAT16 one is 0.
        card.bytes[22] = 0;
        card.bytes[23] = 0;
    }
    std::copy(c.bytes.begin(), c.bytes.end(), card.bytes.begin() + static_cast<std::ptrdiff_t>(c.offset));
    if (c.keepBytes != 0) card.bytes.resize(c.keepBytes);
    RecordingListener listener;
    FATEngine engine(&listener);
    const FixtureCard copy = runPass(card, "", engine);
    const std::size_t clustersOnDrive = copy.bytes.size() / 512 / copy.sectorsPerCluster + 1;
    EXPECT_LE(engine.fatTable().size(), clustersOnDrive + 1);
    expectSaneNamesOnly();
}

INSTANTIATE_TEST_SUITE_P(Cases, AbsurdBootSectorTest, ::testing::ValuesIn(kBootPatches),
                         [](const ::testing::TestParamInfo<BootPatch>& info) { return std::string(info.param.name); });
