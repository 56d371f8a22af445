// A card of 3 GB: sizes, sector counts and positions past 2 GiB (where a
// signed 32-bit count ends) are backed up, restored and erased like small ones.

#include "tools/ToolsTestSupport.h"

namespace camrescue::test {
namespace {

constexpr std::uint64_t kBytes = 3000000000ull;   // 5,859,375 sectors of 512 bytes
constexpr std::uint64_t k2GiB = 1ull << 31;

std::vector<std::uint8_t> marker(unsigned seed) {
    std::vector<std::uint8_t> b(4096);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>((i * 131 + seed * 7 + 1) & 0xFF);
    return b;
}

// Whole-file equality; cmp reads gigabytes much faster than a debug build does.
bool sameFiles(const std::string& a, const std::string& b) {
    if (haveTool("cmp")) return runCommand("cmp -s '" + a + "' '" + b + "'") == 0;
    return fileSize(a) == fileSize(b) && sameBytes(a, b, 0, fileSize(a));
}

class LargeCardTest : public ToolsTest {};

TEST_F(LargeCardTest, ThreeGigabytesBackUpRestoreAndEraseCorrectly) {
    // Sparse cards with content at the start, across the 2 GiB line and at the end.
    const std::vector<std::uint64_t> spots = {1 << 20, k2GiB - 2048, k2GiB + 12345 * 512, kBytes - 4096};
    const std::string card = makeCard(tmp / "card.img", {.bytes = kBytes, .fill = false});
    const std::string target = makeCard(tmp / "target.img", {.bytes = kBytes, .reservedSectors = 32, .fill = false});
    for (std::size_t i = 0; i < spots.size(); ++i) {
        writeAt(card, spots[i], marker(static_cast<unsigned>(i)));
        writeAt(target, spots[i] - 512, marker(static_cast<unsigned>(i + 10)));
    }
    useDrives("E=" + card + ",removable;F=" + target + ",removable");

    // Backup: the image holds every byte of the card.
    const std::string image = path("card-backup.img");
    scripted.files = {image};
    view.freeBytes = 1e13;  // room is not what is tested here
    DeviceToolOutcome r = BackUpDevice(E, view);
    ASSERT_EQ(r.result, DeviceToolResult::Completed) << (scripted.boxes.empty() ? "" : scripted.boxes.back().text);
    EXPECT_EQ(r.bytesDone, kBytes);
    EXPECT_EQ(fileSize(image), kBytes);
    EXPECT_TRUE(sameFiles(image, card));

    // Restore onto a card of the same size: the lengths compare as 64-bit counts.
    scripted = {};
    scripted.files = {image};
    scripted.answers = {Answer::Yes};
    r = RestoreDevice(F, view);
    ASSERT_EQ(r.result, DeviceToolResult::Completed) << (scripted.boxes.empty() ? "" : scripted.boxes.back().text);
    EXPECT_EQ(r.bytesDone, kBytes);
    EXPECT_TRUE(sameFiles(target, card));

    // Erase: the reserved area of the card itself stays, every marker past
    // 2 GiB becomes zeros, the length is unchanged.
    std::filesystem::remove(image);
    scripted = {};
    r = SecureEraseDevice(F, true, view);
    ASSERT_TRUE(r.completed()) << (scripted.boxes.empty() ? "" : scripted.boxes.back().text);
    EXPECT_EQ(r.bytesDone, kBytes);
    EXPECT_EQ(fileSize(target), kBytes);
    EXPECT_TRUE(sameBytes(target, card, 0, 32 * 512));
    for (std::uint64_t spot : spots) EXPECT_TRUE(allZero(target, spot, 4096)) << spot;
}

}  // namespace
}  // namespace camrescue::test
