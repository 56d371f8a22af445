// The formats of phones, action cameras and the raws the catalogue does not
// list, on a real FAT32 card (mkfs.fat, mtools; HEIC by heif-enc, FLAC by
// ffmpeg; the same on exFAT): the file system pass saves each under its name,
// the Deep Scan alone cuts out byte-exact each whose headers give its length,
// and the check calls them whole, and a HEIC photo cut or with a sector
// zeroed damaged.

#include "support/TestSupport.h"

#include "camrescue/verify/CheckIndex.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

namespace camrescue::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class FormatsCardTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(binDir() / "camrescue-cli")) GTEST_SKIP() << "camrescue-cli is not built";
        if (!fs::exists(fixturesDir() / "fat32_s1_formats.img")) GTEST_SKIP() << "fixture images not generated";
        env_ = "LC_ALL=C ASAN_OPTIONS=detect_leaks=0 CAMRESCUE_REGISTRY='" + (dir_ / "registry").string() +
               "' HOME='" + dir_.path().string() + "' ";
        ASSERT_EQ(run("install"), 0);
    }

    // The card as drive E: its truth, path -> (state, sha256) of every file it holds or held.
    using Truth = TruthFile;
    std::map<std::string, Truth> useCard(const std::string& card) {
        drive_ = "CAMRESCUE_DRIVES='E=" + (fixturesDir() / (card + ".img")).string() + ",removable' ";
        std::map<std::string, Truth> truth;
        for (TruthFile& f : readTruthFiles(fixturesDir() / (card + ".truth.tsv"))) truth[f.path] = std::move(f);
        return truth;
    }

    int run(const std::string& args, std::string* out = nullptr) {
        return runCommand(env_ + drive_ + "'" + (binDir() / "camrescue-cli").string() + "' " + args + " </dev/null 2>&1", out);
    }

    // name -> sha256 of the files in a result folder.
    static std::map<std::string, std::string> saved(const fs::path& folder) {
        std::map<std::string, std::string> files;
        if (!fs::exists(folder)) return files;
        for (const auto& e : fs::directory_iterator(folder))
            if (e.is_regular_file() && e.path().filename() != verify::kCheckIndexName)
                files[e.path().filename().string()] = sha256File(e.path());
        return files;
    }

    TempDir dir_;
    std::string env_, drive_;
};

TEST_F(FormatsCardTest, TheFileSystemPassSavesEveryPictureVideoAndSoundUnderItsNameAndAllFilesOnRequest) {
    for (const char* card : {"fat32_s1_formats", "exfat/exfat_c32k_formats"}) {
        SCOPED_TRACE(card);
        if (!fs::exists(fixturesDir() / (std::string(card) + ".img"))) {
            std::cout << "(no exFAT fixture here: " << card << " is not checked)\n";
            continue;
        }
        const std::map<std::string, Truth> truth = useCard(card);
        ASSERT_GE(truth.size(), 10u);
        const bool fat = std::string(card).rfind("fat", 0) == 0;
        for (const bool all : {false, true}) {
            SCOPED_TRACE(all ? "--all-files" : "the media files");
            const fs::path dest = dir_ / card / (all ? "all" : "media");
            std::string out;
            const fs::path report = dest.string() + ".json";
            fs::create_directories(dest.parent_path());
            ASSERT_EQ(run("recover --drive E --no-deep-scan --yes --dest '" + dest.string() + "' --report '" +
                              report.string() + "'" + (all ? " --all-files" : ""),
                          &out),
                      0)
                << out;
            // Checked by what each is, also the photo whose name has no extension.
            std::ifstream in(report);
            const json listing = json::parse(in);
            for (const auto& f : listing["files"]) {
                const fs::path p = f["path"].get<std::string>();
                if (p.extension() == ".HEIC" || p.filename() == "Photo sent by Anna")
                    EXPECT_EQ(f["check"]["status"], "whole") << p;
            }
            const auto files = saved(dest / "My Recovered Device/Vudev Azoz");
            for (const auto& [path, t] : truth) {
                std::string name = fs::path(path).filename().string();
                // A deleted FAT entry without a long name has lost its first letter.
                if (fat && t.state == "deleted" && name == "P0000002.KDC") name = "_0000002.KDC";
                // Text is not wanted; a photo under a name without an extension is, by its first bytes.
                const std::string ext = fs::path(path).extension().string();
                const bool wanted = all || (ext != ".txt" && ext != ".DAT");
                const auto it = files.find(name);
                if (!wanted) {
                    EXPECT_EQ(it, files.end()) << path;
                    continue;
                }
                ASSERT_NE(it, files.end()) << path << " (" << t.state << ") is not saved";
                EXPECT_EQ(it->second, t.sha256) << path;
            }
            const auto unwanted = std::count_if(truth.begin(), truth.end(), [](const auto& t) {
                const std::string ext = fs::path(t.first).extension().string();
                return ext == ".txt" || ext == ".DAT";
            });
            EXPECT_EQ(files.size(), all ? truth.size() : truth.size() - static_cast<std::size_t>(unwanted));
        }
    }
}

