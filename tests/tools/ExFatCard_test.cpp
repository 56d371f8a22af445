// The device tools on an exFAT card made with mkfs.exfat: the erase's size is
// the volume's (VolumeLength), the backup's the device's, and the erase keeps
// the 24 sectors of the main and backup boot regions as it keeps a FAT card's
// reserved sectors.

#include "tools/ToolsTestSupport.h"

#include <fstream>

namespace camrescue::test {
namespace {

class ExFatToolsTest : public ToolsTest {
protected:
    // A 32 MiB exFAT volume in a 33 MiB file: the last MiB lies outside the
    // volume. The heap is filled with pseudo-random bytes.
    std::string makeExFatCard(const std::string& name) {
        if (!haveTool("mkfs.exfat")) return {};
        const std::string p = path(name);
        { std::ofstream create(p, std::ios::binary); }
        std::filesystem::resize_file(p, kVolume);
        if (runCommand("mkfs.exfat -c 4K -L TOOLS '" + p + "' >/dev/null 2>&1") != 0) return {};
        std::filesystem::resize_file(p, kVolume + (1 << 20));
        std::vector<std::uint8_t> fill(1 << 20);
        for (std::size_t i = 0; i < fill.size(); ++i) fill[i] = static_cast<std::uint8_t>(i * 31 + 7);
        writeAt(p, 8 << 20, fill);
        writeAt(p, kVolume, fill);   // outside the volume
        return p;
    }
    static constexpr std::uint64_t kVolume = 32 << 20;
};

TEST_F(ExFatToolsTest, EraseKeepsBothBootRegionsAndStopsAtTheVolumesEnd) {
    const std::string card = makeExFatCard("card.img");
    if (card.empty()) GTEST_SKIP() << "mkfs.exfat (exfatprogs) is needed";
    const std::vector<std::uint8_t> bootRegions = readAt(card, 0, 24 * 512);
    const std::vector<std::uint8_t> after = readAt(card, kVolume, 1 << 20);
    useDrives("E=" + card + ",removable");

    const DeviceToolTarget t = DescribeToolTarget(E);
    EXPECT_TRUE(t.bootSectorRead);
    EXPECT_EQ(t.bytesPerSector, 512);
    EXPECT_EQ(t.reservedSectors, 24u);
    EXPECT_EQ(t.capacity, static_cast<double>(kVolume));
    EXPECT_EQ(t.eraseStart(), 24u * 512);

    const DeviceToolOutcome r = SecureEraseDevice(E, true, view);
    ASSERT_TRUE(r.completed()) << ::testing::PrintToString(boxTexts());
    EXPECT_EQ(readAt(card, 0, 24 * 512), bootRegions);
    EXPECT_TRUE(allZero(card, 24 * 512, kVolume - 24 * 512));
    EXPECT_EQ(readAt(card, kVolume, 1 << 20), after);   // beyond VolumeLength: not the card's volume
    EXPECT_EQ(view.progress.back().first, kVolume);
}

// The backup copies the device, not the volume: the MiB past VolumeLength too.
TEST_F(ExFatToolsTest, TheBackupHoldsTheWholeDeviceAlsoPastTheVolume) {
    const std::string card = makeExFatCard("card.img");
    if (card.empty()) GTEST_SKIP() << "mkfs.exfat (exfatprogs) is needed";
    useDrives("E=" + card + ",removable");
    scripted.files = {path("backup.img")};
    const DeviceToolOutcome r = BackUpDevice(E, view);
    ASSERT_TRUE(r.completed()) << ::testing::PrintToString(boxTexts());
    EXPECT_EQ(fileSize(path("backup.img")), kVolume + (1 << 20));
    EXPECT_EQ(sha256File(path("backup.img")), sha256File(card));
}

TEST_F(ExFatToolsTest, ADamagedMainBootRegionIsReadFromTheBackup) {
    const std::string card = makeExFatCard("card.img");
    if (card.empty()) GTEST_SKIP() << "mkfs.exfat (exfatprogs) is needed";
    writeAt(card, 64, std::vector<std::uint8_t>(48, 0));   // the main boot sector's geometry
    useDrives("E=" + card + ",removable");
    const DeviceToolTarget t = DescribeToolTarget(E);
    EXPECT_TRUE(t.bootSectorRead);
    EXPECT_EQ(t.reservedSectors, 24u);
    EXPECT_EQ(t.capacity, static_cast<double>(kVolume));
}

}  // namespace
}  // namespace camrescue::test
