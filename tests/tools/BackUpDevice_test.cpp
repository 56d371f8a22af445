// Device image backup on cards that are image files.

#include "camrescue/device/MapGuardedDevice.h"
#include "tools/ToolsTestSupport.h"

#include <sys/mount.h>

namespace camrescue::test {
namespace {

namespace fs = std::filesystem;

class BackUpTest : public ToolsTest {};

TEST_F(BackUpTest, TheImageHoldsTheCardsBytesInOrder) {
    // 63,963,136 bytes: 976 reads of 64 KiB; the loop is serviced once before
    // the copy and after every 49th read (a twentieth of them). A volume whose
    // boot sector says 2048-byte sectors is copied in the device's own sector
    // size all the same (512 bytes for an image file): 128 reads, serviced
    // after every sixth.
    struct Case {
        std::uint64_t bytes;
        std::uint16_t bytesPerSector;
        std::size_t chunks;
        int pumps;
    } cases[] = {{63963136, 512, 976, 1 + 19}, {8 << 20, 2048, 128, 1 + 21}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        const std::string card = makeCard(tmp / "card.img", {.bytes = c.bytes, .bytesPerSector = c.bytesPerSector});
        useDrives("E=" + card + ",removable");
        // Fresh values drop the boxes, choices and progress of the previous case, so index 0 and
        // the counts below belong to this case alone.
        scripted = {};
        view = {};
        const std::string image = path("backup-" + std::to_string(c.bytesPerSector) + ".img");
        scripted.files = {image};

        const DeviceToolOutcome r = BackUpDevice(E, view);

        EXPECT_EQ(r.result, DeviceToolResult::Completed);
        EXPECT_EQ(sha256File(image), sha256File(card));
        EXPECT_EQ(boxTexts(), std::vector<std::string>{"The card has been backed up to the image file."});
        EXPECT_EQ(scripted.boxes[0].icon, Icon::Information);
        EXPECT_TRUE(allTitled());
        EXPECT_EQ(view.enabled, 1);
        // One progress report is expected for each read, and the last one must show the whole
        // capacity as both done and total.
        EXPECT_EQ(view.progress.size(), c.chunks);
        EXPECT_EQ(view.progress.back(), std::make_pair(c.bytes, c.bytes));
        EXPECT_EQ(scripted.pumpCount, c.pumps);
        ASSERT_EQ(scripted.fileChoices.size(), 1u);
        EXPECT_EQ(scripted.fileChoices[0].title, "Save Card Image As");
        EXPECT_TRUE(scripted.fileChoices[0].save);
    }
}

TEST_F(BackUpTest, ACardTooSmallForOneSectorPerChunkIsRefusedBeforeAnythingIsMade) {
    struct Case {
        std::uint64_t bytes;
        bool copied;
        std::uint64_t imageBytes;
    } cases[] = {{25600, false, 0}, {51149, false, 0}, {51150, true, 99 * 512}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        const std::string card = makeCard(tmp / ("card" + std::to_string(c.bytes) + ".img"), {.bytes = c.bytes, .reservedSectors = 1});
        useDrives("E=" + card + ",removable");
        scripted = {};
        view = {};
        const std::string image = path("backup" + std::to_string(c.bytes) + ".img");
        scripted.files = {image};

        const DeviceToolOutcome r = BackUpDevice(E, view);

        EXPECT_EQ(view.enabled, 1);
        if (c.copied) {
            EXPECT_EQ(r.result, DeviceToolResult::Completed);
            // Whole sectors of the capacity: 99 sectors of the 51,150 bytes.
            EXPECT_EQ(fileSize(image), c.imageBytes);
            EXPECT_TRUE(sameBytes(image, card, 0, c.imageBytes));
        } else {
            EXPECT_EQ(r.result, DeviceToolResult::Refused);
            EXPECT_EQ(boxTexts(), std::vector<std::string>{"The card is too small to be copied."});
            EXPECT_EQ(scripted.boxes[0].icon, Icon::Exclamation);
            // No file choice was recorded, so the refusal came before the user was asked for a
            // name.
            EXPECT_TRUE(scripted.fileChoices.empty());
            EXPECT_FALSE(std::filesystem::exists(image));
        }
    }
}

TEST_F(BackUpTest, AnExistingFileIsNeverOverwritten) {
    const std::string card = makeCard(tmp / "card.img", {.bytes = 1 << 20});
    useDrives("E=" + card + ",removable");
    const std::vector<std::uint8_t> precious(1000, 0x5A);
    writeFileBytes(tmp / "precious.img", precious);
    // The link's target does not exist, so a plain exists() test that follows links would call
    // this name free, and creating the image would then write through the link.
    std::filesystem::create_symlink(tmp / "nowhere", tmp / "dangling.img");
    // The script answers the three file choices in this order: the first two names are refused and
    // asked again, the third is taken.
    scripted.files = {path("precious.img"), path("dangling.img"), path("new.img")};

    const DeviceToolOutcome r = BackUpDevice(E, view);

    EXPECT_EQ(r.result, DeviceToolResult::Completed);
    EXPECT_EQ(readFileBytes(tmp / "precious.img"), precious);
    // Had the link been followed, the image would have appeared here.
    EXPECT_FALSE(std::filesystem::exists(tmp / "nowhere"));
    EXPECT_EQ(sha256File(path("new.img")), sha256File(card));
    EXPECT_EQ(boxTexts(), (std::vector<std::string>{"That file already exists. Please choose another name.",
                                                    "That file already exists. Please choose another name.",
                                                    "The card has been backed up to the image file."}));
    EXPECT_EQ(scripted.boxes[0].icon, Icon::Information);
    EXPECT_EQ(scripted.fileChoices.size(), 3u);
}

TEST_F(BackUpTest, TheImagesDriveMustHaveRoomForTheWholeCapacity) {
    const std::uint64_t capacity = 1 << 20;
    const std::string card = makeCard(tmp / "card.img", {.bytes = capacity});
    useDrives("E=" + card + ",removable");
    struct Case {
        double free;
        bool accepted;
    } cases[] = {{capacity - 1.0, false}, {static_cast<double>(capacity), true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.free);
        scripted = {};
        view = {};
        // Each case has its own name, so the existence check below cannot see the other case's
        // image.
        const std::string image = path(c.accepted ? "roomy.img" : "cramped.img");
        scripted.files = {image};
        view.freeBytes = c.free;

        const DeviceToolOutcome r = BackUpDevice(E, view);

        EXPECT_EQ(view.enabled, 1);
        EXPECT_EQ(std::filesystem::exists(image), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(r.result, DeviceToolResult::Completed);
        } else {
            EXPECT_EQ(r.result, DeviceToolResult::Refused);
            EXPECT_EQ(boxTexts(),
                      std::vector<std::string>{"There is not enough free space for the image. Please choose another place."});
            EXPECT_EQ(scripted.boxes[0].icon, Icon::Information);
        }
    }
}

TEST_F(BackUpTest, AnUnreadableSectorIsSkippedAndListedInsteadOfEndingTheCopy) {
    // Sector 3000 lies in the third chunk (sectors 2498 to 3746): the copy
    // goes on past it, and the end names it.
    const std::string card = makeCard(tmp / "card.img", {.bytes = 63963136});
    // The bad range is written first-last, so this marks a single sector.
    useDrives("E=" + card + ",removable,bad=3000-3000");
    const std::string image = path("partial.img");
    scripted.files = {image};

    const DeviceToolOutcome r = BackUpDevice(E, view);

    EXPECT_EQ(r.result, DeviceToolResult::Completed);
    // The card has 63,963,136 / 512 = 124,928 sectors; the unreadable one is not counted as done,
    // although the image keeps its full length.
    EXPECT_EQ(r.bytesDone, 124927u * 512u);
    EXPECT_EQ(r.badSectors, 1u);
    EXPECT_EQ(r.badSectorList, "3000");
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"The card has been backed up to the image file.\r\n"
                                                   "1 sector(s) could not be read and are zeros in the image: 3000. "
                                                   "The map " + image + ".map lists them."});
    // The run counts as completed, yet the box warns, because part of the image is not the card's
    // data.
    EXPECT_EQ(scripted.boxes[0].icon, Icon::Exclamation);
    EXPECT_TRUE(allTitled());
    EXPECT_EQ(view.enabled, 1);
    EXPECT_EQ(fileSize(image), 63963136u);
    // The three checks together cover the whole image: the sectors before the hole, the zeros in
    // it, and everything from sector 3001 on. A skipped sector that shifted the later data would
    // fail the last one.
    EXPECT_TRUE(sameBytes(image, card, 0, 3000u * 512u));
    EXPECT_TRUE(allZero(image, 3000u * 512u, 512));
    EXPECT_TRUE(sameBytes(image, card, 3001u * 512u, 63963136u - 3001u * 512u));
}

