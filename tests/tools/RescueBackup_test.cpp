// The backup of a failing card: bad areas skipped and narrowed down to single
// sectors, the map beside the image, continuing an interrupted backup (Stop,
// a pulled reader, a killed process), and the map format shared with GNU
// ddrescue.

#include "tools/ToolsTestSupport.h"

#include "camrescue/device/RescueMap.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace camrescue::test {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kCardBytes = 16 << 20;   // 32768 sectors; chunks of 327 sectors
constexpr std::uint64_t kSectors = kCardBytes / 512;

struct Range {
    std::uint64_t first, last;
};

std::string badField(const std::vector<Range>& bad) {
    std::string s;
    for (const Range& r : bad) s += (s.empty() ? ",bad=" : "+") + std::to_string(r.first) + "-" + std::to_string(r.last);
    return s;
}

// The map a backup of a card with these bad sectors must end with: exactly
// those sectors '-', everything else '+'.
std::vector<MapBlock> expectedBlocks(std::vector<Range> bad, std::uint64_t sectors) {
    std::sort(bad.begin(), bad.end(), [](const Range& a, const Range& b) { return a.first < b.first; });
    std::vector<MapBlock> out;
    std::uint64_t at = 0;
    for (const Range& r : bad) {
        if (r.first > at) out.push_back({at * 512, (r.first - at) * 512, '+'});
        out.push_back({r.first * 512, (r.last - r.first + 1) * 512, '-'});
        at = r.last + 1;
    }
    if (at < sectors) out.push_back({at * 512, (sectors - at) * 512, '+'});
    return out;
}

RescueMap loadMap(const std::string& path) {
    std::string why;
    std::optional<RescueMap> m = RescueMap::load(path, why);
    EXPECT_TRUE(m.has_value()) << path << ": " << why;
    return m ? *m : RescueMap();
}

std::string blocksText(const std::vector<MapBlock>& blocks) {
    std::string s;
    for (const MapBlock& b : blocks)
        s += std::to_string(b.pos / 512) + "+" + std::to_string(b.size / 512) + b.status + " ";
    return s;
}

bool inBad(std::uint64_t sector, const std::vector<Range>& bad) {
    for (const Range& r : bad)
        if (sector >= r.first && sector <= r.last) return true;
    return false;
}

// Every readable sector of the image equals the card's, every bad one is zeros.
void expectImageOfCard(const std::string& image, const std::string& card, const std::vector<Range>& bad) {
    ASSERT_EQ(fileSize(image), fileSize(card));
    const std::vector<std::uint8_t> a = readFileBytes(image), b = readFileBytes(card);
    std::uint64_t wrong = 0, firstWrong = UINT64_MAX;
    for (std::uint64_t s = 0; s < a.size() / 512; ++s) {
        const bool same = std::equal(a.begin() + s * 512, a.begin() + (s + 1) * 512, b.begin() + s * 512);
        const bool zero = std::all_of(a.begin() + s * 512, a.begin() + (s + 1) * 512, [](std::uint8_t v) { return v == 0; });
        if (inBad(s, bad) ? !zero : !same) {
            ++wrong;
            firstWrong = std::min(firstWrong, s);
        }
    }
    EXPECT_EQ(wrong, 0u) << "first wrong sector " << firstWrong;
}

class RescueBackupTest : public ToolsTest {
protected:
    void SetUp() override {
        ToolsTest::SetUp();
        card = makeCard(tmp / "card.img", {.bytes = kCardBytes, .reservedSectors = 32});
    }
    // One backup of drive E: into image; the outcome.
    DeviceToolOutcome backup(const std::string& drives, const std::string& image) {
        useDrives(drives);
        scripted = {};
        scripted.files = {image};
        view = {};
        return BackUpDevice(E, view);
    }
    std::string card;
};

