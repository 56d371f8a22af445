/*
 * Checks how a drive letter, or an image path with an optional partition number, is turned into a
 * drive number, with 0 for failure. The fixture describes drives in CAMRESCUE_DRIVES, makes image
 * files in a temporary folder and passes each request through resolveDrive. The drive map is one
 * instance shared by the whole process, so it is reset around each fixture test. The last test
 * needs none of this and only parses arguments.
 */
#include "../../cli/DriveOptions.h"

#include "camrescue/device/DriveMap.h"
#include "camrescue/device/DriveOpen.h"
#include "support/TestSupport.h"

#include <memory>

namespace camrescue::cli {
namespace {

using camrescue::test::runCommand;
using camrescue::test::ScopedEnv;
using camrescue::test::TempDir;

class DriveOptionsTest : public ::testing::Test {
protected:
    void SetUp() override { use(""); }
    void TearDown() override {
        env_.reset();
        DriveMap::instance().reset();
    }
    void use(const std::string& driveText) {
        // Dropped first because the assignment below would build the new ScopedEnv before
        // destroying the old one, whose destructor would then run last.
        env_.reset();
        env_ = std::make_unique<ScopedEnv>("CAMRESCUE_DRIVES", driveText.c_str());
        DriveMap::instance().reset();
    }
    std::string image(const std::string& name, std::uint64_t size) {
        std::string p = (dir_ / name).string();
        // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_EQ(runCommand("truncate -s " + std::to_string(size) + " '" + p + "'"), 0);
        return p;
    }
    // Partition 1 a Linux partition, partition 2 a FAT volume.
    std::string partitionedImage() {
        for (const char* tool : {"sfdisk", "mkfs.fat"})
            if (!camrescue::test::haveTool(tool)) return {};
        std::string img = image("disk.img", 64 << 20);
        // In 512-byte sectors: partition 1 ends at 2048 + 20480 = 22528, where partition 2 starts;
        // that one ends at 88064, within the image's 131072.
        if (runCommand("printf 'label: dos\\nstart=2048, size=20480, type=83\\nstart=22528, size=65536, type=e\\n' | "
                       "sfdisk --no-reread --no-tell-kernel -q '" + img + "' >/dev/null 2>&1") != 0)
            return {};
        // The offset counts sectors, but the size counts 1 KiB blocks: 32768 blocks are the 65536
        // sectors of partition 2. Change these numbers together with the sfdisk ones.
        if (runCommand("mkfs.fat -F 16 --offset 22528 '" + img + "' 32768 >/dev/null 2>&1") != 0) return {};
        return img;
    }
    std::uint8_t resolve(DriveOptions o, std::string* error = nullptr) {
        std::string e;
        std::uint8_t d = resolveDrive(o, e);
        if (error) *error = e;
        // Holds for every call: a failure must carry a message and a success must leave it empty.
        EXPECT_EQ(d == 0, !e.empty()) << e;
        return d;
    }

    TempDir dir_;
    std::unique_ptr<ScopedEnv> env_;
};

TEST_F(DriveOptionsTest, ADriveLetterOfTheMap) {
    use("E=" + image("card.img", 1 << 20) + ",removable");
    // Drives are numbered from A = 1, so E is 5.
    for (const char* name : {"E", "e", "E:", "E:\\"}) EXPECT_EQ(resolve({name, "", 0}), 5) << name;
    std::string error;
    EXPECT_EQ(resolve({"Q", "", 0}, &error), 0);
    EXPECT_NE(error.find("no drive Q:"), std::string::npos) << error;
    EXPECT_EQ(resolve({"7", "", 0}, &error), 0);
    // A partition number is refused together with a drive letter.
    EXPECT_EQ(resolve({"E", "", 2}, &error), 0);
    EXPECT_EQ(resolve({"", "", 0}, &error), 0);
    EXPECT_NE(error.find("--drive LETTER or --image PATH"), std::string::npos) << error;
    EXPECT_EQ(resolve({"E", "/tmp/x.img", 0}, &error), 0);
}

TEST_F(DriveOptionsTest, AnImageWithoutPartitionTableIsOneDrive) {
    std::string img = image("plain.img", 1 << 20);
    std::string error;
    EXPECT_EQ(resolve({"", img, 0}), 4);  // D:, the first free letter
    EXPECT_EQ(resolve({"", img, 0}), 4);  // the same image again: the same drive
    EXPECT_EQ(resolve({"", img, 2}, &error), 0);
    EXPECT_NE(error.find("no partition table"), std::string::npos) << error;
    EXPECT_EQ(resolve({"", (dir_ / "missing.img").string(), 0}, &error), 0);
    EXPECT_NE(error.find("cannot open the image"), std::string::npos) << error;
    EXPECT_EQ(resolve({"", dir_.path().string(), 0}, &error), 0);
    EXPECT_NE(error.find("not a disk image"), std::string::npos) << error;
}

TEST_F(DriveOptionsTest, AnImageWithPartitionsDefaultsToTheFirstFatPartition) {
    std::string img = partitionedImage();
    if (img.empty()) GTEST_SKIP() << "sfdisk / mkfs.fat cannot make a partitioned image here";
    std::string error;
    std::uint8_t drive = resolve({"", img, 0});
    ASSERT_EQ(drive, 5);  // partition 1 is D:, the FAT partition 2 is E:
    EXPECT_EQ(DriveSourceDescription(drive), img + " (partition 2)");
    // Asking by number finds the letters already given, D: and E:, and takes no new ones.
    EXPECT_EQ(resolve({"", img, 1}), 4);
    EXPECT_EQ(resolve({"", img, 2}), 5);
    EXPECT_EQ(resolve({"", img, 3}, &error), 0);
    EXPECT_NE(error.find("has no partition 3 (it has 1, 2)"), std::string::npos) << error;
}

TEST(DriveOptionsParse, DriveAndImageExcludeEachOther) {
    CLI::App app;
    DriveOptions o;
    addDriveOptions(app, o);
    // Reads as --drive E --image x.img.
    EXPECT_THROW(app.parse(std::vector<std::string>{"x.img", "--image", "E", "--drive"}), CLI::ParseError);
    CLI::App app2;
    DriveOptions o2;
    addDriveOptions(app2, o2);
    app2.parse(std::vector<std::string>{"2", "--partition", "card.img", "--image"});  // CLI11 takes them reversed
    EXPECT_EQ(o2.image, "card.img");
    EXPECT_EQ(o2.partition, 2);
    CLI::App app3;
    DriveOptions o3;
    addDriveOptions(app3, o3);
    // 0 is what the tests above pass when no partition is asked for, so it is refused as an
    // explicit number.
    EXPECT_THROW(app3.parse(std::vector<std::string>{"0", "--partition"}), CLI::ParseError);
}

}  // namespace
}  // namespace camrescue::cli
