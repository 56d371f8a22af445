// The backup copies the whole device whatever its first sectors say (a
// damaged or foreign file system, a partition table), continues an image
// only from the card it was begun from, and never lets two backups write
// into one image.

#include "tools/ToolsTestSupport.h"

#include "camrescue/device/RescueMap.h"
#include "camrescue/tools/ImageLock.h"

#include <iostream>

namespace camrescue::test {
namespace {

namespace fs = std::filesystem;

class BackupWholeDeviceTest : public ToolsTest {
protected:
    // Runs a shell script with $c set to the card's path; false when it fails.
    bool make(const std::string& card, const std::string& script) {
        std::string out;
        const int rc = runCommand("c='" + card + "'; set -e; " + script + " 2>&1", &out);
        EXPECT_EQ(rc, 0) << script << "\n" << out;
        return rc == 0;
    }
    // camrescue-cli backup with these arguments: its exit code and what it said.
    int cli(const std::string& drives, const std::string& args, std::string& out) {
        return runCommand("env LC_ALL=C CAMRESCUE_REGISTRY='" + registeredStore().string() + "' CAMRESCUE_DRIVES='" +
                              drives + "' '" + (binDir() / "camrescue-cli").string() + "' backup " + args + " 2>&1",
                          &out);
    }
    static bool haveCli() { return fs::exists(binDir() / "camrescue-cli"); }
    DeviceToolOutcome backup(const std::string& drives, const std::string& image) {
        useDrives(drives);
        scripted = {};
        scripted.files = {image};
        return BackUpDevice(E, view);
    }
    static RescueMap loadMap(const std::string& path) {
        std::string why;
        std::optional<RescueMap> m = RescueMap::load(path, why);
        EXPECT_TRUE(m) << why;
        return m ? *m : RescueMap();
    }
};

// Random bytes in the second half of a card, so that a copy of its first
// sectors alone cannot pass for the whole card.
const std::string kTail = "head -c 1M /dev/urandom | dd of=\"$c\" bs=1M seek=6 conv=notrunc status=none; ";

TEST_F(BackupWholeDeviceTest, ADamagedOrForeignFirstSectorStillGivesACopyOfEveryByte) {
    struct Case {
        const char* name;
        const char* tool;    // needed to make the card
        std::string script;  // makes the card $c
        const char* drive;   // extra drive map fields
    } cases[] = {
        {"FAT32 with both boot sectors zeroed", "mkfs.fat",
         "truncate -s 36M \"$c\"; mkfs.fat -F 32 -s 1 \"$c\" >/dev/null; " + kTail +
             "dd if=/dev/zero of=\"$c\" bs=512 count=1 conv=notrunc status=none; "
             "dd if=/dev/zero of=\"$c\" bs=512 seek=6 count=1 conv=notrunc status=none",
         ""},
        {"random bytes in sector 0", "mkfs.fat",
         "truncate -s 8M \"$c\"; mkfs.fat \"$c\" >/dev/null; " + kTail +
             "head -c 512 /dev/urandom | dd of=\"$c\" conv=notrunc status=none",
         ""},
        {"ext4", "mkfs.ext4", "truncate -s 8M \"$c\"; mkfs.ext4 -q -F \"$c\"; " + kTail, ""},
        {"FAT with SecPerClus 0", "mkfs.fat",
         "truncate -s 8M \"$c\"; mkfs.fat \"$c\" >/dev/null; " + kTail +
             "printf '\\000' | dd of=\"$c\" bs=1 seek=13 conv=notrunc status=none",
         ""},
        // ClusterCount 0xFFFFFFFF and a 4096-byte sector shift in both boot
        // regions; the file is a MiB longer than the volume.
        {"exFAT with absurd counts", "mkfs.exfat",
         "truncate -s 8M \"$c\"; mkfs.exfat \"$c\" >/dev/null; truncate -s 9M \"$c\"; " + kTail +
             "for at in 0 6144; do printf '\\377\\377\\377\\377' | dd of=\"$c\" bs=1 seek=$((at + 92)) conv=notrunc "
             "status=none; printf '\\014' | dd of=\"$c\" bs=1 seek=$((at + 108)) conv=notrunc status=none; done",
         ""},
        // One FAT partition of 7 MiB at 1 MiB in a 16 MiB image: the
        // partition table, the partition and what lies after it.
        {"a partition table", "sfdisk",
         "truncate -s 16M \"$c\"; echo 'start=2048, size=14336, type=c' | sfdisk -q \"$c\"; "
         "mkfs.fat --offset 2048 \"$c\" 7168 >/dev/null; "
         "head -c 1M /dev/urandom | dd of=\"$c\" bs=1M seek=12 conv=notrunc status=none",
         ",partition=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!haveTool(c.tool) || !haveTool("mkfs.fat")) {
            std::cout << "[ SKIPPED  ] " << c.name << ": " << c.tool << " is not installed\n";
            continue;
        }
        const std::string card = path(std::string(c.name) + ".card");
        ASSERT_TRUE(make(card, c.script));
        const std::string image = path(std::string(c.name) + ".img");
        view = {};

        const DeviceToolOutcome r = backup("E=" + card + ",removable" + c.drive, image);

        ASSERT_EQ(r.result, DeviceToolResult::Completed) << ::testing::PrintToString(boxTexts());
        EXPECT_EQ(boxTexts(), std::vector<std::string>{"The card has been backed up to the image file."});
        EXPECT_EQ(r.bytesTotal, fileSize(card));
        EXPECT_EQ(fileSize(image), fileSize(card));
        EXPECT_EQ(sha256File(image), sha256File(card));
        const RescueMap map = loadMap(image + ".map");
        EXPECT_EQ(map.blocks(), (std::vector<MapBlock>{{0, fileSize(card), '+'}}));
        EXPECT_FALSE(fs::exists(image + ".lock"));
    }
    // The command line's --image picks a partition of a partitioned image; the
    // backup is of the whole image all the same.
    if (haveCli() && haveTool("sfdisk")) {
        const std::string card = path("a partition table.card"), image = path("cli.img");
        std::string out;
        EXPECT_EQ(cli("", "--image '" + card + "' --to '" + image + "'", out), 0) << out;
        EXPECT_NE(out.find("Backup: drive D: (" + card + " (whole disk), 16,777,216 bytes"), std::string::npos) << out;
        EXPECT_EQ(sha256File(image), sha256File(card));
    }
}

// Card A's backup stopped part way; card B, of the same size, is put in and
// the backup started again on A's image: refused, A's image and map unchanged.
TEST_F(BackupWholeDeviceTest, AnImageIsContinuedOnlyFromTheCardItWasBegunFrom) {
    if (!haveTool("mkfs.fat")) GTEST_SKIP() << "mkfs.fat (dosfstools) is needed";
    const std::string fill = "head -c 6M /dev/urandom | dd of=\"$c\" bs=1M seek=2 conv=notrunc status=none";
    struct Case {
        const char* name;
        std::string makeA, makeB;
        const char* why;
    } cases[] = {
        {"another volume serial number", "truncate -s 8M \"$c\"; mkfs.fat -i 11111111 \"$c\" >/dev/null; " + fill,
         "truncate -s 8M \"$c\"; mkfs.fat -i 22222222 \"$c\" >/dev/null; " + fill,
         "its first sectors are not those of the card the image was begun from"},
        // Formatted alike to the byte: only what was read tells them apart.
        {"the same first sectors", "truncate -s 8M \"$c\"; mkfs.fat --invariant \"$c\" >/dev/null; " + fill,
         "truncate -s 8M \"$c\"; mkfs.fat --invariant \"$c\" >/dev/null; " + fill,
         "the card holds other bytes than the image at byte "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string a = path(std::string(c.name) + "-A.card"), b = path(std::string(c.name) + "-B.card");
        ASSERT_TRUE(make(a, c.makeA));
        ASSERT_TRUE(make(b, c.makeB));
        const std::string image = path(std::string(c.name) + ".img");
        view = {};
        view.stopAfterChunks = 40;
        ASSERT_EQ(backup("E=" + a + ",removable", image).result, DeviceToolResult::Stopped);
        EXPECT_NE(loadMap(image + ".map").cardIdentity.find("size=8388608 sector=512 first=fnv1a64:"), std::string::npos);
        const std::string partial = PartialImagePath(image);
        const std::string imageSum = sha256File(partial), mapSum = sha256File(image + ".map");

        view = {};
        const DeviceToolOutcome r = backup("E=" + b + ",removable", image);

        EXPECT_EQ(r.result, DeviceToolResult::Refused);
        ASSERT_EQ(scripted.boxes.size(), 1u);
        EXPECT_EQ(scripted.boxes[0].text.rfind("The image " + partial + " was begun from another card: " + c.why, 0), 0u)
            << scripted.boxes[0].text;
        EXPECT_EQ(sha256File(partial), imageSum);
        EXPECT_EQ(sha256File(image + ".map"), mapSum);
        if (haveCli()) {
            std::string out;
            EXPECT_EQ(cli("E=" + b + ",removable", "--drive E --to '" + image + "'", out), 2) << out;
            EXPECT_NE(out.find("was begun from another card: " + std::string(c.why)), std::string::npos) << out;
            EXPECT_EQ(sha256File(partial), imageSum);
        }

        // Card A itself continues it to the end.
        view = {};
        EXPECT_EQ(backup("E=" + a + ",removable", image).result, DeviceToolResult::Completed);
        EXPECT_EQ(sha256File(image), sha256File(a));
    }
}

TEST_F(BackupWholeDeviceTest, ASecondBackupIntoAnImageBeingWrittenIsRefused) {
    const std::string card = makeCard(tmp / "card.img", {.bytes = 4 << 20});
    const std::string image = path("busy.img");
    ImageLock first;   // what a running backup holds
    int error = 0;
    ASSERT_EQ(first.take(image, error), ImageLock::Outcome::Held);

    const DeviceToolOutcome r = backup("E=" + card + ",removable", image);

    EXPECT_EQ(r.result, DeviceToolResult::Refused);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"Another backup is writing into " + image +
                                                   ". Wait until it has finished, or choose another image file."});
    EXPECT_FALSE(fs::exists(image));
    EXPECT_FALSE(fs::exists(image + ".map"));

    // The command line says so and exits with 2, nothing written.
    if (haveCli()) {
        std::string out;
        EXPECT_EQ(cli("E=" + card + ",removable", "--drive E --to '" + image + "'", out), 2) << out;
        EXPECT_NE(out.find("Another backup is writing into " + image), std::string::npos) << out;
        EXPECT_FALSE(fs::exists(image));
    }
    first.release();
    EXPECT_EQ(backup("E=" + card + ",removable", image).result, DeviceToolResult::Completed);
}

}  // namespace
}  // namespace camrescue::test
