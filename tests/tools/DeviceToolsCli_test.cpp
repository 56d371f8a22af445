// camrescue-cli backup, restore and erase, run as the user runs them.

#include "tools/ToolsTestSupport.h"

#include <fstream>
#include <sstream>

namespace camrescue::test {
namespace {

namespace fs = std::filesystem;

// Runs the command-line program in a shell against small image files standing in for cards, then
// checks three things: the exit status, the text on each output stream, and the bytes left on
// disk. The fixture makes two differing cards for each test and records a checksum of the first,
// so a refused command can be shown to have changed nothing. Within a test the runs share those
// files, so refusals come before the run that really overwrites the card. In these tests status 0
// means done, 2 means refused or declined, and 1 means the work failed part way.
struct CliRun {
    int status = 0;
    std::string out;
    std::string err;
    bool errHas(const std::string& s) const { return err.find(s) != std::string::npos; }
};

class DeviceToolsCliTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(binDir() / "camrescue-cli")) GTEST_SKIP() << "camrescue-cli is not built";
        card = makeCard(tmp / "card.img", {.bytes = kBytes, .reservedSectors = 32, .seed = 1});
        // The other seed gives this card different content from the first at the same size, so a
        // restore between them is allowed and shows in the checksum.
        other = makeCard(tmp / "other.img", {.bytes = kBytes, .reservedSectors = 32, .seed = 2});
        cardSum = sha256File(card);
    }

    // Runs camrescue-cli with the drive map given and stdin not a terminal.
    CliRun cli(const std::string& drives, const std::string& args) {
        // Standard error goes to a file because runCommand returns a single string; this keeps the
        // result line apart from the messages. The shell truncates the file on each run, so err
        // holds the latest run only.
        const fs::path errFile = tmp / "stderr.txt";
        const std::string env = "LC_ALL=C LANG=C ASAN_OPTIONS=detect_leaks=0 CAMRESCUE_REGISTRY='" +
                                registeredStore().string() + "' CAMRESCUE_DRIVES='" + drives + "' ";
        CliRun r;
        r.status = runCommand(env + "'" + (binDir() / "camrescue-cli").string() + "' " + args + " </dev/null 2>'" +
                                  errFile.string() + "'",
                              &r.out);
        std::ifstream e(errFile);
        std::stringstream ss;
        ss << e.rdbuf();
        r.err = ss.str();
        return r;
    }
    // Quotes a path for the shell; a path that itself contains a single quote would break the
    // command.
    std::string q(const std::string& p) { return "'" + p + "'"; }

    static constexpr std::uint64_t kBytes = 4 << 20;
    TempDir tmp;
    std::string card, other, cardSum;
};

TEST_F(DeviceToolsCliTest, BackupMakesANewImageAndNeverOverwritesOne) {
    const std::string drives = "E=" + card + ",removable";
    const std::string image = (tmp / "backup.img").string();

    CliRun r = cli(drives, "backup --drive E --to " + q(image));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sha256File(image), cardSum);
    EXPECT_EQ(r.out, "Backed up E: to " + image + ": 4,194,304 bytes (4.00 MiB)\n");
    EXPECT_TRUE(r.errHas("Device Tools: The card has been backed up to the image file.")) << r.err;

    // Taken before the run, since the existing file named as the target must come through
    // unchanged.
    const std::string otherSum = sha256File(other);
    r = cli(drives, "backup --drive E --to " + q(other));
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.errHas("exists already")) << r.err;
    EXPECT_TRUE(r.errHas("That file already exists.")) << r.err;
    EXPECT_EQ(sha256File(other), otherSum);

    // An image file as the source.
    const std::string copy = (tmp / "copy.img").string();
    // The drive map is empty here: --image names the source directly, without a drive letter.
    r = cli("", "backup --image " + q(card) + " --to " + q(copy));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sha256File(copy), cardSum);
}