TEST_F(BackUpTest, StoppingKeepsThePartialImage) {
    const std::string card = makeCard(tmp / "card.img", {.bytes = 63963136});
    useDrives("E=" + card + ",removable");
    const std::string image = path("stopped.img");
    scripted.files = {image};
    // Four reads of 64 KiB are 262,144 bytes, or 512 sectors; 512 / 124,928 is the 0.41% in the
    // message.
    view.stopAfterChunks = 4;

    const DeviceToolOutcome r = BackUpDevice(E, view);

    EXPECT_EQ(r.result, DeviceToolResult::Stopped);
    // Named as partial until it is complete: "stopped.partial.img".
    const std::string partial = path("stopped.partial.img");
    EXPECT_EQ(PartialImagePath(image), partial);
    EXPECT_EQ(r.imagePath, partial);
    // Four reads of 64 KiB.
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"Stopped at your request.\r\n"
                                                   "Backup stopped after 512 of 124928 sectors (0.41%)\r\n"
                                                   "The incomplete image file has been kept: " + partial + "\r\n" +
                                                   ContinueBackupNote(image)});
    // The chosen name must stay unused until the image is complete, so that a partial file cannot
    // be taken for a full backup.
    EXPECT_FALSE(std::filesystem::exists(image));
    EXPECT_EQ(fileSize(partial), 512u * 512u);
    EXPECT_TRUE(sameBytes(partial, card, 0, 512u * 512u));
    // Opened for recovery, the partial image finds its map: what it does not
    // hold yet is unreadable, never zeros taken for the card's bytes.
    std::string mapError;
    const std::optional<RescueMap> map = MapBesideImage(partial, mapError);
    ASSERT_TRUE(map.has_value()) << mapError;
    // The map may claim no more than the file holds, which is the same 512 sectors.
    EXPECT_EQ(map->bytesWith(mapstatus::Finished), 512u * 512u);

    // Continued with the same name: complete, it takes that name.
    scripted = {};
    scripted.files = {image};
    // This also clears stopAfterChunks; otherwise the second run would be told to stop again.
    view = {};
    const DeviceToolOutcome done = BackUpDevice(E, view);
    EXPECT_EQ(done.result, DeviceToolResult::Completed);
    EXPECT_EQ(done.imagePath, image);
    EXPECT_FALSE(std::filesystem::exists(partial));
    // Equal hashes show that the part kept from the first run and the part added by the second
    // join without a gap or an overlap.
    EXPECT_EQ(sha256File(image), sha256File(card));
}

