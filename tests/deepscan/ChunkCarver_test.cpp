// The carver on byte arrays: what it tells its sink of the files in a
// chunk (their starts, the bytes they take, their ends), across chunks, over
// unreadable sectors, and past a file the file system pass saved.

#include "support/FatTestSupport.h"

#include "camrescue/catalogue/SigcatClient.h"
#include "camrescue/wizard/filedet.h"
#include "camrescue/deepscan/ChunkCarver.h"

#include <string>
#include <vector>

using namespace camrescue;
using namespace camrescue::test;

namespace {

constexpr std::int32_t S = 512;

// Records the carver's findings as lines: "start JPG 3", "add 1024",
// "unreadable", "close" ("close at its end" where the file's own end ended it).
struct RecordingSink final : CarveSink {
    // Finished lines in call order; a test compares the whole list, so an extra or misplaced call
    // from the carver fails it.
    std::vector<std::string> events;
    bool open = false;
    bool ownEnd = false;
    std::int64_t pending = 0;   // bytes added since the last line
    // Consecutive appends become one line holding their sum, so the list does not depend on how
    // the carver splits a file between chunks. Each callback that writes a line flushes first,
    // which keeps the bytes before the event that followed them. With nothing pending no line is
    // written.
    void flush() {
        if (pending) events.push_back("add " + std::to_string(pending));
        pending = 0;
    }
    bool isOpen() const override { return open; }
    bool aborted() const override { return false; }
    void start(const std::string& type, std::int64_t sector, std::int64_t) override {
        flush();
        events.push_back("start " + type + " " + std::to_string(sector));
        open = true;
    }
    void append(std::int64_t bytes) override { pending += bytes; }
    void unreadableSector() override {
        flush();
        events.push_back("unreadable");
    }
    // Only remembered here: close() turns it into its wording and then clears it, so it has to be
    // told before the close it belongs to.
    void endFound(bool found) override { ownEnd = found; }
    void writePending(DeepScanWriteFailure, std::int64_t) override {}
    // A negative `keep` means no cut and leaves the line bare; zero or more adds the length, as in
    // "close, cut to 1024".
    void close(std::int64_t keep) override {
        flush();
        events.push_back(std::string(ownEnd ? "close at its end" : "close") +
                         (keep >= 0 ? ", cut to " + std::to_string(keep) : ""));
        open = false;
        ownEnd = false;
    }
    void passedOver() override {
        flush();
        events.push_back("passed over");
    }
    void yield() override {}
};

// JPEG-like bytes: a start, filler without 0xFF, an end.
std::vector<std::uint8_t> jpeg(std::size_t size) {
    std::vector<std::uint8_t> b(size);
    // The filler runs from 0x20 to 0x79 (0x20 + 89), so neither a start nor an end marker can turn
    // up inside the file by chance.
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(0x20 + i % 90);
    // The size must be at least six bytes, or the start and end markers overlap.
    b[0] = 0xFF; b[1] = 0xD8; b[2] = 0xFF; b[3] = 0xE0;
    b[size - 2] = 0xFF; b[size - 1] = 0xD9;
    return b;
}

// Gives each test the real file type catalogue and one helper, carve(), which runs a card held in
// memory through a matcher and a carver and returns the sink's lines.
class ChunkCarverTest : public FatEngineTest {
protected:
    void SetUp() override {
        FatEngineTest::SetUp();
        // A skip in the base SetUp only returns from that function, so it has to be asked for here
        // before going on.
        if (IsSkipped()) return;
        ReleaseFileTypes();
        LoadFileTypes(binDir().string());
        ASSERT_NE(FileTypesCatalogue(), nullptr);
    }

    // Carves `card` in chunks of `sectorsAtOnce`, each chunk lent to the matcher as the sweep lends it.
    std::vector<std::string> carve(const std::vector<std::uint8_t>& card, std::int64_t sectorsAtOnce,
                                   const std::vector<std::uint8_t>& unreadable = {},
                                   const std::vector<SavedExtent>& saved = {},
                                   ChunkCarver::Measure measure = nullptr) {
        StartMatcher matcher(FileTypesCatalogue(), {});
        matcher.setSectorSize(S);
        const AlreadySaved alreadySaved(saved, S);
        // Without a measure of its own a test gets one that never knows a length, so the carver
        // must find the end in the bytes.
        if (!measure) measure = [](const std::string&, std::int64_t, std::int64_t) { return std::optional<carve::Extent>(); };
        // One carver and one sink serve the whole card: a file still open at the end of a chunk
        // goes on in the next.
        ChunkCarver carver(matcher, alreadySaved, S, measure);
        RecordingSink sink;
        const bool stop = false;
        const std::int64_t sectors = static_cast<std::int64_t>(card.size()) / S;
        std::vector<std::uint8_t> buffer;
        // The last chunk may be shorter: 64 sectors taken 22 at a time come as 22, 22 and 20.
        for (std::int64_t first = 0; first < sectors; first += sectorsAtOnce) {
            const std::int64_t n = std::min(sectorsAtOnce, sectors - first);
            buffer.assign(card.begin() + first * S, card.begin() + (first + n) * S);
            std::vector<std::uint8_t> flags(static_cast<std::size_t>(n), 0);
            // `unreadable` counts sectors from the start of the card, the flags from the start of
            // the chunk. Sectors past the end of the list count as readable, so an empty list
            // means a card without faults.
            for (std::int64_t k = 0; k < n; ++k)
                if (static_cast<std::size_t>(first + k) < unreadable.size()) flags[static_cast<std::size_t>(k)] = unreadable[static_cast<std::size_t>(first + k)];
            // The buffer is refilled on each turn, so it is lent again before the carver examines
            // it.
            matcher.lend(buffer);
            const CarveChunk chunk{first, buffer, flags, true, 0};
            EXPECT_EQ(carver.examine(chunk, sink, stop), n);
        }
        // Shows the bytes of a file that is still open when the card ends, which would otherwise
        // be lost from the list.
        sink.flush();
        return sink.events;
    }
};

}  // namespace

