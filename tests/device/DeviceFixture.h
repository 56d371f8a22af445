/*
 * Puts a device test on clean ground and gives it helpers for making image files. SetUp clears the
 * process-wide drive map and text store, puts in the texts and routes user messages to ui_;
 * TearDown takes this back. A test usually makes an image in dir_, names it with useDrives, and
 * compares what the device code returns with writeAt and readAt, which go to the file directly.
 */
#pragma once
// Shared set-up of the device tests: a fresh drive map and drive table, a
// scripted user interface and the sector layer's texts in the store.

#include "camrescue/device/DriveMap.h"
#include "camrescue/device/DriveOpen.h"
#include "camrescue/platform/UserInterface.h"
#include "camrescue/shell/TextStore.h"
#include "support/TestSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace camrescue::test {

class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        DriveMap::instance().reset();
        frmPasser().reset();
        frmPasser().setText("LANG379", "Drive access");
        frmPasser().setText("LANG383", "The drive cannot be opened for writing. Error");
        frmPasser().setText("LANG384", "The drive cannot be opened for reading. Error");
        setUi(&ui_);
    }
    void TearDown() override {
        env_.reset();
        DriveMap::instance().reset();
        // ui_ dies with the fixture, so the global pointer to it has to be cleared here.
        setUi(nullptr);
        frmPasser().reset();
    }

    // Sets CAMRESCUE_DRIVES for the test and rebuilds the map from it.
    void useDrives(const std::string& driveText) {
        // The old guard goes before the new one is built. A plain assignment would construct the
        // new one first and run the old one's destructor after it, on the same variable.
        env_.reset();
        env_ = std::make_unique<ScopedEnv>("CAMRESCUE_DRIVES", driveText.c_str());
        DriveMap::instance().reset();
    }

    // A sparse file of the given size.
    std::string sparseImage(const std::string& name, std::uint64_t size) {
        std::string p = (dir_ / name).string();
        int fd = ::open(p.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        // EXPECT and not ASSERT: the fatal macros return without a value, which a function
        // returning a string cannot do.
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
        ::close(fd);
        return p;
    }

    static void writeAt(const std::string& path, std::uint64_t offset, const std::vector<std::uint8_t>& bytes) {
        int fd = ::open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
                  static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    }

    static std::vector<std::uint8_t> readAt(const std::string& path, std::uint64_t offset, std::size_t n) {
        std::vector<std::uint8_t> out(n);
        int fd = ::open(path.c_str(), O_RDONLY);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::pread(fd, out.data(), n, static_cast<off_t>(offset)), static_cast<ssize_t>(n));
        ::close(fd);
        return out;
    }

    // A pattern whose every 512-byte sector starts with its sector number.
    std::string patternImage(const std::string& name, std::uint32_t sectors) {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(sectors) * 512);
        for (std::uint32_t s = 0; s < sectors; ++s) {
            // Sector 300 shows the result: bytes 0 and 1 are overwritten with 0x2C and 0x01, the
            // number low byte first, and byte 2 is (2100 + 2) & 0xFF = 0x36.
            for (int i = 0; i < 512; ++i) bytes[s * 512 + i] = static_cast<std::uint8_t>((s * 7 + i) & 0xFF);
            bytes[s * 512] = static_cast<std::uint8_t>(s & 0xFF);
            bytes[s * 512 + 1] = static_cast<std::uint8_t>((s >> 8) & 0xFF);
        }
        std::string p = (dir_ / name).string();
        writeFileBytes(p, bytes);
        return p;
    }

    TempDir dir_;
    ScriptedUserInterface ui_;
    std::unique_ptr<ScopedEnv> env_;
};

}  // namespace camrescue::test
