/*
 * Builds FAT card images by running mkfs.fat and mtools through mustRun, and sets up the fixture
 * that scans them. SetUp points the settings store at a private folder before it registers the
 * catalogue library, so the registration lands there. Tests then make an image and name it in
 * useDrives. TearDown also runs after a skipped SetUp, so it copes with members that were not set.
 */
#include "support/FatTestSupport.h"

#include <filesystem>
#include <random>

namespace camrescue::test {

// A fatal assertion leaves only this function: the caller goes on unless it checks for the failure
// itself.
void mustRun(const std::string& cmd) {
    std::string out;
    const int rc = runCommand(cmd + " 2>&1", &out);
    ASSERT_EQ(rc, 0) << cmd << "\n" << out;
}

void makeFatImage(const std::filesystem::path& image, int sizeKiB, int fatBits, const std::string& extra) {
    std::filesystem::remove(image);
    mustRun("mkfs.fat -C -F " + std::to_string(fatBits) + " -i 12345678 " + extra + " '" + image.string() + "' " +
            std::to_string(sizeKiB) + " >/dev/null");
}

void mtools(const std::filesystem::path& image, const std::string& tool, const std::string& args) {
    mustRun("MTOOLS_SKIP_CHECK=1 " + tool + " -i '" + image.string() + "' " + args);
}

std::vector<std::uint8_t> makeContent(std::size_t size, unsigned seed, bool jpeg) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> bytes(size);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    // The end marker is written last: size 4 gives FF D8 FF D9, and shorter content stays purely
    // random.
    if (jpeg && size >= 4) {
        bytes[0] = 0xFF; bytes[1] = 0xD8; bytes[2] = 0xFF; bytes[3] = 0xE1;
        bytes[size - 2] = 0xFF; bytes[size - 1] = 0xD9;
    }
    return bytes;
}

void FatEngineTest::SetUp() {
    if (!haveTool("mkfs.fat") || !haveTool("mcopy")) GTEST_SKIP() << "mkfs.fat and mtools are needed";
    registryEnv = std::make_unique<ScopedEnv>("CAMRESCUE_REGISTRY", (tmp.path() / "registry").c_str());
    registerSigcat((binDir() / "libsigcat.so").string());
    frmPasser().reset();
    frmPasser().setAppPath(binDir().string());
    setUi(&scripted);
    dest = (tmp.path() / "out").string() + "/";
}

void FatEngineTest::TearDown() {
    setUi(nullptr);
    DriveMap::instance().reset();
    drivesEnv.reset();
}

void FatEngineTest::useDrives(const std::string& spec) {
    drivesEnv.reset();   // restore the previous value before taking the new one
    // Assigning without the reset would build the new ScopedEnv first, then let the old one's
    // destructor overwrite its value.
    drivesEnv = std::make_unique<ScopedEnv>("CAMRESCUE_DRIVES", spec.c_str());
    DriveMap::instance().reset();
}

bool FatEngineTest::allowAll(const std::string& ext) { return ext != "TXT" && ext != "txt"; }

}  // namespace camrescue::test