// Bad areas of every size and place: one sector, a run inside a chunk, runs
// across chunk boundaries, a bad area larger than the first pass's jumps, the
// card's last sectors, several areas together.
TEST_F(RescueBackupTest, EveryReadableSectorIsCopiedAndTheMapListsExactlyTheBadOnes) {
    const std::vector<std::vector<Range>> cases = {
        {{3000, 3000}},
        {{1000, 1009}},
        {{653, 655}},                                 // across the boundary of the second and third chunk
        {{5000, 11999}},                              // 3.4 MiB: larger than the first jumps
        {{kSectors - 7, kSectors - 1}},               // the card's end
        {{40, 40}, {700, 980}, {20000, 20100}, {32000, 32001}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const std::vector<Range>& bad = cases[i];
        const std::string image = path("rescue" + std::to_string(i) + ".img");
        const DeviceToolOutcome r = backup("E=" + card + ",removable" + badField(bad), image);

        std::uint64_t badSectors = 0;
        for (const Range& x : bad) badSectors += x.last - x.first + 1;
        EXPECT_EQ(r.result, DeviceToolResult::Completed);
        EXPECT_EQ(r.badSectors, badSectors);
        EXPECT_EQ(r.bytesDone, kCardBytes - badSectors * 512);
        expectImageOfCard(image, card, bad);
        const RescueMap map = loadMap(image + ".map");
        EXPECT_EQ(blocksText(map.blocks()), blocksText(expectedBlocks(bad, kSectors)));
        EXPECT_EQ(map.currentStatus, '+');
        ASSERT_EQ(scripted.boxes.size(), 1u);
        EXPECT_EQ(scripted.boxes[0].icon, Icon::Exclamation);
        EXPECT_NE(scripted.boxes[0].text.find("The card has been backed up to the image file.\r\n" +
                                              std::to_string(badSectors) + " sector(s) could not be read"),
                  std::string::npos)
            << scripted.boxes[0].text;
        EXPECT_NE(scripted.boxes[0].text.find(std::to_string(bad[0].first)), std::string::npos);
        EXPECT_EQ(view.enabled, 1);
        // The progress ends with everything settled and says what was bad.
        ASSERT_FALSE(view.progress.empty());
        EXPECT_EQ(view.progress.back(), std::make_pair(kCardBytes, kCardBytes));
    }
}

TEST_F(RescueBackupTest, TheFirstPassSkipsBadAreasWithFewReads) {
    // A 4 MiB bad area costs the first pass a handful of failing reads, not
    // one per chunk, and the sector passes come after it.
    struct CountingView : RecordingView {
        std::vector<RescueProgress> seen;
        bool firstOnly = false;
        void ShowRescueProgress(const RescueProgress& p) override {
            seen.push_back(p);
            RecordingView::ShowRescueProgress(p);
        }
        bool FirstPassOnly() override { return firstOnly; }
    } counting;
    counting.firstOnly = true;
    useDrives("E=" + card + ",removable,bad=8192-16383");
    scripted.files = {path("first.img")};
    const DeviceToolOutcome r = BackUpDevice(E, counting);

    EXPECT_EQ(r.result, DeviceToolResult::Stopped);
    const RescueMap map = loadMap(path("first.img.map"));
    EXPECT_EQ(map.bytesWith('?'), 0u);
    EXPECT_EQ(map.bytesWith('+') + map.bytesWith('*'), kCardBytes);
    // Everything outside the bad area is read; the failed blocks lie inside it (chunk-rounded).
    for (const MapBlock& b : map.blocks())
        if (b.status == '*') {
            EXPECT_GE(b.pos, (8192u - 327u) * 512u);
            EXPECT_LE(b.end(), (16384u + 327u) * 512u);
        }
    std::size_t readsInFirstPass = 0;
    for (const RescueProgress& p : counting.seen)
        if (p.pass == 1 && p.phase == '?') ++readsInFirstPass;
    // One read of 128 sectors for each readable block, and a few failing
    // ones across the 64 blocks of the bad area.
    EXPECT_LT(readsInFirstPass, kSectors / 128 - 8192 / 128 + 16) << "the first pass read through the bad area";
    ASSERT_FALSE(counting.seen.empty());
    EXPECT_GT(counting.seen.back().bad, 0u);
    EXPECT_EQ(counting.seen.back().remaining, 0u);
    ASSERT_EQ(scripted.boxes.size(), 1u);
    EXPECT_NE(scripted.boxes[0].text.find("To continue, start the backup again with the same image file"), std::string::npos);

    // Started again on the same image: the sector passes finish it.
    scripted = {};
    scripted.files = {path("first.img")};
    view = {};
    const DeviceToolOutcome again = BackUpDevice(E, view);
    EXPECT_EQ(again.result, DeviceToolResult::Completed);
    EXPECT_EQ(again.badSectors, 8192u);
    EXPECT_EQ(blocksText(loadMap(path("first.img.map")).blocks()), blocksText(expectedBlocks({{8192, 16383}}, kSectors)));
    expectImageOfCard(path("first.img"), card, {{8192, 16383}});
}

// Scattered single bad sectors cost what they cost GNU ddrescue: one read of
// 64 KiB for every block of the card, and for each bad sector the 128
// sectors of its failed block trimmed one by one, then one retry.
TEST_F(RescueBackupTest, ScatteredBadSectorsCostOneBlockTrimmedEach) {
    struct CountingView : RecordingView {
        std::uint64_t reads = 0;
        void ShowRescueProgress(const RescueProgress& p) override {
            reads = p.readsThisRun;
            RecordingView::ShowRescueProgress(p);
        }
    } counting;
    const std::vector<Range> bad = {{100, 100}, {5000, 5000}, {12345, 12345}, {20000, 20000}, {31000, 31000}};
    useDrives("E=" + card + ",removable" + badField(bad));
    scripted.files = {path("scattered.img")};

    ASSERT_EQ(BackUpDevice(E, counting).result, DeviceToolResult::Completed);

    EXPECT_EQ(blocksText(loadMap(path("scattered.img.map")).blocks()), blocksText(expectedBlocks(bad, kSectors)));
    EXPECT_LE(counting.reads, kSectors / 128 + bad.size() * (128 + 1) + bad.size());
}

// An interrupted backup (Stop, a reader pulled at various points) continued
// on the same image ends with the image and map of an uninterrupted one.
TEST_F(RescueBackupTest, AnInterruptedBackupContinuedEndsLikeAnUninterruptedOne) {
    const std::vector<Range> bad = {{1500, 1510}, {9000, 12000}, {30000, 30000}};
    const std::string plain = "E=" + card + ",removable" + badField(bad);
    const std::string reference = path("reference.img");
    ASSERT_EQ(backup(plain, reference).result, DeviceToolResult::Completed);
    const std::string referenceBlocks = blocksText(loadMap(reference + ".map").blocks());

    struct Case {
        const char* name;
        std::string extra;     // drive map fields of the interrupted run
        int stopAfterReads;    // Stop pressed after that many reads (-1: none)
    } cases[] = {
        {"stopped in the first pass", "", 10},
        {"stopped while narrowing", "", 400},
        {"reader gone at once", ",gone=3", -1},
        {"reader gone in the first pass", ",gone=40", -1},
        {"reader gone while scraping", ",gone=900", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string image = path(std::string("interrupted-") + c.name + ".img");
        useDrives(plain + c.extra);
        scripted = {};
        scripted.files = {image};
        view = {};
        view.stopAfterChunks = c.stopAfterReads;
        const DeviceToolOutcome first = BackUpDevice(E, view);
        ASSERT_NE(first.result, DeviceToolResult::Completed);
        ASSERT_EQ(scripted.boxes.size(), 1u);
        const std::string& text = scripted.boxes[0].text;
        EXPECT_NE(text.find("To continue, start the backup again with the same image file: " + image), std::string::npos)
            << text;
        if (c.stopAfterReads < 0) {
            EXPECT_TRUE(first.readerGone);
            EXPECT_EQ(text.rfind("The card stopped answering", 0), 0u) << text;
        } else {
            EXPECT_EQ(first.result, DeviceToolResult::Stopped);
        }
        // What the interrupted run left: a valid map, and the image holds the
        // card's bytes wherever the map says they were read.
        const RescueMap left = loadMap(image + ".map");
        EXPECT_EQ(left.size(), kCardBytes);
        EXPECT_EQ(left.bytesWith('+'), first.bytesDone);
        for (const MapBlock& b : left.blocks()) {
            if (b.status == '+') {
                EXPECT_TRUE(sameBytes(PartialImagePath(image), card, b.pos, b.size)) << b.pos;
            }
            // A pulled reader marks nothing bad that is not.
            if (b.status == '-') {
                for (std::uint64_t s = b.pos / 512; s < b.end() / 512; ++s) EXPECT_TRUE(inBad(s, bad)) << s;
            }
        }

        // Continued with the reader back.
        const DeviceToolOutcome second = backup(plain, image);
        EXPECT_EQ(second.result, DeviceToolResult::Completed);
        EXPECT_EQ(blocksText(loadMap(image + ".map").blocks()), referenceBlocks);
        EXPECT_EQ(sha256File(image), sha256File(reference));
    }
}

TEST_F(RescueBackupTest, AnImageWithoutItsMapOrAMapWithoutItsImageIsNeverWrittenOver) {
    useDrives("E=" + card + ",removable");
    writeFileBytes(tmp / "lonely.img", std::vector<std::uint8_t>(4096, 0x11));
    writeFileBytes(tmp / "orphan.img.map", {'#', '\n'});
    writeFileBytes(tmp / "broken.img", std::vector<std::uint8_t>(4096, 0x22));
    writeFileBytes(tmp / "broken.img.map", {'n', 'o', '\n'});
    scripted.files = {path("lonely.img"), path("orphan.img"), path("broken.img"), path("fresh.img")};

    const DeviceToolOutcome r = BackUpDevice(E, view);

    EXPECT_EQ(r.result, DeviceToolResult::Completed);
    EXPECT_EQ(r.imagePath, path("fresh.img"));
    EXPECT_EQ(readFileBytes(tmp / "lonely.img"), std::vector<std::uint8_t>(4096, 0x11));
    EXPECT_FALSE(fs::exists(tmp / "orphan.img"));
    EXPECT_EQ(readFileBytes(tmp / "broken.img"), std::vector<std::uint8_t>(4096, 0x22));
    ASSERT_EQ(scripted.boxes.size(), 4u);
    EXPECT_EQ(scripted.boxes[0].text, "That file already exists. Please choose another name.");
    EXPECT_NE(scripted.boxes[1].text.find("without its image"), std::string::npos) << scripted.boxes[1].text;
    EXPECT_NE(scripted.boxes[2].text.find("cannot be read (line 1"), std::string::npos) << scripted.boxes[2].text;
    EXPECT_EQ(sha256File(path("fresh.img")), sha256File(card));
}

// ---------------------------------------------------------------------------
// The map format

TEST(RescueMapTest, ReadsAndWritesTheCommonMapfileFormat) {
    const std::string ddrescueText =
        "# Mapfile. Created by GNU ddrescue version 1.27\n"
        "# Command line: ddrescue -i 2MiB -s 512KiB card.img out.img out.map\n"
        "# current_pos  current_status  current_pass\n"
        "0x00270000     +               1\n"
        "#      pos        size  status\n"
        "0x00000000  0x00100000  +\n"
        "0x00100000  0x00100000  ?\n"
        "0x00200000  0x00080000  +\n"
        "0x00280000  0x00080000  ?\n"
        "0x00300000  0x00100000  ?\n";
    std::string why;
    std::optional<RescueMap> m = RescueMap::parse(ddrescueText, why);
    ASSERT_TRUE(m) << why;
    EXPECT_EQ(m->currentPos, 0x270000u);
    EXPECT_EQ(m->currentStatus, '+');
    EXPECT_EQ(m->size(), 0x400000u);
    // Neighbours of one status are one block.
    EXPECT_EQ(m->blocks(), (std::vector<MapBlock>{{0, 0x100000, '+'}, {0x100000, 0x100000, '?'},
                                                  {0x200000, 0x80000, '+'}, {0x280000, 0x180000, '?'}}));
    // Written and read again: the same map.
    std::optional<RescueMap> again = RescueMap::parse(m->format("test"), why);
    ASSERT_TRUE(again) << why;
    EXPECT_EQ(again->blocks(), m->blocks());
    EXPECT_EQ(again->currentPos, m->currentPos);
    // Two-field status lines (older tools) and decimal numbers are read too.
    ASSERT_TRUE(RescueMap::parse("1024 ?\n0 2048 +\n2048 512 -\n", why)) << why;

    // Changing blocks splits and merges them.
    RescueMap map(10 * 512);
    map.set(2 * 512, 3 * 512, '-');
    map.set(3 * 512, 512, '+');
    map.set(0, 2 * 512, '+');
    EXPECT_EQ(map.blocks(), (std::vector<MapBlock>{{0, 1024, '+'}, {1024, 512, '-'}, {1536, 512, '+'},
                                                   {2048, 512, '-'}, {2560, 2560, '?'}}));
    map.set(1024, 1024, '+');
    EXPECT_EQ(map.blocks().front(), (MapBlock{0, 2048, '+'}));
    EXPECT_TRUE(map.finished(0, 2048));
    EXPECT_FALSE(map.finished(0, 2049));
    EXPECT_EQ(map.bytesWith('-'), 512u);
}

TEST(RescueMapTest, TextThatIsNotAMapIsRefusedWithTheLine) {
    struct Case {
        const char* text;
        const char* why;
    } cases[] = {
        {"", "no current position"},
        {"0x0 ?\n0x0 0x100 +\n0x200 0x100 +\n", "line 3: the block does not start"},
        {"0x0 ?\n0x0 0x100 X\n", "line 2: not a block"},
        {"0x0 Q\n", "line 1: not a current position"},
        {"0x0 ?\n0x0 0x0 +\n", "line 2: the block's size"},
        {"0x0 ?\n0x0 0xFFFFFFFFFFFFFFFF +\n0xFFFFFFFFFFFFFFFF 0x10 +\n", "line 3"},
        {"0x0 ?\n-5 0x100 +\n", "line 2: not a block"},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_FALSE(RescueMap::parse(c.text, why)) << c.text;
        EXPECT_NE(why.find(c.why), std::string::npos) << c.text << ": " << why;
    }
}

// ---------------------------------------------------------------------------
// GNU ddrescue: each side continues the other's map.

class DdrescueMapTest : public RescueBackupTest {
protected:
    void SetUp() override {
        RescueBackupTest::SetUp();
        if (!haveTool("ddrescue") || !haveTool("ddrescuelog"))
            GTEST_SKIP() << "GNU ddrescue is not installed (Debian package gddrescue; scripts/install-deps installs it)";
    }
};

TEST_F(DdrescueMapTest, DdrescuelogReadsOurMapAndCountsTheSameBadSectors) {
    const std::vector<Range> bad = {{77, 77}, {2000, 2047}, {20000, 23999}};
    const std::string image = path("ours.img");
    ASSERT_EQ(backup("E=" + card + ",removable" + badField(bad), image).result, DeviceToolResult::Completed);

    std::string listed;
    ASSERT_EQ(runCommand("ddrescuelog -b 512 -l- '" + image + ".map'", &listed), 0);
    std::string expected;
    for (const Range& r : bad)
        for (std::uint64_t s = r.first; s <= r.last; ++s) expected += std::to_string(s) + "\n";
    EXPECT_EQ(listed, expected);
    std::string summary;
    ASSERT_EQ(runCommand("ddrescuelog -t '" + image + ".map'", &summary), 0);
    EXPECT_NE(summary.find("bad-sector:"), std::string::npos) << summary;
    EXPECT_NE(summary.find("in      3 area(s)"), std::string::npos) << summary;
}

TEST_F(DdrescueMapTest, DdrescueContinuesOurMap) {
    // Our backup stopped part way; ddrescue (reading the card without faults) finishes it.
    const std::string image = path("half.img");
    useDrives("E=" + card + ",removable");
    scripted.files = {image};
    view.stopAfterChunks = 30;
    ASSERT_EQ(BackUpDevice(E, view).result, DeviceToolResult::Stopped);
    ASSERT_GT(loadMap(image + ".map").bytesWith('?'), 0u);
    // ddrescue takes the unfinished image under its partial name.
    fs::rename(PartialImagePath(image), image);

    std::string out;
    ASSERT_EQ(runCommand("ddrescue -q '" + card + "' '" + image + "' '" + image + ".map' 2>&1", &out), 0) << out;
    const RescueMap after = loadMap(image + ".map");
    EXPECT_EQ(after.bytesWith('+'), kCardBytes);
    EXPECT_EQ(sha256File(image), sha256File(card));
}

TEST_F(DdrescueMapTest, WeContinueADdrescueMap) {
    // ddrescue copied two pieces of the card; camrescue finishes the copy on
    // the failing card and narrows its bad areas down.
    const std::string image = path("theirs.img");
    std::string out;
    ASSERT_EQ(runCommand("ddrescue -q -s 1MiB '" + card + "' '" + image + "' '" + image + ".map' 2>&1", &out), 0) << out;
    ASSERT_EQ(runCommand("ddrescue -q -i 6MiB -s 1000KiB '" + card + "' '" + image + "' '" + image + ".map' 2>&1", &out), 0)
        << out;
    const std::vector<Range> bad = {{4000, 4100}, {16000, 16000}};
    const DeviceToolOutcome r = backup("E=" + card + ",removable" + badField(bad), image);

    EXPECT_EQ(r.result, DeviceToolResult::Completed);
    EXPECT_EQ(r.badSectors, 102u);
    EXPECT_EQ(blocksText(loadMap(image + ".map").blocks()), blocksText(expectedBlocks(bad, kSectors)));
    expectImageOfCard(image, card, bad);
    // And ddrescue reads the map we finished.
    std::string listed;
    ASSERT_EQ(runCommand("ddrescuelog -b 512 -l- '" + image + ".map' | wc -l", &listed), 0);
    EXPECT_EQ(listed, "102\n");
}

// ---------------------------------------------------------------------------
// camrescue-cli backup killed mid-run and started again.

class RescueCliTest : public RescueBackupTest {
protected:
    void SetUp() override {
        RescueBackupTest::SetUp();
        if (!fs::exists(binDir() / "camrescue-cli")) GTEST_SKIP() << "camrescue-cli is not built";
    }
    std::string command(const std::string& drives, const std::string& image, const std::string& extra = {}) {
        return "env LC_ALL=C CAMRESCUE_REGISTRY='" + registeredStore().string() + "' CAMRESCUE_DRIVES='" + drives + "' '" +
               (binDir() / "camrescue-cli").string() + "' backup --drive E --to '" + image + "' " + extra;
    }
};

TEST_F(RescueCliTest, AKilledBackupContinuedEndsWithTheSameImageAndMap) {
    const std::vector<Range> bad = {{700, 750}, {9000, 9999}, {25000, 25000}};
    const std::string plain = "E=" + card + ",removable" + badField(bad);
    const std::string reference = path("reference.img");
    std::string out;
    ASSERT_EQ(runCommand(command(plain, reference) + " 2>&1", &out), 4) << out;
    EXPECT_NE(out.find("1052 unreadable sector(s) are zeros in the image: 700-750, 9000-9999, 25000"), std::string::npos)
        << out;

    // Killed while copying, and while narrowing the bad areas down (the
    // reader made slow, 3 ms a read, so that the kill lands inside the run).
    struct Case {
        const char* name;
        char killInPhase;
    } cases[] = {{"copying", '?'}, {"narrowing", '*'}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string image = path(std::string("killed-") + c.name + ".img");
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::execl("/bin/sh", "sh", "-c", ("exec " + command(plain + ",slow=3000", image) + " >/dev/null 2>&1").c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Wait until the map shows the phase, then kill without warning.
        bool reached = false;
        for (int i = 0; i < 3000 && !reached; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::string why;
            std::optional<RescueMap> m = RescueMap::load(image + ".map", why);
            // The map is saved at each phase's end: one saying trimming is
            // done is followed by seconds of scraping on the slow reader.
            reached = m && m->bytesWith('+') > 0 &&
                      (m->currentStatus == c.killInPhase || (c.killInPhase == '*' && m->currentStatus == '/'));
        }
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(reached) << "the map never showed the phase";
        ASSERT_TRUE(WIFSIGNALED(status));
        const RescueMap left = loadMap(image + ".map");
        for (const MapBlock& b : left.blocks()) {
            if (b.status == '+') {
                EXPECT_TRUE(sameBytes(PartialImagePath(image), card, b.pos, b.size)) << b.pos;
            }
        }

        const int rc = runCommand(command(plain, image) + " 2>&1", &out);
        EXPECT_EQ(rc, 4) << out;
        EXPECT_NE(out.find("Backup continued from its map"), std::string::npos) << out;
        EXPECT_EQ(blocksText(loadMap(image + ".map").blocks()), blocksText(loadMap(reference + ".map").blocks()));
        EXPECT_EQ(sha256File(image), sha256File(reference));
    }
}

TEST_F(RescueCliTest, APulledReaderSaysHowToContinue) {
    const std::string image = path("pulled.img");
    std::string out;
    const int rc = runCommand(command("E=" + card + ",removable,gone=20", image) + " 2>&1", &out);
    EXPECT_EQ(rc, 1) << out;
    EXPECT_NE(out.find("The card stopped answering"), std::string::npos) << out;
    EXPECT_NE(out.find("to continue where it stopped, run again:\n  camrescue-cli backup --drive E --to '" + image + "'"),
              std::string::npos)
        << out;
    ASSERT_EQ(runCommand(command("E=" + card + ",removable", image) + " 2>&1", &out), 0) << out;
    EXPECT_EQ(sha256File(image), sha256File(card));
}

}  // namespace
}  // namespace camrescue::test