TEST_F(ChunkCarverTest, FilesAreToldFromTheirStartToTheirEndWithinAndAcrossChunks) {
    std::vector<std::uint8_t> card(64 * S, 0);
    // The first file ends 100 bytes short of its last sector, so its end lies inside a sector
    // (1436 bytes); the second ends exactly on a sector boundary (2560 bytes).
    const std::vector<std::uint8_t> a = jpeg(3 * S - 100), b = jpeg(5 * S);
    std::copy(a.begin(), a.end(), card.begin() + 4 * S);
    std::copy(b.begin(), b.end(), card.begin() + 20 * S);
    const std::vector<std::string> oneFile = {"start JPG 4", "add " + std::to_string(3 * S - 100), "close at its end",
                                              "start JPG 20", "add " + std::to_string(5 * S), "close at its end"};
    struct Case {
        const char* what;
        std::int64_t sectorsAtOnce;
    };
    // The second file takes sectors 20 to 24. Chunks of 22 split it after sector 21, chunks of 7
    // after sector 20, and the lines must stay the same.
    for (const Case c : {Case{"one chunk", 64}, Case{"a file across chunks", 22}, Case{"chunks of a few sectors", 7}}) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(carve(card, c.sectorsAtOnce), oneFile);
    }
}

TEST_F(ChunkCarverTest, AnUnreadableSectorKeepsItsPlaceAndASavedFileIsPassedOver) {
    std::vector<std::uint8_t> card(48 * S, 0);
    const std::vector<std::uint8_t> a = jpeg(6 * S), b = jpeg(4 * S);
    std::copy(a.begin(), a.end(), card.begin() + 2 * S);
    std::copy(b.begin(), b.end(), card.begin() + 20 * S);
    std::vector<std::uint8_t> unreadable(48, 0);
    unreadable[4] = 1;   // inside the first photo
    // A live file of this very length at sector 20, so the second photo gives no start, bytes or
    // close, just the one line.
    const std::vector<SavedExtent> saved = {{20, static_cast<std::int64_t>(b.size()), true}};
    // The photo takes sectors 2 to 7. Two sectors come before the bad one, and the 2048 bytes
    // after the mark are the bad sector itself and the three behind it: 1024 + 2048 is the full
    // six sectors, so nothing behind the gap moves.
    EXPECT_EQ(carve(card, 16, unreadable, saved),
              (std::vector<std::string>{"start JPG 2", "add 1024", "unreadable", "add " + std::to_string(4 * S),
                                        "close at its end", "passed over"}));
}

TEST_F(ChunkCarverTest, ALengthFromTheFilesStructureTakesEverySectorInsideIt) {
    // A start inside a measured file is the file's (a preview inside a raw).
    std::vector<std::uint8_t> card(32 * S, 0);
    const std::vector<std::uint8_t> outer = jpeg(10 * S), inner = jpeg(2 * S);
    std::copy(outer.begin(), outer.end(), card.begin() + 3 * S);
    std::copy(inner.begin(), inner.end(), card.begin() + 6 * S);
    // Only the outer file, at sector 3, has a length: 5120 bytes, up to the end of sector 12. The
    // inner start at sector 6 and the inner end marker closing sector 7 must both pass as
    // contents, also across the chunk boundary at sector 8.
    const ChunkCarver::Measure measure = [](const std::string&, std::int64_t sector, std::int64_t) {
        return sector == 3 ? std::optional<carve::Extent>(carve::Extent{10 * S, ""}) : std::nullopt;
    };
    EXPECT_EQ(carve(card, 8, {}, {}, measure),
              (std::vector<std::string>{"start JPG 3", "add " + std::to_string(10 * S), "close at its end"}));
}
