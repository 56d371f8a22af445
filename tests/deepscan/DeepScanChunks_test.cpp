// A chunk that cannot be read whole is read sector by sector: each readable
// sector is kept, each unreadable one is zeros and marked, and a reader that
// is gone stops the reading.

#include "camrescue/device/Device.h"
#include "camrescue/deepscan/DeepScanChunks.h"

#include <gtest/gtest.h>

#include <vector>

using namespace camrescue;

TEST(ReadSectorBySector, KeepsWhatCanBeReadAndMarksTheRest) {
    std::vector<std::uint8_t> card(8 * 512);
    for (std::size_t i = 0; i < card.size(); ++i) card[i] = static_cast<std::uint8_t>(i / 512 + 1);
    struct Case {
        const char* what;
        std::vector<FaultRange> bad;
        bool gone;
        std::int64_t readable, unreadable, failedAttempts;
        bool readerGone;
        std::vector<std::uint8_t> marks;
    };
    const Case cases[] = {
        {"one bad sector", {{3, 3}}, false, 7, 1, 2, false, {0, 0, 0, 1, 0, 0, 0, 0}},
        {"two bad runs", {{0, 0}, {6, 7}}, false, 5, 3, 6, false, {1, 0, 0, 0, 0, 0, 1, 1}},
        {"the reader is gone", {}, true, 0, 0, 1, true, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FaultPlan plan;
        plan.badReads = c.bad;
        if (c.gone) plan.access = [] { return false; };
        FaultInjectingDevice device(std::make_unique<MemoryDevice>(card), plan);
        std::vector<std::uint8_t> chunk(card.size(), 0xEE);
        std::vector<std::uint8_t> unreadable(8, 0);
        std::int64_t run = 0;
        int pumps = 0;
        const SectorBySector got =
            ReadSectorBySector(device, 512, 0, 2, chunk, unreadable, run, [&pumps] { ++pumps; });
        EXPECT_EQ(got.readable, c.readable);
        EXPECT_EQ(got.unreadable, c.unreadable);
        EXPECT_EQ(got.failedAttempts, c.failedAttempts);
        EXPECT_EQ(got.readerGone, c.readerGone);
        EXPECT_EQ(pumps, c.failedAttempts);
        EXPECT_EQ(unreadable, c.marks);
        if (c.gone) continue;
        for (std::size_t s = 0; s < 8; ++s)
            EXPECT_EQ(chunk[s * 512 + 100], c.marks[s] ? 0 : s + 1) << "sector " << s;
    }
}
