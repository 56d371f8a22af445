#pragma once
// Shared set-up of the device tool tests: cards as image files with a FAT
// boot sector written here (any size, sector size and reserved area), the
// drive map pointed at them, the catalogue library registered in a private
// settings store, the English store texts, a scripted user interface and a
// tools page that records what the tools tell it.

#include "camrescue/device/DriveMap.h"
#include "camrescue/device/DriveOpen.h"
#include "camrescue/platform/UserInterface.h"
#include "camrescue/tools/DeviceTools.h"
#include "support/TestSupport.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace camrescue::test {

constexpr std::uint8_t E = 5;
constexpr std::uint8_t F = 6;
constexpr std::uint8_t G = 7;

// The English texts the tools compose from ([AdvToolsMisc] of the shipped file).
inline const std::string kTitle = "Device Tools";

struct CardSpec {
    std::uint64_t bytes = 0;
    std::uint16_t bytesPerSector = 512;
    std::uint16_t reservedSectors = 32;
    bool fill = true;        // pseudo-random bytes after the boot sector; false: a sparse file
    unsigned seed = 1;
};

// Writes a FAT boot sector (FAT32 layout of the parameter block) for a volume
// of the given size into the first sector of the file.
void writeBootSector(const std::string& path, const CardSpec& spec);
// A card image: sized (sparse), with a boot sector and the content its CardSpec asks for.
std::string makeCard(const std::filesystem::path& path, const CardSpec& spec);

void writeAt(const std::string& path, std::uint64_t offset, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> readAt(const std::string& path, std::uint64_t offset, std::size_t n);
std::uint64_t fileSize(const std::string& path);
// True when the two files hold the same bytes over [offset, offset + length).
bool sameBytes(const std::string& a, const std::string& b, std::uint64_t offset, std::uint64_t length);
// True when the file holds only zero bytes over [offset, offset + length).
bool allZero(const std::string& path, std::uint64_t offset, std::uint64_t length);

// A settings store with the catalogue library registered, made once per
// test program (the tools only read it).
const std::filesystem::path& registeredStore();

// The tools page as the tests see it.
struct RecordingView : DeviceToolsView {
    int enabled = 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
    std::optional<double> freeBytes;      // the room the backup is told about
    int stopAfterChunks = -1;             // Stop pressed after that many chunks

    void EnablePage() override { ++enabled; }
    void ShowProgress(std::uint64_t done, std::uint64_t total) override { progress.emplace_back(done, total); }
    bool StopRequested() override {
        return stopAfterChunks >= 0 && static_cast<int>(progress.size()) >= stopAfterChunks;
    }
    double FreeBytes(const std::string& path) override {
        return freeBytes ? *freeBytes : DeviceToolsView::FreeBytes(path);
    }
};

class ToolsTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Points the drive map at the given entries and clears the drive table.
    void useDrives(const std::string& driveText);
    std::string path(const std::string& name) const { return (tmp.path() / name).string(); }

    // Every box's text, in order; and whether all carry the tools' title.
    std::vector<std::string> boxTexts() const;
    bool allTitled() const;

    TempDir tmp;
    std::unique_ptr<ScopedEnv> registryEnv;
    std::unique_ptr<ScopedEnv> drivesEnv;
    ScriptedUserInterface scripted;
    RecordingView view;
};

}  // namespace camrescue::test