TEST_F(DeviceToolsCliTest, RestoreSaysWhatItDestroysAndAsksUnlessYes) {
    const std::string drives = "E=" + card + ",removable";

    // Not a terminal and no --yes: the safe answer, nothing written.
    CliRun r = cli(drives, "restore --from " + q(other) + " --drive E");
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.errHas("every byte of drive E: (" + card + ", 4,194,304 bytes (4.00 MiB)) will be overwritten"))
        << r.err;
    EXPECT_TRUE(r.errHas("Everything now on E: will be destroyed.")) << r.err;
    EXPECT_TRUE(r.errHas("Image file: " + other + " -> No")) << r.err;
    EXPECT_EQ(sha256File(card), cardSum);

    // An image of another size, or none at all: refused, nothing written.
    const std::string shorter = (tmp / "shorter.img").string();
    fs::copy_file(other, shorter);
    // One 512-byte sector short: 4,194,304 - 512 = 4,193,792 bytes.
    fs::resize_file(shorter, kBytes - 512);
    // With --yes given, status 2 cannot come from an unanswered question; the missing warning
    // below shows that the size is checked before anything is asked.
    r = cli(drives, "restore --from " + q(shorter) + " --drive E --yes");
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.errHas("a restore needs an image of exactly the card's size")) << r.err;
    EXPECT_FALSE(r.errHas("will be destroyed")) << r.err;
    r = cli(drives, "restore --from " + q((tmp / "missing.img").string()) + " --drive E --yes");
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.errHas("does not exist")) << r.err;
    EXPECT_EQ(sha256File(card), cardSum);

    // Must stay last: it replaces the card's content, after which cardSum no longer matches.
    r = cli(drives, "restore --from " + q(other) + " --drive E --yes");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sha256File(card), sha256File(other));
    EXPECT_EQ(r.out, "Restored E: from " + other + ": 4,194,304 bytes (4.00 MiB)\n");
}

TEST_F(DeviceToolsCliTest, EraseSaysWhatItDestroysAndAsksUnlessYes) {
    CliRun r = cli("", "erase --image " + q(card));
    EXPECT_EQ(r.status, 2);
    // The card has 32 reserved sectors of 512 bytes, and 32 * 512 = 16384, the first byte to be
    // erased.
    EXPECT_TRUE(r.errHas("will be overwritten with zeros from byte 16384 to its end.")) << r.err;
    EXPECT_TRUE(r.errHas("only its first 16384 bytes (boot sector and reserved area) are kept")) << r.err;
    EXPECT_TRUE(r.errHas("Do you want to erase the card?\n\nWhat stays: the first 16384 bytes of the card")) << r.err;
    // An image given with --image is shown as drive D:.
    EXPECT_TRUE(r.errHas("the card then reads as empty.\n\nCard: D: card.img, ")) << r.err;
    EXPECT_EQ(sha256File(card), cardSum);

    r = cli("", "erase --image " + q(card) + " --yes");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(allZero(card, 16384, kBytes - 16384));
    // The boot sector's closing signature lies in the kept area, so it must outlive the erase.
    EXPECT_EQ(readAt(card, 510, 2), (std::vector<std::uint8_t>{0x55, 0xAA}));
}

TEST_F(DeviceToolsCliTest, AWriteFailureEndsWithItsLineAndExitCodeOne) {
    CliRun r = cli("E=" + other + ",removable,badwrite=4000-4000", "erase --drive E --yes");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.errHas("WriteFile call failed. Error code=5\nErasing stopped at byte ")) << r.err;
    EXPECT_TRUE(r.errHas("camrescue-cli: failed after ")) << r.err;

    // The map holds only E, so Q is refused before any writing: status 2, not the 1 of a failed
    // write.
    r = cli("E=" + other + ",removable", "erase --drive Q --yes");
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.errHas("there is no drive Q:")) << r.err;
}

}  // namespace
}  // namespace camrescue::test
