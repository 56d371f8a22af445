// Secure erase of cards that are image files, and the refusal of a drive in use.

#include "tools/ToolsTestSupport.h"

#include "camrescue/device/DriveDescription.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace camrescue::test {
namespace {

const std::string kQuestion =
    "All data on the card will be overwritten with zeros and cannot be recovered afterwards. Do you want to erase the card?";
// The question, what stays (the reserved area of that many bytes) and the card.
std::string question(std::uint64_t kept, char letter = 'E') {
    // kept is the reserved sector count times the sector size: 32 sectors of 512 bytes make 16384.
    // DescribeDrive runs when this is called, so a test calls useDrives first.
    return kQuestion + "\r\n\r\nWhat stays: the first " + std::to_string(kept) +
           " bytes of the card (its boot sector and reserved area, which hold the layout of its file system and none of "
           "your files). Every byte after them becomes zero; the card then reads as empty.\r\n\r\nCard: " +
           DescribeDrive(letter).text();
}

// Gives these tests their own suite name over the ToolsTest set-up. GoogleTest builds a new
// fixture for each test, so the boxes, the progress and the EnablePage count start afresh.
class EraseTest : public ToolsTest {};

TEST_F(EraseTest, TheReservedAreaStaysAndTheRestBecomesZerosUpToTheCapacity) {
    const std::uint64_t bytes = 63963136;
    const std::string card = makeCard(tmp / "card.img", {.bytes = bytes, .reservedSectors = 32});
    // The fill depends only on the seed, so the same spec gives the same bytes. This image keeps
    // what the card held before the erase, for comparing the 32 * 512 = 16384 bytes that must
    // survive.
    const std::string original = makeCard(tmp / "original.img", {.bytes = bytes, .reservedSectors = 32});
    useDrives("E=" + card + ",removable");
    scripted.answers = {Answer::Yes};

    const DeviceToolOutcome r = SecureEraseDevice(E, false, view);

    EXPECT_TRUE(r.completed());
    EXPECT_EQ(fileSize(card), bytes);
    EXPECT_TRUE(sameBytes(card, original, 0, 16384));
    EXPECT_TRUE(allZero(card, 16384, bytes - 16384));
    ASSERT_EQ(scripted.boxes.size(), 2u);
    // The question names the card it wipes, by its file and size, and Enter keeps it.
    EXPECT_EQ(scripted.boxes[0].text, question(16384));
    // question() takes the card's line from DescribeDrive too, so the comparison above would pass
    // whatever that line said. These literals pin the file name and the size, 63963136 / 1048576 =
    // 61.00.
    EXPECT_NE(scripted.boxes[0].text.find("Card: E: card.img, "), std::string::npos) << scripted.boxes[0].text;
    EXPECT_NE(scripted.boxes[0].text.find("61.00 MB"), std::string::npos) << scripted.boxes[0].text;
    EXPECT_EQ(scripted.boxes[0].buttons, Buttons::YesNo);
    EXPECT_EQ(scripted.boxes[0].defaultButton, Answer::No);
    EXPECT_EQ(scripted.boxes[0].icon, Icon::Exclamation);
    EXPECT_EQ(scripted.boxes[1].text, "The card has been erased.");
    EXPECT_EQ(scripted.boxes[1].icon, Icon::Information);
    EXPECT_TRUE(allTitled());
    EXPECT_EQ(view.enabled, 1);
    // Progress is a position on the card, so it counts the reserved area: the first chunk ends at
    // 655872. The 63946752 bytes to erase make 99 full chunks and a last one of 637440, which must
    // end exactly at the capacity.
    EXPECT_EQ(view.progress.front().first, 16384u + 639488u);
    EXPECT_EQ(view.progress.back().first, bytes);
}

TEST_F(EraseTest, AnswersOtherThanYesWriteNothingAndTheFlagSkipsTheQuestion) {
    const std::string card = makeCard(tmp / "card.img", {.bytes = 1 << 20, .reservedSectors = 8});
    useDrives("E=" + card + ",removable");
    const std::string before = sha256File(card);

    scripted.answers = {Answer::No};
    EXPECT_EQ(SecureEraseDevice(E, false, view).result, DeviceToolResult::Cancelled);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{question(4096)});
    EXPECT_EQ(sha256File(card), before);

    // Drops the boxes and answers of the first run, so the list below holds the second run alone.
    scripted = {};
    EXPECT_TRUE(SecureEraseDevice(E, true, view).completed());
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"The card has been erased."});
    EXPECT_TRUE(allZero(card, 8 * 512, (1 << 20) - 8 * 512));
    // view is not cleared between the runs, so this counts both: a cancelled run has to call
    // EnablePage as well.
    EXPECT_EQ(view.enabled, 2);
}

