// camrescue-cli list-drives, run as the user runs it.

#include "support/TestSupport.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace camrescue::test {
namespace {

namespace fs = std::filesystem;

// The two streams stay apart, so a test can demand an empty error stream or look for a message in
// it alone.
struct CliRun {
    int status = 0;
    std::string out;
    std::string err;
};

// Each test builds a CAMRESCUE_DRIVES string or --image arguments, runs the program once per
// listDrives call and compares the text. The images live in dir_, which each test has to itself.
class ListDrivesTest : public ::testing::Test {
protected:
    // drives is put between single quotes for the shell, so it must hold none itself. args goes in
    // bare, so that it can carry several options; a path in it needs quotes of its own.
    CliRun listDrives(const std::string& drives, const std::string& args) {
        fs::path cli = binDir() / "camrescue-cli";
        fs::path errFile = dir_ / "stderr.txt";
        // Leak reports of a sanitizer build would mix into the error stream.
        std::string env = "LC_ALL=C LANG=C ASAN_OPTIONS=detect_leaks=0 CAMRESCUE_DRIVES='" + drives + "' ";
        CliRun r;
        r.status = runCommand(env + "'" + cli.string() + "' list-drives " + args + " </dev/null 2>'" + errFile.string() + "'",
                              &r.out);
        // The next call overwrites stderr.txt, so its text is copied into the result here and
        // earlier CliRun values stay valid.
        std::ifstream e(errFile);
        std::stringstream ss;
        ss << e.rdbuf();
        r.err = ss.str();
        return r;
    }
    // ftruncate sets the length without writing data, so even the 2 GB card needs hardly any disk
    // space where sparse files are supported. The contents read as zeros. The checks are EXPECT
    // because gtest's ASSERT needs a function that returns void.
    std::string image(const std::string& name, std::uint64_t size) {
        std::string p = (dir_ / name).string();
        int fd = ::open(p.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
        ::close(fd);
        return p;
    }
    void SetUp() override {
        if (!fs::exists(binDir() / "camrescue-cli")) GTEST_SKIP() << "camrescue-cli is not built";
    }
    // An empty line counts as a line. Asking for one line more than the expected entries therefore
    // shows that the list ends there: "Drive E: (1.91 GB)\n\n" leaves no room for a second drive.
    // A shorter text gives fewer lines.
    static std::string firstLines(const std::string& text, int n) {
        std::istringstream in(text);
        std::string line, out;
        for (int i = 0; i < n && std::getline(in, line); ++i) out += line + "\n";
        return out;
    }
    TempDir dir_;
};

TEST_F(ListDrivesTest, TheExampleSystem) {
    // Entries are split by semicolons, each a letter, an image path and a type. F: has an empty
    // path, which stands for a reader without a card. E: holds 2000000 * 1024 = 2048000000 bytes,
    // which is 4000000 sectors of 512 and 1.907 GB, shown as 1.91.
    std::string drives = "A=" + image("floppy.img", 1474560) + ",floppy;C=" + image("c.img", 64 << 20) +
                         ",fixed;D=" + image("cd.iso", 1 << 20) + ",cdrom;E=" + image("card.img", 2000000ULL * 1024) +
                         ",removable;F=,removable";
    CliRun normal = listDrives(drives, "");
    EXPECT_EQ(normal.status, 0) << normal.err;
    EXPECT_EQ(firstLines(normal.out, 2), "Drive E: (1.91 GB)\n\n");
    EXPECT_NE(normal.out.find("Selected: Drive E: (1.91 GB)\n"), std::string::npos) << normal.out;
    EXPECT_NE(normal.out.find("Type:             Removable\n"), std::string::npos) << normal.out;
    EXPECT_NE(normal.out.find("Bytes per sector: 512\n"), std::string::npos) << normal.out;
    EXPECT_NE(normal.out.find("Total sectors:    4000000\n"), std::string::npos) << normal.out;
    EXPECT_NE(normal.out.find("Sectors at once:  4000\n"), std::string::npos) << normal.out;
    EXPECT_NE(normal.out.find("Source:           " + (dir_ / "card.img").string() + "\n"), std::string::npos);
    EXPECT_EQ(normal.err, "");

    CliRun all = listDrives(drives, "--all");
    EXPECT_EQ(all.status, 0) << all.err;
    // --all adds only the empty reader; the floppy, fixed and CD-ROM drives stay out of the list
    // here too.
    EXPECT_EQ(firstLines(all.out, 3), "Drive E: (1.91 GB)\nDrive F: (0MB)\n\n");

    // The same for a script: every drive with its facts, a reader without a card among them.
    CliRun json = listDrives(drives, "--all --json");
    ASSERT_EQ(json.status, 0) << json.err;
    const nlohmann::json j = nlohmann::json::parse(json.out);
    // This has to stop the test on failure, because operator[] on a const json does not check the
    // index used below.
    ASSERT_EQ(j["drives"].size(), 2u) << json.out;
    EXPECT_EQ(j["drives"][0]["drive"], "E:");
    EXPECT_EQ(j["drives"][0]["total_sectors"], 4000000);
    EXPECT_EQ(j["drives"][0]["source"], (dir_ / "card.img").string());
    EXPECT_EQ(j["drives"][1]["drive"], "F:");
    // The text list shows 0MB for the empty reader, while a script gets null and can tell "no
    // card" from a size.
    EXPECT_TRUE(j["drives"][1]["total_sectors"].is_null()) << json.out;
}

TEST_F(ListDrivesTest, CapacityFormats) {
    // The expected sectorsAtOnce values all fit a hundredth of the sector count, rounded down,
    // with 4000 as the ceiling: 2880 sectors give 28, and 1048576 would give 10485 but give 4000.
    struct Case { std::uint64_t bytes; const char* entry; const char* sectorsAtOnce; };
    const Case cases[] = {
        {524288ULL * 1024, "Drive E: (512.00 MB)", "4000"},
        {1000ULL * 1024, "Drive E: (1000. KB)", "20"},
        {3000000ULL * 512, "Drive E: (1.43 GB)", "4000"},
        {100000ULL * 512, "Drive E: (48.83 MB)", "1000"},
        {1474560, "Drive E: (1.41 MB)", "28"},  // a 1.44 MB floppy image
    };
    for (const Case& c : cases) {
        CliRun r = listDrives("E=" + image("card.img", c.bytes) + ",removable", "");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(firstLines(r.out, 1), std::string(c.entry) + "\n");
        // The details give the list's capacity and the exact bytes.
        const std::string entry = c.entry;
        // Cuts out the text between the parentheses. In "Drive E: (48.83 MB)" the parenthesis is
        // at 9 and the length is 19, so 19 - 9 - 2 = 8 characters from position 10 give "48.83
        // MB".
        const std::string capacity = entry.substr(entry.find('(') + 1, entry.size() - entry.find('(') - 2);
        EXPECT_NE(r.out.find("Capacity:         " + capacity + " (" + std::to_string(c.bytes) + " bytes)\n"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find(std::string("Sectors at once:  ") + c.sectorsAtOnce + "\n"), std::string::npos) << r.out;
    }
}

TEST_F(ListDrivesTest, ImagesFromTheTestData) {
    CAMRESCUE_REQUIRE_TESTDATA();
    const fs::path data = testDataDir();
    CliRun r = listDrives("", "--image '" + (data / "fat/dftt/dftt06_fat16_undelete.dd").string() + "' --image '" +
                               (data / "fat/real_camera/sony_mavica_mvc-fd88.img").string() + "' --image '" +
                               (data / "fat/libs/rustfatfs_fat12_lfn.img").string() + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    // Images take letters from D: on, in the order of the arguments. The first has 12032 sectors,
    // 6160384 bytes or 5.875 MB, and the details checked below are its own.
    EXPECT_EQ(firstLines(r.out, 4), "Drive D: (5.88 MB)\nDrive E: (1.41 MB)\nDrive F: (1000. KB)\n\n");
    EXPECT_NE(r.out.find("Source:           " + (data / "fat/dftt/dftt06_fat16_undelete.dd").string() + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Total sectors:    12032\n"), std::string::npos) << r.out;
}

TEST_F(ListDrivesTest, AWholeCardImageGivesOneDrivePerPartition) {
    for (const char* tool : {"sfdisk", "mkfs.fat"})
        if (!haveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    std::string img = image("whole-card.img", 64 << 20);
    // The second partition starts right behind the first, at 2048 + 65536 = 67584. Their 65536 and
    // 40960 sectors make the 32 and 20 MB expected below.
    ASSERT_EQ(runCommand("printf 'label: dos\\nstart=2048, size=65536, type=c\\nstart=67584, size=40960, type=c\\n' | "
                         "sfdisk --no-reread --no-tell-kernel -q '" + img + "' >/dev/null 2>&1"),
              0);
    // mkfs.fat counts the offset in sectors but the size in KiB, so 32768 fills the first
    // partition exactly. The second gets no file system and must be listed all the same.
    ASSERT_EQ(runCommand("mkfs.fat -F 16 --offset 2048 '" + img + "' 32768 >/dev/null 2>&1"), 0);
    CliRun r = listDrives("", "--image '" + img + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(firstLines(r.out, 3), "Drive D: (32.00 MB)\nDrive E: (20.00 MB)\n\n");
    EXPECT_NE(r.out.find("Source:           " + img + " (partition 1)\n"), std::string::npos) << r.out;
}

TEST_F(ListDrivesTest, NothingToListAndBadInput) {
    CliRun none = listDrives("A=,floppy;F=,removable", "");
    EXPECT_EQ(none.status, 0);
    EXPECT_NE(none.out.find("\n\n"), std::string::npos) << none.out;  // the two status lines
    EXPECT_EQ(none.out.find("Drive "), std::string::npos) << none.out;

    // With no drives at all the status is still 0, but a message goes to the error stream.
    CliRun empty = listDrives("", "");
    EXPECT_EQ(empty.status, 0);
    EXPECT_NE(empty.err.find("No drives were found"), std::string::npos) << empty.err;

    // The bad range ends before it starts. Wrong input must give status 2 and name its source,
    // here the variable and below the image file.
    CliRun bad = listDrives("E=/x,removable,bad=9-1", "");
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("CAMRESCUE_DRIVES"), std::string::npos) << bad.err;

    CliRun missing = listDrives("", "--image '" + (dir_ / "missing.img").string() + "'");
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("missing.img"), std::string::npos) << missing.err;
}

}  // namespace
}  // namespace camrescue::test
