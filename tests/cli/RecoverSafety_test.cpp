// camrescue-cli recover never deletes or overwrites what it did not make:
// --replace-previous leaves the person's own files, files edited since and
// the very image being read, and puts the earlier results back when the new
// run cannot read the card; --partition reaches every partition of an image.

#include "support/FatTestSupport.h"

#include "camrescue/verify/CheckIndex.h"
#include "camrescue/verify/FileCheck.h"
#include "camrescue/wizard/EarlierResults.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace camrescue::test {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;   // name -> sha256

class RecoverSafetyTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(binDir() / "camrescue-cli")) GTEST_SKIP() << "camrescue-cli is not built";
        for (const char* tool : {"mkfs.fat", "mcopy"})
            if (!haveTool(tool)) GTEST_SKIP() << tool << " is not installed";
        env_ = "env LC_ALL=C LANG=C ASAN_OPTIONS=detect_leaks=0 CAMRESCUE_REGISTRY='" + (dir_ / "registry").string() +
               "' HOME='" + dir_.path().string() + "' ";
        ASSERT_EQ(runCommand(env_ + cli() + " install >/dev/null 2>&1"), 0);
    }

    std::string cli() const { return "'" + (binDir() / "camrescue-cli").string() + "'"; }

    struct Result {
        int status = 0;
        std::string out, err;
    };
    Result run(const std::string& args, const std::string& drives = "") {
        const fs::path errFile = dir_ / "stderr.txt";
        Result r;
        const std::string driveEnv = drives.empty() ? "" : "CAMRESCUE_DRIVES='" + drives + "' ";
        r.status = runCommand(env_ + driveEnv + cli() + " recover " + args + " </dev/null 2>'" + errFile.string() + "'",
                              &r.out);
        std::ifstream e(errFile);
        std::stringstream ss;
        ss << e.rdbuf();
        r.err = ss.str();
        return r;
    }

    // A small FAT card with three photos.
    fs::path makeCard(const fs::path& image) {
        makeFatImage(image, 2048, 12);
        for (int i = 1; i <= 3; ++i) {
            const fs::path src = dir_ / ("IMG_000" + std::to_string(i) + ".JPG");
            writeFileBytes(src, makeContent(20000 + 1000 * i, i));
            mtools(image, "mcopy", "'" + src.string() + "' ::");
        }
        return image;
    }

    fs::path turbo() const { return dir_ / "out/My Recovered Device/Vudev Azoz"; }

    // Every regular file of a folder (its index too) with its content hash.
    static Files filesIn(const fs::path& folder) {
        Files f;
        for (const auto& e : fs::directory_iterator(folder))
            if (e.is_regular_file()) f[e.path().filename().string()] = sha256File(e.path());
        return f;
    }

    TempDir dir_;
    std::string env_;
};

TEST_F(RecoverSafetyTest, ReplacingKeepsThePersonsFilesEditedFilesAndTheImage) {
    const fs::path card = makeCard(dir_ / "card.img");
    const std::string dest = "--dest '" + (dir_ / "out").string() + "' --no-deep-scan";
    Result r = run("--image '" + card.string() + "' " + dest);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(fs::exists(turbo() / "IMG_0001.JPG"));

    // The person's note, a photo edited in place (same size), and the card's
    // image moved beside them, named in the index as a checked file would be.
    std::ofstream(turbo() / "notes.txt") << "my notes";
    std::vector<std::uint8_t> edited = readFileBytes(turbo() / "IMG_0002.JPG");
    edited[100] ^= 0xFF;
    writeFileBytes(turbo() / "IMG_0002.JPG", edited);
    const fs::path image = turbo() / "card.img";
    fs::rename(card, image);
    const std::string imageSha = sha256File(image);
    ASSERT_EQ(verify::WriteCheckIndexes({{image.string(), verify::CheckFile(image.string())}}), "");
    const std::string firstSaved = sha256File(turbo() / "IMG_0001.JPG");

    r = run("--image '" + image.string() + "' " + dest + " --replace-previous");
    ASSERT_EQ(r.status, 0) << r.err;
    const Files after = filesIn(turbo());
    EXPECT_TRUE(fs::exists(turbo() / "notes.txt"));
    EXPECT_EQ(readFileBytes(turbo() / "IMG_0002.JPG"), edited) << "an edited photo is the person's own";
    EXPECT_EQ(sha256File(image), imageSha) << "the image being read stays";
    // The earlier results went, replaced by this run's: IMG_0001 once, the
    // edited IMG_0002 beside its new copy.
    EXPECT_EQ(after.at("IMG_0001.JPG"), firstSaved);
    EXPECT_FALSE(after.count("IMG_0001 (2).JPG"));
    EXPECT_TRUE(after.count("IMG_0002 (2).JPG"));
    EXPECT_NE(r.err.find("file(s) in the result folders are kept"), std::string::npos) << r.err;
    for (const auto& e : fs::directory_iterator(dir_ / "out/My Recovered Device"))
        EXPECT_EQ(e.path().filename().string().find(kEarlierResultsFolderName), std::string::npos)
            << "nothing left aside after a run that completed";
}

