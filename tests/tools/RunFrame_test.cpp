// The run frame the three device tools share: chunk size, pacing, the
// percentage format, the file choice and the per-drive boot sector reading.

#include "camrescue/tools/DeviceToolsInternal.h"
#include "tools/ToolsTestSupport.h"

#include "camrescue/platform/Folders.h"
#include "camrescue/tools/TransferProgress.h"

#include "camrescue/fat/BootSector.h"

namespace camrescue::test {
namespace {

// The size passed in is a hundredth of the capacity. It is rounded to whole bytes, cut down to
// whole sectors and capped at 1 MiB. For 63963136 bytes that is 639631.36, so 639631 bytes, which
// hold 1249 sectors of 512, or 639488 bytes. Zero, negative and sub-sector sizes all give 0.
TEST(ChooseChunkSize, FollowsTheCapacityFigures) {
    struct Case {
        double size;
        std::int32_t bytesPerSector;
        std::int32_t chunk;
    } cases[] = {
        {63963136 / 100.0, 512, 639488},    // 1249 sectors
        {1000000000 / 100.0, 512, 1048576}, // above 1 MiB: 1 MiB
        {1048576.0, 512, 1048576},
        {1048576.5, 512, 1048576},
        {25600 / 100.0, 512, 0},            // below one sector
        {51149 / 100.0, 512, 0},            // 511.49 rounds to 511
        {51150 / 100.0, 512, 512},          // 511.5 rounds half to even: 512
        {51250 / 100.0, 512, 512},          // 512.5 rounds half to even: 512
        {153650 / 100.0, 512, 1536},        // 1536.5 -> 1536
        {5000.0, 2048, 4096},               // whole sectors of a 2048-byte volume
        {0.0, 512, 0},
        {-10.0, 512, 0},
        {4096.0, 0, 0},                     // no sector size: nothing to transfer
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseChunkSize(c.size, c.bytesPerSector), c.chunk) << c.size << " / " << c.bytesPerSector;
}

// The interval is the rounded chunk count plus one, divided by 20 and rounded to nearest.
// 1000000000 bytes in chunks of 1048576 make 953.67, so 954 chunks, and 955 / 20 = 47.75 becomes
// 48.
TEST(PacingInterval, ServicesTheLoopAboutTwentyTimes) {
    EXPECT_EQ(PacingInterval(63963136.0, 639488), 5);
    EXPECT_EQ(PacingInterval(1000000000.0, 1048576), 48);
    EXPECT_EQ(PacingInterval(3000000000.0, 1048576), 143);   // (2861 + 1) / 20 = 143.1
    EXPECT_EQ(PacingInterval(51150.0, 512), 5);               // 99.9 chunks -> 100 -> 101 / 20
    // A chunk size of 0 must not end in a division by zero; the interval falls back to 1.
    EXPECT_EQ(PacingInterval(1000.0, 0), 1);

    // The interval comes first, the chunk number second: a chunk is due when its number is a
    // multiple of the interval.
    EXPECT_TRUE(PacingDue(1, 7));
    EXPECT_TRUE(PacingDue(5, 10));
    EXPECT_FALSE(PacingDue(5, 11));
}

// Trailing zeros go but the point stays, hence "50.%". The ratio 0.019995 is 1.9995 percent, which
// rounds to 2.00 and prints as "2.%"; the restore failure message at 1278976 of 63963136 bytes
// relies on this.
TEST(FormatPercent, WritesTheDecimalPointAndUpToTwoDecimals) {
    struct Case {
        double ratio;
        const char* text;
    } cases[] = {
        {0.5, "50.%"},      {0.524288, "52.43%"}, {0.0, "0.%"},       {1.0, "100.%"},
        {0.125, "12.5%"},   {0.019995, "2.%"},    {0.00006, "0.01%"}, {0.00004, "0.%"},
        {0.333333, "33.33%"}, {0.0202516, "2.03%"}, {0.07, "7.%"},     {0.0705, "7.05%"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatPercent(c.ratio), c.text) << c.ratio;
}

// A suite name of its own is needed because GoogleTest does not let TEST and TEST_F share one, and
// RunFrame is used with TEST.
class RunFrameTest : public ToolsTest {};

// Units are binary, and the time left is the remaining bytes over the average speed so far. 1 GB
// in 64 s is 16 MB/s, so the other 7 GB take 7168 / 16 = 448 s, or 7 min 28 s.
TEST(RunFrame, ProgressSaysBytesSpeedAndTimeLeft) {
    struct Case {
        std::uint64_t done, total;
        double seconds;
        const char* text;
    } cases[] = {
        {0, 64u << 20, 0, "0 KB of 64.0 MB"},                  // nothing measured yet: no "?/s, ? left"
        {16u << 20, 64u << 20, 2, "16.0 MB of 64.0 MB, 8.0 MB/s, 6 s left"},
        {1u << 30, 8ull << 30, 64, "1.0 GB of 8.0 GB, 16.0 MB/s, 7 min 28 s left"},
        {500 * 1024, 500 * 1024, 1, "500 KB of 500 KB, 500 KB/s, 0 s left"},
    };
    for (const Case& c : cases) EXPECT_EQ(TransferProgressText(c.done, c.total, c.seconds), c.text) << c.text;
    EXPECT_EQ(TransferProgressText(16u << 20, 64u << 20, 2, "%1 von %2, %3/s, noch %4"),
              "16.0 MB von 64.0 MB, 8.0 MB/s, noch 6 s");
    // A translated pattern must lose its speed and time part too while nothing is measured.
    EXPECT_EQ(TransferProgressText(0, 64u << 20, 0, "%1 von %2, %3/s, noch %4"), "0 KB von 64.0 MB");
    // The total is 3 h 2 min 5 s: from hours on the seconds are dropped and the minutes padded to
    // two digits.
    EXPECT_EQ(DurationText(3 * 3600 + 125), "3 h 02 min");
}

// The label becomes part of a file name, so inner spaces turn into hyphens, trailing ones vanish
// and an empty label is replaced by "card".
TEST(RunFrame, TheBackupSuggestsTheLabelAndTheDate) {
    EXPECT_EQ(SuggestedImageName("CANON", "2026-12-16"), "CANON-2026-12-16.img");
    EXPECT_EQ(SuggestedImageName("NIKON D50 ", "2026-12-16"), "NIKON-D50-2026-12-16.img");
    EXPECT_EQ(SuggestedImageName("", "2026-12-16"), "card-2026-12-16.img");
    EXPECT_EQ(SuggestedImageName("../x/", "2026-12-16"), "x-2026-12-16.img");  // nothing of a path
}

TEST_F(RunFrameTest, ASavedImageStartsInTheDocumentsFolderAndGetsImgWithoutAnExtension) {
    scripted.files = {"/abs/card", "/abs/card.raw"};
    EXPECT_EQ(AskForImageFile("Save Card Image As", 0x8006, true, "CANON-2026-12-16.img"), "/abs/card.img");
    EXPECT_EQ(AskForImageFile("Save Card Image As", 0x8006, true), "/abs/card.raw");
    ASSERT_EQ(scripted.fileChoices.size(), 2u);
    // The suggested name travels in the same field as the folder, joined to it by a slash; without
    // a suggestion the field holds the folder alone.
    EXPECT_EQ(scripted.fileChoices[0].initialFolder, documentsFolder() + "/CANON-2026-12-16.img");
    EXPECT_EQ(scripted.fileChoices[1].initialFolder, documentsFolder());
}

TEST_F(RunFrameTest, TheFileChoiceCarriesTitleModeAndFlagsAndGivesAFullPath) {
    scripted.files = {"relative/card.img", "/abs/other.img"};
    EXPECT_EQ(AskForImageFile("Save Card Image As", 0x8006, true),
              (std::filesystem::current_path() / "relative/card.img").string());
    EXPECT_EQ(AskForImageFile("Open Card Image", 0x1000, false), "/abs/other.img");
    // Both scripted files are used up by now, which the scripted dialog answers as a cancel;
    // callers see an empty path.
    EXPECT_EQ(AskForImageFile("Open Card Image", 0x1000, false), "");  // cancelled
    ASSERT_EQ(scripted.fileChoices.size(), 3u);
    EXPECT_EQ(scripted.fileChoices[0].title, "Save Card Image As");
    EXPECT_TRUE(scripted.fileChoices[0].save);
    EXPECT_TRUE(scripted.fileChoices[0].overwritePrompt);
    EXPECT_EQ(scripted.fileChoices[1].title, "Open Card Image");
    EXPECT_FALSE(scripted.fileChoices[1].save);
    EXPECT_FALSE(scripted.fileChoices[1].overwritePrompt);
}

// Every run reads the boot sector of its own drive: the sector size and
// reserved area of one card are never used for another, and a card whose boot
// sector cannot be read is not taken as known because another one was.
TEST_F(RunFrameTest, EachReadingIsThatOfTheDriveAsked) {
    // The two cards differ in sector size and in reserved sectors, so a value left over from the
    // other card shows up in either check.
    makeCard(tmp / "e.img", {.bytes = 4 << 20, .bytesPerSector = 512, .reservedSectors = 32});
    makeCard(tmp / "f.img", {.bytes = 8 << 20, .bytesPerSector = 2048, .reservedSectors = 6});
    writeFileBytes(tmp / "g.img", std::vector<std::uint8_t>(1 << 20, 0));  // no file system at all
    useDrives("E=" + path("e.img") + ",removable;F=" + path("f.img") + ",removable;G=" + path("g.img") +
              ",removable");

    // CurrentBootFacts and GeometryKnown take no drive: they speak of the latest reading, so this
    // call has to come before them.
    EnsureBootSectorRead(E);
    ASSERT_TRUE(GeometryKnown());
    EXPECT_EQ(tools_detail::CurrentBootFacts().bytesPerSector, 512);
    EXPECT_EQ(tools_detail::CurrentBootFacts().reservedSectors, 32);
    EXPECT_DOUBLE_EQ(GetDeviceCapacity(E), 4 << 20);

    EnsureBootSectorRead(F);
    ASSERT_TRUE(GeometryKnown());
    EXPECT_EQ(tools_detail::CurrentBootFacts().bytesPerSector, 2048);
    EXPECT_EQ(tools_detail::CurrentBootFacts().reservedSectors, 6);

    // F was read successfully just before, so this fails if a bad reading leaves the earlier facts
    // standing.
    EnsureBootSectorRead(G);
    EXPECT_FALSE(GeometryKnown());

    // The latest reading, that of G, failed, yet the target of F must still come out complete.
    const DeviceToolTarget t = DescribeToolTarget(F);
    EXPECT_EQ(t.letter, 'F');
    EXPECT_EQ(t.source, path("f.img"));
    EXPECT_TRUE(t.bootSectorRead);
    // The reserved area ends at 6 * 2048 = 12288; with E's 512-byte sectors it would wrongly be
    // 3072.
    EXPECT_EQ(t.eraseStart(), 6u * 2048u);
    EXPECT_DOUBLE_EQ(t.capacity, 8 << 20);
}

}  // namespace
}  // namespace camrescue::test
