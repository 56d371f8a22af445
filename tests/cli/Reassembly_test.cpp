// Photos in pieces on a quick-formatted card (mkfs.fat and mtools: photos shot
// into the gaps of deleted ones, then the card formatted): a whole run puts
// them back together, under their names where an old folder names them, and
// gives no photo whose missing piece was overwritten another file's bytes. A
// clip in two pieces comes back the same way.

#include "support/TestSupport.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <cstring>
#include <map>
#include <sstream>

namespace camrescue::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The command line program with a settings store of its own, installed.
class Reassembly : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(cli)) GTEST_SKIP() << "camrescue-cli is not built";
        ASSERT_EQ(runCommand(env + "'" + cli.string() + "' install >/dev/null 2>&1"), 0);
    }

    const fs::path cli = binDir() / "camrescue-cli";
    TempDir dir;
    const std::string env = "LC_ALL=C ASAN_OPTIONS=detect_leaks=0 CAMRESCUE_REGISTRY='" + (dir / "registry").string() +
                            "' HOME='" + dir.path().string() + "' ";
};

TEST_F(Reassembly, PhotosInPiecesComeBackWholeAndAnOverwrittenPieceIsNotMadeUp) {
    if (!fs::exists(fixturesDir() / "fat16_s1_reformat_pieces.img")) GTEST_SKIP() << "fixture images not generated";
    struct Case {
        const char* card;
        // IMG_0008.JPG in three pieces, named by its old folder; IMG_0009.JPG
        // in two, with no folder left: where each comes back ("" nowhere).
        const char* eight;
        const char* nine;
    } cases[] = {
        {"fat16_s1_reformat_pieces", "Vudev Azoz/IMG_0008.JPG", "Deep Scan/"},
        {"fat16_s1_reformat_overwritten", "Vudev Azoz/IMG_0008.JPG", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.card);
        std::map<std::string, TruthFile> truth;
        for (TruthFile& f : readTruthFiles(fixturesDir() / (std::string(c.card) + ".truth.tsv"))) truth[f.path] = std::move(f);
        const fs::path dest = dir / c.card, report = dir / (std::string(c.card) + ".json");
        std::string out;
        ASSERT_EQ(runCommand(env + "'" + cli.string() + "' recover --image '" +
                                 (fixturesDir() / (std::string(c.card) + ".img")).string() + "' --deep-scan --yes --dest '" +
                                 dest.string() + "' --report '" + report.string() + "' 2>&1",
                             &out),
                  0)
            << out;
        std::ifstream in(report);
        const json r = json::parse(in);
        std::map<std::string, json> bySha;
        for (const auto& f : r["files"]) bySha[sha256File(f["path"].get<std::string>())] = f;
        const auto where = [&](const std::string& path) -> std::string {
            const auto it = bySha.find(truth.at(path).sha256);
            if (it == bySha.end()) return "";
            const std::string p = it->second["path"];
            const std::string folder = "My Recovered Device/";
            return p.substr(p.find(folder) + folder.size());
        };
        const std::string eight = where("/DCIM/101CANON/IMG_0008.JPG"), nine = where("/DCIM/102CANON/IMG_0009.JPG");
        EXPECT_EQ(eight, c.eight);
        if (*c.nine) {
            EXPECT_EQ(nine.rfind(c.nine, 0), 0u) << nine;
        } else {
            EXPECT_EQ(nine, "");
        }
        // What was put back together says so, with its pieces; whole by the check.
        for (const auto& f : r["files"]) {
            if (f["status"] != "reassembled") continue;
            EXPECT_GE(f["pieces"].size(), 2u) << f["path"];
            EXPECT_EQ(f["check"]["status"], "whole") << f["path"];
            std::uint64_t bytes = 0;
            for (const auto& p : f["pieces"]) bytes += p["size"].get<std::uint64_t>();
            EXPECT_EQ(bytes, f["size"].get<std::uint64_t>()) << f["path"];
        }
        EXPECT_EQ(r["totals"]["reassembled"], *c.nine ? 2 : 1);
        // The pieces were looked for among the clusters the sweep had read:
        // the card is read once.
        const std::uint64_t size = fs::file_size(fixturesDir() / (std::string(c.card) + ".img"));
        EXPECT_LE(r["totals"]["bytes_read"].get<std::uint64_t>(), size + size / 50) << "of a card of " << size << " bytes";
    }
}