TEST_F(RecoverSafetyTest, TheEarlierResultsStayWhenTheCardCannotBeRead) {
    const fs::path card = makeCard(dir_ / "card.img");
    const std::string dest = "--dest '" + (dir_ / "out").string() + "' --no-deep-scan";
    ASSERT_EQ(run("--image '" + card.string() + "' " + dest).status, 0);
    const Files before = filesIn(turbo());
    ASSERT_GE(before.size(), 4u);   // three photos and the index

    // A card whose every sector fails, from the first read on.
    const Result r = run("--drive E " + dest + " --replace-previous", "E=" + card.string() + ",removable,bad=0-4095");
    EXPECT_TRUE(filesIn(turbo()) == before) << r.err;
    EXPECT_NE(r.err.find("so the earlier recovery's files it was to replace are kept: 3 file(s) are back in their folders."),
              std::string::npos)
        << r.err;
    // They are still the earlier run's: a later run that completes replaces them.
    ASSERT_EQ(run("--image '" + card.string() + "' " + dest + " --replace-previous").status, 0);
    EXPECT_TRUE(filesIn(turbo()) == before);
}

TEST_F(RecoverSafetyTest, APartitionPastTheLastDriveLetterIsRecovered) {
    if (!haveTool("sfdisk")) GTEST_SKIP() << "sfdisk is not installed";
    // A sparse GPT disk of 40 partitions of 1 MiB; the last one holds a FAT card.
    const fs::path disk = dir_ / "disk.img";
    ASSERT_EQ(runCommand("truncate -s 48M '" + disk.string() + "'"), 0);
    std::string script = "label: gpt\n";
    for (int i = 0; i < 40; ++i) script += "size=2048, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n";
    std::ofstream(dir_ / "layout.txt") << script;
    ASSERT_EQ(runCommand("sfdisk --no-reread --no-tell-kernel -q '" + disk.string() + "' < '" +
                         (dir_ / "layout.txt").string() + "' >/dev/null 2>&1"),
              0);
    std::string start;
    ASSERT_EQ(runCommand("sfdisk -d '" + disk.string() + "' | awk -F'[=,]' '/img40 /{print $2}' | tr -d ' '", &start), 0);
    const long offset = std::stol(start) * 512;
    mustRun("mkfs.fat -F 12 --offset " + std::to_string(offset / 512) + " '" + disk.string() + "' 1024 >/dev/null");
    const fs::path photo = dir_ / "IMG_0040.JPG";
    writeFileBytes(photo, makeContent(30000, 40));
    mtools(disk.string() + "@@" + std::to_string(offset), "mcopy", "'" + photo.string() + "' ::");

    const Result r = run("--image '" + disk.string() + "' --partition 40 --dest '" + (dir_ / "out").string() +
                         "' --no-deep-scan");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFileBytes(turbo() / "IMG_0040.JPG"), readFileBytes(photo));
}

}  // namespace
}  // namespace camrescue::test