// The reserved area would end at 200 * 512 = 102400, past the card's 51200 bytes, so there is
// nothing to zero. That still counts as completed, with the usual closing message.
TEST_F(EraseTest, AReservedAreaAsLargeAsTheCapacityWritesNothing) {
    // 200 reserved sectors on a card of 100 sectors.
    const std::string card = makeCard(tmp / "card.img", {.bytes = 51200, .reservedSectors = 200});
    useDrives("E=" + card + ",removable");
    const std::string before = sha256File(card);
    EXPECT_TRUE(SecureEraseDevice(E, true, view).completed());
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"The card has been erased."});
    EXPECT_EQ(sha256File(card), before);
}

TEST_F(EraseTest, AWriteFailureReportsThePositionTheCapacityAndThePercentage) {
    // From byte 16,384 in chunks of 639,488 bytes, the third chunk (sectors
    // 2530 on) holds sector 3000.
    const std::string card = makeCard(tmp / "card.img", {.bytes = 63963136, .reservedSectors = 32});
    useDrives("E=" + card + ",removable,badwrite=3000-3000");

    const DeviceToolOutcome r = SecureEraseDevice(E, true, view);

    EXPECT_EQ(r.result, DeviceToolResult::Failed);
    EXPECT_FALSE(r.completed());
    // bytesDone is the position where the failed chunk starts, 16384 + 2 * 639488, not the number
    // of bytes zeroed. The percentage is that position over the whole capacity, 2.03; the erased
    // range alone would give 2.00.
    EXPECT_EQ(r.bytesDone, 1295360u);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"WriteFile call failed. Error code=5\r\n"
                                                   "Erasing stopped at byte 1295360 of 63963136 bytes (2.03%)"});
    EXPECT_EQ(scripted.boxes[0].icon, Icon::Exclamation);
    EXPECT_TRUE(allZero(card, 16384, 1295360 - 16384));
    // Sector 2530 can be written, but it belongs to the chunk that failed. It must keep its old
    // bytes, so that the reported position is where the zeros really end.
    EXPECT_FALSE(allZero(card, 1295360, 512));
}

TEST_F(EraseTest, ChecksBeforeTheWriteEndWithTheirMessage) {
    const std::string tiny = makeCard(tmp / "tiny.img", {.bytes = 25600, .reservedSectors = 1});
    useDrives("F=" + tiny + ",removable");
    const std::string tinyBefore = sha256File(tiny);

    // The flag skips the question, which leaves the refusal as the only box. A refused run also
    // calls EnablePage once.
    EXPECT_EQ(SecureEraseDevice(F, true, view).result, DeviceToolResult::Refused);
    EXPECT_EQ(boxTexts(), (std::vector<std::string>{"The card is too small to be copied."}));
    EXPECT_EQ(sha256File(tiny), tinyBefore);
    EXPECT_EQ(view.enabled, 1);
}

// A card whose first sector holds no valid boot sector (never formatted, or
// garbage there) is erased too: every sector from the first, and the
// question says so.
TEST_F(EraseTest, ACardWithNoValidBootSectorIsZeroedFromItsFirstSector) {
    std::vector<std::uint8_t> garbage(1 << 20);
    // Bytes 510 and 511 come out as 0x01 and 0x84, not the 0x55 0xAA of a boot sector: 510 * 131 +
    // 7 = 66817, which is 1 modulo 256. Only one byte in 256 is zero, so a sector left unwritten
    // would show.
    for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<std::uint8_t>(i * 131 + 7);
    writeFileBytes(tmp / "garbage.img", garbage);
    useDrives("E=" + path("garbage.img") + ",removable");
    scripted.answers = {Answer::Yes};

    const DeviceToolOutcome r = SecureEraseDevice(E, false, view);

    EXPECT_TRUE(r.completed()) << boxTexts()[0];
    EXPECT_TRUE(allZero(path("garbage.img"), 0, 1 << 20));
    ASSERT_EQ(scripted.boxes.size(), 2u);
    EXPECT_EQ(scripted.boxes[0].text, kQuestion + "\r\n\r\nThe card has no valid boot sector, so every sector of it, from "
                                                  "the first, becomes zero. Format it in the camera afterwards.\r\n\r\nCard: " +
                                          DescribeDrive('E').text());
    EXPECT_EQ(scripted.boxes[1].text, "The card has been erased.");
}

// The reserved area is that of the card being erased, also right after
// another card with a larger one was read.
TEST_F(EraseTest, TheStartIsTheReservedAreaOfTheDriveBeingErased) {
    const std::string big = makeCard(tmp / "e.img", {.bytes = 4 << 20, .reservedSectors = 64});
    const std::string small = makeCard(tmp / "f.img", {.bytes = 4 << 20, .reservedSectors = 6});
    const std::string original = makeCard(tmp / "original.img", {.bytes = 4 << 20, .reservedSectors = 6});
    useDrives("E=" + big + ",removable;F=" + small + ",removable");
    // Reads the card with 64 reserved sectors first. If its start, 32768, were used for F, the
    // bytes from 3072 up to there would keep their random content and the zero check would fail.
    EnsureBootSectorRead(E);

    EXPECT_TRUE(SecureEraseDevice(F, true, view).completed());
    EXPECT_TRUE(sameBytes(small, original, 0, 6 * 512));
    EXPECT_TRUE(allZero(small, 6 * 512, (4 << 20) - 6 * 512));
}

