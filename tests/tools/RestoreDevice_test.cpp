// Device image restore onto cards that are image files.

#include "tools/ToolsTestSupport.h"

#include "camrescue/device/DriveDescription.h"

#include <fcntl.h>
#include <unistd.h>

namespace camrescue::test {
namespace {

const std::string kConfirm =
    "Everything on the card will be replaced by the contents of the image file.\r\nDo you want to restore the card now?";
const std::string kSizesDiffer =
    "The image file and the card differ in size.\r\nPlease choose an image made from a card of the same size.";

class RestoreTest : public ToolsTest {
protected:
    // A card and an image of the same size with different content.
    void SetUp() override {
        ToolsTest::SetUp();
        card = makeCard(tmp / "card.img", {.bytes = kBytes, .seed = 1});
        image = makeCard(tmp / "image.img", {.bytes = kBytes, .seed = 2});
        cardSum = sha256File(card);
        useDrives("E=" + card + ",removable");
    }
    // The confirmation with the card and the image it names.
    std::string confirm() const {
        return kConfirm + "\r\n\r\nCard: " + DescribeDrive('E').text() + "\r\nImage file: " + image;
    }
    static constexpr std::uint64_t kBytes = 63963136;
    std::string card, image, cardSum;
};

TEST_F(RestoreTest, ASameSizeImageMakesTheCardIdentical) {
    scripted.files = {image};
    scripted.answers = {Answer::Yes};

    const DeviceToolOutcome r = RestoreDevice(E, view);

    EXPECT_EQ(r.result, DeviceToolResult::Completed);
    EXPECT_EQ(sha256File(card), sha256File(image));
    ASSERT_EQ(scripted.boxes.size(), 2u);
    // Two answers; the question names the card and the image, and Enter keeps the card.
    EXPECT_EQ(scripted.boxes[0].text, confirm());
    EXPECT_NE(scripted.boxes[0].text.find("\r\nImage file: " + image), std::string::npos) << scripted.boxes[0].text;
    EXPECT_TRUE(scripted.boxes[0].question);
    EXPECT_EQ(scripted.boxes[0].buttons, Buttons::YesNo);
    EXPECT_EQ(scripted.boxes[0].defaultButton, Answer::No);
    EXPECT_EQ(scripted.boxes[0].icon, Icon::Exclamation);
    EXPECT_EQ(scripted.boxes[1].text, "The card has been restored from the image file.");
    EXPECT_EQ(scripted.boxes[1].icon, Icon::Information);
    EXPECT_TRUE(allTitled());
    EXPECT_EQ(view.enabled, 1);  // closed at the end
    // 100 whole chunks and the last one of exactly the remaining bytes.
    ASSERT_EQ(view.progress.size(), 101u);
    EXPECT_EQ(view.progress[99].first, 100u * 639488u);
    EXPECT_EQ(view.progress[100].first, kBytes);
    ASSERT_EQ(scripted.fileChoices.size(), 1u);
    EXPECT_EQ(scripted.fileChoices[0].title, "Open Card Image");
    EXPECT_FALSE(scripted.fileChoices[0].save);
}

TEST_F(RestoreTest, AnImageOneByteLongerOrShorterIsRefusedAndTheChoiceComesBack) {
    for (const std::int64_t delta : {1, -1}) {
        SCOPED_TRACE(delta);
        scripted = {};
        const std::string odd = path("odd.img");
        std::filesystem::copy_file(image, odd, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::resize_file(odd, static_cast<std::uintmax_t>(static_cast<std::int64_t>(kBytes) + delta));
        scripted.files = {odd};  // then cancelled
        scripted.answers = {Answer::Yes};

        EXPECT_EQ(RestoreDevice(E, view).result, DeviceToolResult::Cancelled);
        EXPECT_EQ(boxTexts(), std::vector<std::string>{kSizesDiffer});
        EXPECT_EQ(scripted.boxes[0].icon, Icon::Exclamation);
        EXPECT_EQ(scripted.fileChoices.size(), 2u);
        EXPECT_EQ(sha256File(card), cardSum);
    }
}

TEST_F(RestoreTest, NoOrCancelAtTheConfirmationWritesNothing) {
    for (const Answer answer : {Answer::No, Answer::Cancel}) {
        scripted = {};
        scripted.files = {image};
        scripted.answers = {answer};

        EXPECT_EQ(RestoreDevice(E, view).result, DeviceToolResult::Cancelled);
        EXPECT_EQ(boxTexts(), std::vector<std::string>{confirm()});
        EXPECT_EQ(sha256File(card), cardSum);
        EXPECT_EQ(scripted.pumpCount, 0);
    }
    EXPECT_EQ(view.enabled, 2);
}

TEST_F(RestoreTest, AWriteFailureReportsThePositionTheCapacityAndThePercentage) {
    // Sector 3000 lies in the third chunk, which starts at byte 1,278,976.
    useDrives("E=" + card + ",removable,badwrite=3000-3000");
    scripted.files = {image};
    scripted.answers = {Answer::Yes};

    const DeviceToolOutcome r = RestoreDevice(E, view);

    EXPECT_EQ(r.result, DeviceToolResult::Failed);
    ASSERT_EQ(scripted.boxes.size(), 2u);
    EXPECT_EQ(scripted.boxes[1].text, "WriteFile call failed. Error code=5\r\n"
                                      "Restoring stopped after 1278976 bytes 63963136 bytes in total (2.%)");
    EXPECT_EQ(scripted.boxes[1].icon, Icon::Exclamation);
    EXPECT_TRUE(allTitled());
    // Image bytes up to the position, the card's own bytes after it.
    EXPECT_TRUE(sameBytes(card, image, 0, 1278976));
    const std::string original = path("original.img");
    makeCard(original, {.bytes = kBytes, .seed = 1});
    EXPECT_TRUE(sameBytes(card, original, 1278976, kBytes - 1278976));
}

// An image that shrinks while it is written never puts stale buffer bytes on
// the card: the run ends with the unexpected-error message at that point.
TEST_F(RestoreTest, AnImageThatEndsEarlyStopsTheRun) {
    scripted.files = {image};
    scripted.answers = {Answer::Yes};
    scripted.onPump = [&](int n) {
        if (n == 3) std::filesystem::resize_file(image, 2 * 639488 + 100);  // after the second chunk
    };

    const DeviceToolOutcome r = RestoreDevice(E, view);

    EXPECT_EQ(r.result, DeviceToolResult::Failed);
    ASSERT_EQ(scripted.boxes.size(), 2u);
    EXPECT_EQ(scripted.boxes[1].text, "An unexpected error occurred: The image file ended after 1279076 bytes.");
    const std::string original = path("original.img");
    makeCard(original, {.bytes = kBytes, .seed = 1});
    EXPECT_TRUE(sameBytes(card, original, 2 * 639488, kBytes - 2 * 639488));
}

TEST_F(RestoreTest, AnUnreadableBootSectorIsRefusedWithTheRestoreWording) {
    writeFileBytes(tmp / "blank.img", std::vector<std::uint8_t>(1 << 20, 0));
    useDrives("E=" + path("blank.img") + ",removable");
    EXPECT_EQ(RestoreDevice(E, view).result, DeviceToolResult::Refused);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"The card's boot sector cannot be read.\r\n"
                                                   "Check that the card is inserted properly and formatted."});
    EXPECT_TRUE(scripted.fileChoices.empty());
    EXPECT_EQ(view.enabled, 1);
}

}  // namespace
}  // namespace camrescue::test