TEST_F(BackUpTest, ChecksBeforeTheFileChoiceEndTheRunWithTheirMessage) {
    // No boot sector to read is no reason to refuse: the device's own size
    // says what to copy.
    writeFileBytes(tmp / "blank.img", std::vector<std::uint8_t>(1 << 20, 0));
    // E is a card of zeros with no boot sector; F names no image and stands for an empty reader.
    useDrives("E=" + path("blank.img") + ",removable;F=,removable");
    scripted.files = {path("blank-copy.img")};

    EXPECT_EQ(BackUpDevice(E, view).result, DeviceToolResult::Completed);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"The card has been backed up to the image file."});
    EXPECT_EQ(sha256File(path("blank-copy.img")), sha256File(path("blank.img")));

    // A reader without a medium: the sector layer warns, then the capacity is 0.
    scripted = {};
    EXPECT_EQ(BackUpDevice(F, view).result, DeviceToolResult::Refused);
    ASSERT_FALSE(scripted.boxes.empty());
    EXPECT_EQ(scripted.boxes.back().text, "The size of the card cannot be determined.");
    EXPECT_EQ(scripted.boxes.back().title, kTitle);
    EXPECT_TRUE(scripted.fileChoices.empty());
    EXPECT_EQ(view.enabled, 2);
}

TEST_F(BackUpTest, CancellingTheFileChoiceEndsSilently) {
    const std::string card = makeCard(tmp / "card.img", {.bytes = 1 << 20});
    useDrives("E=" + card + ",removable");
    // No file name is scripted, so the file choice comes back as cancelled.
    EXPECT_EQ(BackUpDevice(E, view).result, DeviceToolResult::Cancelled);
    EXPECT_TRUE(scripted.boxes.empty());
    EXPECT_EQ(view.enabled, 1);
}

TEST_F(BackUpTest, AnImageThatCannotBeCreatedIsReported) {
    const std::string card = makeCard(tmp / "card.img", {.bytes = 1 << 20});
    useDrives("E=" + card + ",removable");
    // The parent folders do not exist, so the name passes the check for an existing file and the
    // failure comes from creating the image.
    scripted.files = {path("no/such/folder/card.img")};
    EXPECT_EQ(BackUpDevice(E, view).result, DeviceToolResult::Failed);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"The image file cannot be created."});
    EXPECT_EQ(scripted.boxes[0].icon, Icon::Exclamation);
    EXPECT_EQ(view.enabled, 1);
}

