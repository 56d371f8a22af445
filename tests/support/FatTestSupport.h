#pragma once
// Shared set-up of the FAT engine tests: card images made with mkfs.fat and
// mtools, the drive map pointed at them, the catalogue library registered in
// a private settings store, and a listener that records every event.

#include "camrescue/device/DriveMap.h"
#include "camrescue/device/DriveOpen.h"
#include "camrescue/fat/FATEngine.h"
#include "camrescue/catalogue/SigcatClient.h"
#include "camrescue/platform/UserInterface.h"
#include "camrescue/shell/TextStore.h"
#include "support/TestSupport.h"

#include <memory>
#include <string>
#include <vector>

// The catalogue library's component types.
using namespace sigcat;

namespace camrescue::test {

struct RecordingListener : FATEngineListener {
    std::vector<std::string> events;   // "info: ...", "error: ...", "progress: N", "found: N", "saved: path|name"
    std::vector<std::string> infos;
    std::vector<std::string> errors;
    std::vector<std::string> saved;
    std::function<void(const std::string&)> onInfo;
    void LogInfoMessage(const std::string& t) override {
        events.push_back("info: " + t);
        infos.push_back(t);
        if (onInfo) onInfo(t);
    }
    void LogErrorMessage(const std::string& t) override {
        events.push_back("error: " + t);
        errors.push_back(t);
    }
    void OnProgress(std::int32_t n) override { events.push_back("progress: " + std::to_string(n)); }
    void OnFATFilesFound(std::int32_t n) override { events.push_back("found: " + std::to_string(n)); }
    std::vector<std::string> notOpened;   // OnDriveNotOpened
    void OnDriveNotOpened(const std::string& t) override { notOpened.push_back(t); }
    void OnFoundFATFile(const std::string& p, const std::string& n) override {
        events.push_back("saved: " + n);
        saved.push_back(p + n);
    }
};

// Runs a shell command and fails the test when it does not succeed.
void mustRun(const std::string& cmd);

// Makes a FAT image of sizeKiB with mkfs.fat (fatBits 12, 16 or 32, extra mkfs options).
void makeFatImage(const std::filesystem::path& image, int sizeKiB, int fatBits, const std::string& extra = "");
// mtools on an image: "mmd", "mcopy", "mdel", ... with arguments after "-i image".
void mtools(const std::filesystem::path& image, const std::string& tool, const std::string& args);
// Writes a file of deterministic pseudo-random bytes (a JPEG start when jpeg is true).
std::vector<std::uint8_t> makeContent(std::size_t size, unsigned seed, bool jpeg = true);

class FatEngineTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Points the drive map at the given entries ("E=/path,removable;...") and clears the drive table.
    void useDrives(const std::string& spec);
    // Every extension wanted except those listed.
    static bool allowAll(const std::string& ext);

    TempDir tmp;
    std::unique_ptr<ScopedEnv> registryEnv;
    std::unique_ptr<ScopedEnv> drivesEnv;
    ScriptedUserInterface scripted;
    std::string dest;   // destination folder, ends with "/"
};

}  // namespace camrescue::test
