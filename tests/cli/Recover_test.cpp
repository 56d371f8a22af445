// camrescue-cli recover and install, run as the user runs them.

#include "support/TestSupport.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace camrescue::test {
namespace {

namespace fs = std::filesystem;

class RecoverCliTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(binDir() / "camrescue-cli")) GTEST_SKIP() << "camrescue-cli is not built";
        if (!fs::exists(fixturesDir() / "fat16_s4_camera.img")) GTEST_SKIP() << "fixture images not generated";
        env_ = "LC_ALL=C LANG=C ASAN_OPTIONS=detect_leaks=0 CAMRESCUE_REGISTRY='" + (dir_ / "registry").string() +
               "' HOME='" + dir_.path().string() + "' ";
        ASSERT_EQ(run("install").status, 0);
    }

    struct Result {
        int status = 0;
        std::string out, err;
    };

    Result run(const std::string& args, const std::string& extraEnv = "") {
        const fs::path errFile = dir_ / "stderr.txt";
        Result r;
        r.status = runCommand(env_ + extraEnv + " '" + (binDir() / "camrescue-cli").string() + "' " + args +
                                  " </dev/null 2>'" + errFile.string() + "'",
                              &r.out);
        std::ifstream e(errFile);
        std::stringstream ss;
        ss << e.rdbuf();
        r.err = ss.str();
        return r;
    }

    static std::size_t count(const fs::path& folder) {
        if (!fs::exists(folder)) return 0;
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
    }

    TempDir dir_;
    std::string env_;
};

TEST_F(RecoverCliTest, BothPassesOnAnImage) {
    const fs::path image = fixturesDir() / "fat16_s4_camera.img";
    const std::string before = sha256File(image);
    const fs::path out = dir_ / "out";
    const Result r = run("recover --image '" + image.string() + "' --dest '" + out.string() + "' --deep-scan --yes");
    EXPECT_EQ(r.status, 0) << r.err;
    const std::size_t turbo = count(out / "My Recovered Device/Vudev Azoz");
    const std::size_t deep = count(out / "My Recovered Device/Deep Scan");
    EXPECT_GT(turbo, 5u);
    EXPECT_GT(deep, 0u);
    EXPECT_NE(r.out.find("Vudev Azoz: " + std::to_string(turbo) + " files"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Deep Scan: " + std::to_string(deep) + " files"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Total: " + std::to_string(turbo + deep) + " files"), std::string::npos) << r.out;
    EXPECT_EQ(sha256File(image), before) << "the source is never written";
}

TEST_F(RecoverCliTest, FileSystemPassAloneAndDeepScanAlone) {
    const fs::path image = fixturesDir() / "fat16_s4_camera.img";
    const fs::path a = dir_ / "a";
    Result r = run("recover --image '" + image.string() + "' --dest '" + a.string() + "' --no-deep-scan");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_GT(count(a / "My Recovered Device/Vudev Azoz"), 5u);
    EXPECT_FALSE(fs::exists(a / "My Recovered Device/Deep Scan"));

    const fs::path b = dir_ / "b";
    r = run("recover --image '" + image.string() + "' --dest '" + b.string() + "' --deep-scan-only");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(b / "My Recovered Device/Vudev Azoz"));
    EXPECT_GT(count(b / "My Recovered Device/Deep Scan"), 5u);
}

TEST_F(RecoverCliTest, RefusedAndFailedRunsExitNonZero) {
    const fs::path image = fixturesDir() / "fat16_s4_camera.img";
    // A CD-ROM drive is refused.
    Result r = run("recover --drive D --dest '" + (dir_ / "cd").string() + "' --yes",
                   "CAMRESCUE_DRIVES='D=" + image.string() + ",cdrom'");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("CD-ROM"), std::string::npos) << r.err;
    // No such image.
    r = run("recover --image '" + (dir_ / "missing.img").string() + "' --yes");
    EXPECT_NE(r.status, 0);
    // A reader that vanishes before the Deep Scan's first chunk.
    r = run("recover --drive E --dest '" + (dir_ / "gone").string() + "' --deep-scan-only --yes",
            "CAMRESCUE_DRIVES='E=" + image.string() + ",removable,gone=1'");
    EXPECT_NE(r.status, 0);
}

}  // namespace
}  // namespace camrescue::test