// A block device someone holds (as a mount does) is never written: the run
// says so plainly and writes nothing.
TEST_F(EraseTest, ADriveInUseIsRefusedWithAPlainMessage) {
    const std::string backing = makeCard(tmp / "card.img", {.bytes = 4 << 20, .reservedSectors = 8});
    // Seed 9 gives other content than the card's default seed 1, so a restore that wrote would
    // change the card's hash.
    const std::string image = makeCard(tmp / "image.img", {.bytes = 4 << 20, .seed = 9});
    const std::string before = sha256File(backing);
    LoopDevice loop(backing);
    if (loop.node().empty()) GTEST_SKIP() << "no loop device can be set up on this machine";
    useDrives("E=" + loop.node() + ",removable");
    // On Linux, O_EXCL without O_CREAT claims a block device, and another exclusive open then
    // fails with EBUSY. The descriptor has to stay open across both runs below.
    int holder = ::open(loop.node().c_str(), O_RDONLY | O_EXCL);
    ASSERT_GE(holder, 0);

    const std::string expected = "Drive E: (" + loop.node() +
                                 ") is in use by another program. A drive in use is never written: close that program "
                                 "or unmount the drive first. Nothing has been written to it.";
    EXPECT_EQ(DriveInUseText(E), expected);

    EXPECT_EQ(SecureEraseDevice(E, true, view).result, DeviceToolResult::Refused);
    // The restore gets an image to read and a Yes to its question, so the held drive is what stops
    // it.
    scripted.files = {image};
    scripted.answers = {Answer::Yes};
    EXPECT_EQ(RestoreDevice(E, view).result, DeviceToolResult::Refused);
    ASSERT_EQ(scripted.boxes.size(), 3u);  // the erase's refusal; the restore's question, then its refusal
    EXPECT_EQ(scripted.boxes[0].text, expected);
    EXPECT_TRUE(scripted.boxes[1].question);
    EXPECT_EQ(scripted.boxes[2].text, expected);
    EXPECT_TRUE(allTitled());
    EXPECT_EQ(view.enabled, 2);
    ::close(holder);
    EXPECT_EQ(sha256File(backing), before);
    EXPECT_EQ(DriveInUseText(E), "");

    // Free again: the erase goes ahead.
    scripted = {};
    EXPECT_TRUE(SecureEraseDevice(E, true, view).completed());
    EXPECT_TRUE(allZero(backing, 8 * 512, (4 << 20) - 8 * 512));
}

TEST_F(EraseTest, AMountedDriveIsNamedWithItsMountPoint) {
    // Whichever file system this machine can mount.
    const std::string backing = path("card.img");
    std::filesystem::resize_file(makeCard(backing, {.bytes = 8 << 20, .fill = false}), 8 << 20);
    LoopDevice loop(backing);
    if (loop.node().empty()) GTEST_SKIP() << "no loop device can be set up on this machine";
    TempDir mnt;
    bool mounted = false;
    // Goes on to FAT when ext4 cannot be made or mounted. std::pair turns the literals into const
    // char*, which gives both entries one type. mkfs.fat writes its own boot sector, so only ext4
    // needs one added.
    for (const auto& [tool, type] : {std::pair{"mkfs.ext4 -q", "ext4"}, std::pair{"mkfs.fat", "vfat"}}) {
        if (runCommand(std::string(tool) + " '" + loop.node() + "' >/dev/null 2>&1") != 0) continue;
        // ext4 leaves its first 1024 bytes alone: a FAT boot sector there lets
        // the erase reach the point where it would open the drive.
        if (std::string(type) == "ext4") writeBootSector(loop.node(), {.bytes = 8 << 20});
        if (::mount(loop.node().c_str(), mnt.path().c_str(), type, 0, nullptr) == 0) {
            mounted = true;
            break;
        }
    }
    if (!mounted) GTEST_SKIP() << "mounting is not allowed here";
    // Unmounts however the test ends, also when an assertion returns early. It is declared after
    // loop and mnt and so destroyed before them: the mount is gone before the device and the
    // folder are given up.
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount(path.c_str()); }
    } unmount{mnt.path().string()};
    useDrives("E=" + loop.node() + ",removable");
    const std::string expected = "Drive E: (" + loop.node() + ") is mounted at " + mnt.path().string() +
                                 ". A mounted drive is never written: unmount it first. Nothing has been written to it.";
    EXPECT_EQ(DriveInUseText(E), expected);
    EXPECT_EQ(SecureEraseDevice(E, true, view).result, DeviceToolResult::Refused);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{expected});
}

}  // namespace
}  // namespace camrescue::test