// An MP4 (its movie box behind the media) and an AVI (its index behind the
// movie list) shot into the gaps of deleted photos, then the card formatted:
// both passes give them back whole under their names, the Deep Scan alone
// under numbers; an MP4 whose second piece was partly overwritten is not put
// back together.
TEST_F(Reassembly, ClipsInTwoPiecesComeBackWholeAndAnOverwrittenOneIsNotMadeUp) {
    if (!fs::exists(fixturesDir() / "fat16_s1_reformat_clip.img")) GTEST_SKIP() << "fixture images not generated";
    struct Case {
        const char* card;
        const char* passes;
        const char* mp4;   // where each clip comes back whole ("" nowhere)
        const char* avi;
    } cases[] = {
        {"fat16_s1_reformat_clip", "--deep-scan", "Vudev Azoz/MVI_0006.MP4", "Vudev Azoz/MVI_0007.AVI"},
        {"fat16_s1_reformat_clip", "--deep-scan-only", "Deep Scan/", "Deep Scan/"},
        {"fat16_s1_reformat_clip_overwritten", "--deep-scan", "", "Vudev Azoz/MVI_0007.AVI"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.card) + " " + c.passes);
        std::map<std::string, std::string> shaOf;
        for (const TruthFile& f : readTruthFiles(fixturesDir() / (std::string(c.card) + ".truth.tsv")))
            shaOf[f.path] = f.sha256;
        const fs::path dest = dir / std::to_string(++n), report = dir / (std::to_string(n) + ".json");
        std::string out;
        ASSERT_EQ(runCommand(env + "'" + cli.string() + "' recover --image '" +
                                 (fixturesDir() / (std::string(c.card) + ".img")).string() + "' " + c.passes +
                                 " --yes --dest '" + dest.string() + "' --report '" + report.string() + "' 2>&1",
                             &out),
                  0)
            << out;
        std::ifstream in(report);
        const json r = json::parse(in);
        // The pieces are looked for among the clusters the sweep had read, by
        // both passes and by the Deep Scan alone: the card is read once.
        const std::uint64_t size = fs::file_size(fixturesDir() / (std::string(c.card) + ".img"));
        EXPECT_LE(r["totals"]["bytes_read"].get<std::uint64_t>(), size + size / 50) << "of a card of " << size << " bytes";
        const auto where = [&](const std::string& clip) {
            std::string at;
            for (const auto& f : r["files"]) {
                const std::string p = f["path"];
                if (sha256File(p) != shaOf.at(clip)) continue;
                at = p.substr(p.find("My Recovered Device/") + std::strlen("My Recovered Device/"));
                EXPECT_EQ(f["status"], "reassembled") << p;
                EXPECT_EQ(f["pieces"].size(), 2u) << p;
                EXPECT_EQ(f["check"]["status"], "whole") << p;
            }
            return at;
        };
        int back = 0;
        for (const auto& [clip, expected] : {std::pair{"/DCIM/101CANON/MVI_0006.MP4", c.mp4},
                                             std::pair{"/DCIM/101CANON/MVI_0007.AVI", c.avi}}) {
            SCOPED_TRACE(clip);
            const std::string at = where(clip);
            if (*expected) {
                EXPECT_EQ(at.rfind(expected, 0), 0u) << at;
                ++back;
            } else {
                EXPECT_EQ(at, "");
            }
        }
        EXPECT_EQ(r["totals"]["reassembled"], back);
    }
}

}  // namespace
}  // namespace camrescue::test
