// A chunk that cannot be read whole is read sector by sector: each readable
// sector is kept, each unreadable one is zeros and marked, and a reader that
// is gone stops the reading.

#include "camrescue/device/Device.h"
#include "camrescue/deepscan/DeepScanChunks.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

using namespace camrescue;

TEST(ReadSectorBySector, KeepsWhatCanBeReadAndMarksTheRest) {
    std::vector<std::uint8_t> card(8 * 512);
    // Sector s is filled with s + 1, so no good sector holds zeros and a zeroed one cannot be
    // mistaken for it.
    for (std::size_t i = 0; i < card.size(); ++i) card[i] = static_cast<std::uint8_t>(i / 512 + 1);
    struct Case {
        const char* what;
        std::vector<FaultRange> bad;
        bool gone;
        std::int64_t readable, unreadable, failedAttempts;
        bool readerGone;
        std::vector<std::uint8_t> marks;
    };
    // Fault ranges include both ends. A bad sector costs two failed attempts, so three bad sectors
    // give six; a reader that is gone ends the reading at the first failure, with no sector
    // marked.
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
        // Filled with a value that is neither zero nor a sector's own, so the zeros of a bad
        // sector must have been written by the call.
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
        // The callback runs once for each failed attempt, not for each sector.
        EXPECT_EQ(pumps, c.failedAttempts);
        EXPECT_EQ(unreadable, c.marks);
        // With the reader gone nothing was read, so the chunk's contents are not checked.
        if (c.gone) continue;
        for (std::size_t s = 0; s < 8; ++s)
            EXPECT_EQ(chunk[s * 512 + 100], c.marks[s] ? 0 : s + 1) << "sector " << s;
    }
}

namespace {

// Counts the bytes asked of the card under it.
class CountedCard final : public ForwardingDevice {
public:
    using ForwardingDevice::ForwardingDevice;
    // Counts before forwarding, and by the size asked for, so a read that fails or comes back
    // short counts in full.
    IoResult readAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
        asked += out.size();
        ++reads;
        return ForwardingDevice::readAt(offset, out);
    }
    std::uint64_t asked = 0;
    int reads = 0;
};

}  // namespace

TEST(KeptReadsDevice, WhatAStructureReaderReadAheadIsNotReadFromTheCardAgain) {
    std::vector<std::uint8_t> bytes(64 * 1024);
    // The second term keeps the pattern from repeating every 256 bytes: offset 4096 holds 16 and
    // offset 8192 holds 32, so data served from the wrong place shows.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    const std::vector<std::uint8_t> reference = bytes;
    const auto slice = [&](std::size_t at, std::size_t n) {
        return std::vector<std::uint8_t>(reference.begin() + at, reference.begin() + at + n);
    };
    struct Case {
        const char* what;
        std::size_t keptAt, keptBytes;   // read while keeping
        std::size_t readAt, readBytes;   // the sweep's read afterwards
        std::uint64_t askedAfter;        // of the card by the sweep's read
        int commandsAfter;
        std::size_t limit = 1 << 20;
        std::uint64_t passedBefore = 0;  // the sweep passed this byte first
    };
    // In the third case bytes 8192 to 12287 are kept and 4096 to 16383 are read, which leaves two
    // gaps of 4096 bytes: 8192 bytes in two commands. In the last, the sweep has passed 16384,
    // beyond the kept end at 12288, so the range is read from the card again.
    const Case cases[] = {
        {"wholly kept", 8192, 8192, 8192, 8192, 0, 0},
        {"inside what was kept", 4096, 16384, 8192, 4096, 0, 0},
        {"the chunk around it: only the gaps", 8192, 4096, 4096, 12288, 8192, 2},
        {"nothing kept there", 8192, 4096, 32768, 4096, 4096, 1},
        {"over the limit: not kept", 8192, 8192, 8192, 8192, 8192, 1, 4096},
        {"passed: let go", 8192, 4096, 8192, 4096, 4096, 1, 1 << 20, 16384},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto card = std::make_shared<CountedCard>(std::make_shared<MemoryDevice>(bytes));
        KeptReadsDevice device(card, c.limit);
        std::vector<std::uint8_t> out(c.keptBytes);
        device.keep(true);
        ASSERT_TRUE(device.readAt(c.keptAt, out).complete(out.size()));
        // Ends the keeping of new reads; what was kept before is still served to the reads that
        // follow.
        device.keep(false);
        EXPECT_EQ(out, slice(c.keptAt, c.keptBytes));
        if (c.passedBefore) device.passed(c.passedBefore);
        // The kept read has already been counted, so the sweep's read is measured as a difference
        // from here.
        const std::uint64_t asked = card->asked;
        const int reads = card->reads;
        out.assign(c.readBytes, 0);
        ASSERT_TRUE(device.readAt(c.readAt, out).complete(out.size()));
        EXPECT_EQ(out, slice(c.readAt, c.readBytes));
        EXPECT_EQ(card->asked - asked, c.askedAfter);
        EXPECT_EQ(card->reads - reads, c.commandsAfter);
    }
}

TEST(KeptReadsDevice, OnlyTheKeepingThreadsReadsAreKeptAndAFailedReadGivesWhatCameBefore) {
    std::vector<std::uint8_t> bytes(16 * 512, 0x5A);
    FaultPlan plan;
    // Sector 12 starts at byte 6144, right behind the range kept below.
    plan.badReads = {{12, 12}};
    auto card = std::make_shared<CountedCard>(std::make_shared<FaultInjectingDevice>(std::make_unique<MemoryDevice>(bytes), plan));
    KeptReadsDevice device(card, 1 << 20);
    device.keep(true);
    std::vector<std::uint8_t> out(2048);
    // Keeping was switched on by the main thread, so this read succeeds but leaves nothing behind.
    // The join makes sure it is over before the kept bytes are counted.
    std::thread other([&] { EXPECT_TRUE(device.readAt(0, out).complete(out.size())); });
    other.join();
    EXPECT_EQ(device.keptBytes(), 0u) << "the read-ahead thread's chunk is not kept";
    std::vector<std::uint8_t> mine(2048);
    ASSERT_TRUE(device.readAt(4096, mine).complete(mine.size()));
    device.keep(false);
    EXPECT_EQ(device.keptBytes(), 2048u);
    // Sectors 8..11 are kept, 12 cannot be read: the caller gets 8..11 and the error.
    std::vector<std::uint8_t> across(4096);
    // Asks for sectors 8 to 15. The first 2048 bytes were kept, and the rest begins at the bad
    // sector, so the result carries both a byte count and an error.
    const IoResult r = device.readAt(4096, across);
    EXPECT_EQ(r.bytes, 2048u);
    EXPECT_EQ(r.error, EIO);
}
