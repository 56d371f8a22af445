// A card whose bytes the run holds on the destination already: reads of
// them come from the saved files and the spool, the card is asked only for
// the rest, and a held copy that is no longer the card's is not trusted.

#include "camrescue/device/HeldBytesDevice.h"

#include "support/TestSupport.h"

#include <cerrno>
#include <random>

using namespace camrescue;
using namespace camrescue::test;

namespace {

// The card, counting what it is asked for; reads touching `badFrom` on fail.
class CountingCard final : public ForwardingDevice {
public:
    CountingCard(std::vector<std::uint8_t> bytes, std::uint64_t badFrom)
        : ForwardingDevice(std::make_shared<MemoryDevice>(std::move(bytes))), badFrom_(badFrom) {}
    IoResult readAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
        ++reads;
        if (offset + out.size() > badFrom_) return {0, EIO};
        bytes += out.size();
        return ForwardingDevice::readAt(offset, out);
    }
    std::uint64_t bytes = 0, reads = 0;

private:
    std::uint64_t badFrom_;
};

std::vector<std::uint8_t> randomBytes(std::size_t n) {
    std::mt19937 gen(7);
    std::vector<std::uint8_t> b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(gen());
    return b;
}

}  // namespace

TEST(HeldBytesDevice, ReadsWhatIsHeldFromTheDestinationAndTheRestFromTheCard) {
    const std::vector<std::uint8_t> card = randomBytes(64 * 1024);
    const auto slice = [&](std::size_t from, std::size_t n) {
        return std::vector<std::uint8_t>(card.begin() + from, card.begin() + from + n);
    };
    TempDir tmp;
    // A photo saved from two runs of clusters: card bytes 4096..8191 and
    // 16384..18999 (its end), the rest of its last cluster in the spool; a
    // second file at 32768..36863; a folder cluster kept in the spool alone.
    std::vector<std::uint8_t> photo = slice(4096, 4096);
    const std::vector<std::uint8_t> tail = slice(16384, 2616);
    photo.insert(photo.end(), tail.begin(), tail.end());
    writeFileBytes(tmp / "photo.jpg", photo);
    writeFileBytes(tmp / "clip.mov", slice(32768, 4096));
    writeFileBytes(tmp / "edited.jpg", slice(40960, 1000));
    std::shared_ptr<SlackSpool> spool = SlackSpool::create(tmp.path().string());
    const std::vector<std::uint8_t> slack = slice(19000, 1480), folder = slice(49152, 2048);
    const std::int64_t slackAt = spool->keep(slack), folderAt = spool->keep(folder);
    ASSERT_GE(slackAt, 0);
    ASSERT_GE(folderAt, 0);
    const std::uint64_t photoSize = photo.size();
    std::vector<HeldExtent> held = {
        {4096, 4096, (tmp / "photo.jpg").string(), 0, photoSize},
        {16384, 2616, (tmp / "photo.jpg").string(), 4096, photoSize, slackAt, 1480},
        {32768, 4096, (tmp / "clip.mov").string(), 0, 4096},
        {34816, 4096, (tmp / "clip.mov").string(), 2048, 4096},   // overlaps the one before: left out
        {49152, 0, "", 0, 0, folderAt, 2048},
        // Saved as 1000 bytes, but the file there now has another size: not the card's.
        {40960, 1000, (tmp / "edited.jpg").string(), 0, 1000},
    };
    writeFileBytes(tmp / "edited.jpg", slice(40960, 1200));

    struct Case {
        const char* what;
        std::uint64_t offset;
        std::size_t length;
        std::uint64_t fromCard;   // bytes the card is asked for
    } cases[] = {
        {"inside the first run", 4096, 4096, 0},
        {"the second run and its slack", 16384, 4096, 0},
        {"across a gap, a run and the slack", 0, 24576, 4096 + 8192 + 4096},
        {"the overlapping extent's bytes past the first", 32768, 8192, 4096},
        {"a folder cluster from the spool", 49152, 2048, 0},
        {"a file whose size changed", 40960, 1000, 1000},
        {"past every extent", 53248, 4096, 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto counting = std::make_shared<CountingCard>(card, UINT64_MAX);
        HeldBytesDevice device(counting, held, spool);
        std::vector<std::uint8_t> out(c.length);
        const IoResult r = device.readAt(c.offset, out);
        EXPECT_EQ(r.bytes, c.length);
        EXPECT_EQ(r.error, 0);
        EXPECT_TRUE(out == slice(static_cast<std::size_t>(c.offset), c.length));
        EXPECT_EQ(counting->bytes, c.fromCard);
        EXPECT_EQ(device.bytesHeld(), c.length - c.fromCard);
    }
}

TEST(HeldBytesDevice, AFailedCardReadInAGapSaysHowFarItGot) {
    const std::vector<std::uint8_t> card = randomBytes(16384);
    TempDir tmp;
    writeFileBytes(tmp / "a.jpg", std::vector<std::uint8_t>(card.begin(), card.begin() + 4096));
    auto counting = std::make_shared<CountingCard>(card, 8192);
    HeldBytesDevice device(counting, {{0, 4096, (tmp / "a.jpg").string(), 0, 4096}}, nullptr);
    std::vector<std::uint8_t> out(12288);
    const IoResult r = device.readAt(0, out);
    // The held bytes, then the gap's read fails as the card's does.
    EXPECT_EQ(r.bytes, 4096u);
    EXPECT_EQ(r.error, EIO);
}