// The writer keeps up to a block of bytes until the image is closed: when that
// last write does not fit, the backup is not reported as finished.
TEST_F(BackUpTest, ALastWriteThatDoesNotFitIsAFailureNotASuccess) {
    // Declared before unmount, so it is destroyed after it: the file system is gone before TempDir
    // removes the folder.
    TempDir mnt;
    if (::mount("tmpfs", mnt.path().c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "a small file system cannot be mounted here";
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount(path.c_str()); }
    } unmount{mnt.path().string()};

    // 600 KiB cannot fit in the 256 KiB file system, so writing has to fail at some point.
    const std::string card = makeCard(tmp / "card.img", {.bytes = 600 * 1024, .reservedSectors = 1});
    useDrives("E=" + card + ",removable");
    const std::string image = (mnt.path() / "card.img").string();
    scripted.files = {image};
    view.freeBytes = 1e12;  // the room test is told there is room

    const DeviceToolOutcome r = BackUpDevice(E, view);

    EXPECT_EQ(r.result, DeviceToolResult::Failed);
    ASSERT_EQ(scripted.boxes.size(), 1u);
    // rfind with position 0 tests for a prefix. The sector count after it is left open, since it
    // depends on how much was written before space ran out.
    EXPECT_EQ(scripted.boxes[0].text.rfind("The image file could not be written.\r\nBackup stopped after ", 0), 0u)
        << scripted.boxes[0].text;
    EXPECT_LT(r.bytesDone, 600u * 1024u);
    // The result must count what reached the file, not what was still buffered. The division
    // rounds down to whole sectors: a file of 1,000 bytes would count as 512.
    EXPECT_EQ(r.bytesDone, fileSize(PartialImagePath(image)) / 512 * 512);
}

// Backups often go to an external drive formatted FAT or exFAT, whose file
// systems have no hard links: a complete image takes its chosen name there too.
TEST_F(BackUpTest, ACompleteBackupOnAFatOrExFatDriveTakesItsChosenName) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a drive needs root";
    // A FAT drive through the kernel, else an exFAT one through FUSE.
    const fs::path drive = tmp / "drive.img";
    TempDir mnt;
    // Both mount commands end in these arguments: the drive image, the mount point and the
    // discarded output.
    const std::string to = " '" + drive.string() + "' '" + mnt.path().string() + "' >/dev/null 2>&1";
    const bool fat = haveTool("mkfs.fat") &&
                     runCommand("truncate -s 16M '" + drive.string() + "' && mkfs.fat '" + drive.string() + "' >/dev/null 2>&1") == 0 &&
                     runCommand("mount -t vfat -o loop" + to) == 0 && fs::exists("/proc/mounts");
    // The exFAT drive is tried only when the FAT one is not mounted, as both use the same image
    // and mount point. The search in /proc/mounts confirms the mount; without it the backup would
    // land in the ordinary folder and prove nothing about exFAT.
    const bool exfat = !fat && haveTool("mkfs.exfat") && haveTool("mount.exfat-fuse") &&
                       runCommand("mkfs.exfat '" + drive.string() + "' >/dev/null 2>&1") == 0 &&
                       runCommand("mount.exfat-fuse" + to) == 0 &&
                       runCommand("grep -q ' " + mnt.path().string() + " ' /proc/mounts") == 0;
    if (!fat && !exfat) GTEST_SKIP() << "neither a FAT (loop) nor an exFAT (FUSE) drive can be mounted here";
    struct Unmount {
        std::string path;
        // fusermount releases a FUSE mount; for the kernel's FAT mount it fails and umount takes
        // over. As above, this runs before TempDir deletes the folder.
        ~Unmount() { runCommand("fusermount -u '" + path + "' 2>/dev/null || umount '" + path + "'"); }
    } unmount{mnt.path().string()};

    const std::string card = makeCard(tmp / "card.img", {.bytes = 1 << 20, .reservedSectors = 1});
    useDrives("E=" + card + ",removable");
    const std::string image = (mnt.path() / "card.img").string();
    scripted.files = {image};
    const DeviceToolOutcome r = BackUpDevice(E, view);
    // The first box is added to explain a failure; the test for an empty list keeps the index
    // valid when no box was shown.
    EXPECT_EQ(r.result, DeviceToolResult::Completed) << (boxTexts().empty() ? "" : boxTexts()[0]);
    EXPECT_EQ(r.imagePath, image);
    EXPECT_EQ(sha256File(image), sha256File(card));
    // The image must have moved to its final name, not been copied there with the partial file
    // left behind.
    EXPECT_FALSE(fs::exists(PartialImagePath(image)));
}

}  // namespace
}  // namespace camrescue::test