TEST_F(FormatsCardTest, TheDeepScanAloneCutsEachOutByteExactAndTheCheckTellsACutOrZeroedPhoto) {
    const std::map<std::string, Truth> truth = useCard("fat32_s1_formats");
    const fs::path dest = dir_ / "deep", report = dir_ / "r.json";
    std::string out;
    ASSERT_EQ(run("recover --drive E --deep-scan-only --yes --dest '" + dest.string() + "' --report '" +
                      report.string() + "'",
                  &out),
              0)
        << out;
    // The stand-ins of a clone without the shared test data (raws of random
    // bytes behind a TIFF header, a clip built byte by byte) have no length
    // to find: their cuts are shown with the real files only.
    const bool real = haveTestData();
    if (!real) std::cout << "(no shared test data: the Deep Scan's cuts of the raws and the LRV clip are not checked)\n";
    // Every file whose format's own headers give its length comes back
    // byte-exact: all but the FLAC recording (no length in its headers), the
    // thumbnail (the sample has a byte behind its picture), and the texts
    // (a drone's flight record among them).
    std::set<std::string> carved;
    for (const auto& [name, digest] : saved(dest / "My Recovered Device/Deep Scan")) carved.insert(digest);
    int measured = 0;
    for (const auto& [path, t] : truth) {
        const std::string ext = fs::path(path).extension().string();
        if (ext == ".flac" || ext == ".THM" || ext == ".txt" || ext == ".DAT" || ext == ".SRT") continue;
        if (!real && (ext == ".GPR" || ext == ".KDC" || ext == ".LRV")) continue;
        EXPECT_EQ(carved.count(t.sha256), 1u) << path;
        ++measured;
    }
    EXPECT_EQ(measured, real ? 14 : 10);

    std::ifstream in(report);
    const json r = json::parse(in);
    std::map<std::string, int> whole;
    for (const auto& f : r["files"])
        if (f["check"]["status"] == "whole") ++whole[fs::path(f["path"].get<std::string>()).extension().string()];
    EXPECT_EQ(whole[".HEIC"], 4);
    EXPECT_EQ(whole[".AVIF"], 1);
    EXPECT_EQ(whole[".MXF"], 1);
    EXPECT_EQ(whole[".MP4"], real ? 2 : 1);

    // The largest of them cut at a sector boundary, and with a sector in the
    // middle of its picture data zeroed.
    fs::path heic;
    for (const auto& e : fs::directory_iterator(dest / "My Recovered Device/Deep Scan"))
        if (e.path().extension() == ".HEIC" && (heic.empty() || fs::file_size(e.path()) > fs::file_size(heic)))
            heic = e.path();
    ASSERT_FALSE(heic.empty());
    const fs::path cut = dir_ / "cut.heic", zeroed = dir_ / "zeroed.heic";
    fs::copy_file(heic, cut);
    fs::resize_file(cut, fs::file_size(cut) / 512 / 2 * 512);
    std::vector<std::uint8_t> bytes = readFileBytes(heic);
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2 / 512 * 512), 512, 0);
    writeFileBytes(zeroed, bytes);
    for (const fs::path& damaged : {cut, zeroed}) {
        run("check '" + damaged.string() + "'", &out);
        EXPECT_EQ(out.rfind("damaged", 0), 0u) << out;
    }
}

}  // namespace
}  // namespace camrescue::test
