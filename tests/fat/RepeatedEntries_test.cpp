// A folder of thousands of entries naming one photo's clusters, through
// camrescue-cli recover as a person runs it. The card is a real mkfs.fat +
// mtools image holding one JPEG; repeat_entry.py copies its directory entry
// thousands of times into the same folder (growing the folder's chain). The
// run saves the photo once and counts the other entries; entries that state
// other sizes are other files, saved until the pass has written twice the
// card's size, where it stops saving and says so, while the Deep Scan still runs.

#include "support/FatTestSupport.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <ostream>

using namespace camrescue;
using namespace camrescue::test;
namespace fs = std::filesystem;

namespace {

constexpr const char* kPhoto = "jpeg/Canon_EOS5D-MIII___K6A7946.JPG";   // 98,638 bytes
constexpr std::int64_t kCardKiB = 4096;

struct RepeatCase {
    const char* name;
    int copies;            // entries added beside PHOTO.JPG
    int sizeStep;          // copy k states the photo's size less k * sizeStep (0: its own size)
    const char* args;      // more options of recover
    int exitCode;
    int savedFiles;        // files the pass saves (-1: as many as twice the card holds)
    std::int64_t alreadySaved;
    const char* savedName;   // the one file saved ("" when more are)
    std::vector<std::string> words;   // each must be in what the run says
};

void PrintTo(const RepeatCase& c, std::ostream* os) { *os << c.name; }

const std::vector<RepeatCase> kCases = {
    {"OneRunUnderFiveThousandNames", 5000, 0, "", 0, 1, 5000, "PHOTO.JPG",
     {"File system pass: 5000 entries named a file already saved; not saved again."}},
    // Same first cluster, other sizes: other files, until twice the card is written.
    {"OtherSizesStopAtTwiceTheCard", 100, 1, "", 1, -1, 0, "",
     {"File system pass: Stopped saving after writing ", " MB, twice the card's size; --no-output-limit lifts this",
      "Deep Scan: "}},
    {"OtherSizesWithoutTheLimit", 100, 1, "--no-output-limit", 0, 101, 0, "", {}},
};

class RepeatedEntryTest : public ::testing::TestWithParam<RepeatCase> {
protected:
    void SetUp() override {
        if (!fs::exists(binDir() / "camrescue-cli")) GTEST_SKIP() << "camrescue-cli is not built";
        if (!haveTool("mkfs.fat") || !haveTool("mcopy") || !haveTool("python3"))
            GTEST_SKIP() << "mkfs.fat, mtools and python3 are needed";
        CAMRESCUE_REQUIRE_TESTDATA();
        env_ = "LC_ALL=C LANG=C ASAN_OPTIONS=detect_leaks=0 CAMRESCUE_REGISTRY='" + (dir_ / "registry").string() +
               "' HOME='" + dir_.path().string() + "' ";
        ASSERT_EQ(runCommand(env_ + "'" + (binDir() / "camrescue-cli").string() + "' install >/dev/null 2>&1"), 0);
    }

    // A FAT16 card of 512-byte clusters with DCIM/PHOTO.JPG and its copies.
    fs::path makeCard(const RepeatCase& c) {
        const fs::path image = dir_ / "card.img";
        makeFatImage(image, static_cast<int>(kCardKiB), 16, "-s 1");
        mtools(image, "mmd", "::DCIM");
        mtools(image, "mcopy", "'" + (testDataDir() / kPhoto).string() + "' ::DCIM/PHOTO.JPG");
        mustRun("python3 '" + (sourceDir() / "tests/fat/repeat_entry.py").string() + "' '" + image.string() +
                "' DCIM PHOTO.JPG " + std::to_string(c.copies) + " " + std::to_string(c.sizeStep));
        return image;
    }

    TempDir dir_;
    std::string env_;
};

}  // namespace

TEST_P(RepeatedEntryTest, SavedOnceCountedAndBounded) {
    const RepeatCase& c = GetParam();
    const fs::path image = makeCard(c);
    const fs::path out = dir_ / "out", report = dir_ / "report.json", said = dir_ / "said.txt";
    const int status = runCommand(env_ + "CAMRESCUE_DRIVES='E=" + image.string() + ",removable' '" +
                                  (binDir() / "camrescue-cli").string() + "' recover --drive E --dest '" + out.string() +
                                  "' --yes --no-check --report '" + report.string() + "' " + c.args + " </dev/null >'" +
                                  said.string() + "' 2>&1");
    const std::vector<std::uint8_t> saidBytes = readFileBytes(said);
    const std::string text(saidBytes.begin(), saidBytes.end());

    std::vector<std::string> names;
    std::int64_t bytes = 0;
    for (const auto& e : fs::recursive_directory_iterator(out / "My Recovered Device/Vudev Azoz"))
        if (e.is_regular_file() && e.path().filename().string()[0] != '.') {
            names.push_back(e.path().filename().string());
            bytes += static_cast<std::int64_t>(e.file_size());
        }
    const std::int64_t card = kCardKiB * 1024;

    EXPECT_EQ(status, c.exitCode) << text;
    for (const std::string& w : c.words) EXPECT_NE(text.find(w), std::string::npos) << "missing: " << w << "\n" << text;
    if (c.savedFiles >= 0) {
        EXPECT_EQ(names.size(), static_cast<std::size_t>(c.savedFiles)) << text;
    } else {
        EXPECT_LE(bytes, 2 * card) << text;
        EXPECT_GT(names.size(), 1u) << text;
        EXPECT_LT(names.size(), static_cast<std::size_t>(c.copies + 1)) << text;
    }
    if (*c.savedName) {
        ASSERT_EQ(names.size(), 1u) << text;
        EXPECT_EQ(names[0], c.savedName);
        EXPECT_EQ(bytes, static_cast<std::int64_t>(fs::file_size(testDataDir() / kPhoto)));
    }

    std::ifstream in(report);
    const nlohmann::json r = nlohmann::json::parse(in);
    const nlohmann::json& p = r.at("file_system_problems");
    EXPECT_EQ(p.at("entries_already_saved").get<std::int64_t>(), c.alreadySaved);
    EXPECT_EQ(p.at("output_limit").at("written").get<std::int64_t>(), bytes);
    EXPECT_EQ(p.at("output_limit").at("files_not_saved").get<std::int64_t>() > 0, c.savedFiles < 0);
    EXPECT_EQ(p.at("output_limit").at("bytes").get<std::int64_t>(), *c.args ? 0 : 2 * card);
    EXPECT_EQ(r.at("exit_code").get<int>(), c.exitCode);
}

INSTANTIATE_TEST_SUITE_P(Cards, RepeatedEntryTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });
