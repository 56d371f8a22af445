// Files written behind the scan: every file comes back once, in the order it
// was opened, on the caller's thread or its own; a file that cannot be created stops
// the writing of every later one; and a chunk's buffer is never read into
// while a write out of it may still be under way.

#include "support/FatTestSupport.h"

#include "camrescue/output/OutputNames.h"
#include "camrescue/output/WriteBehind.h"
#include "camrescue/deepscan/DeepScanChunks.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace camrescue;
using namespace camrescue::test;
namespace fs = std::filesystem;

namespace {

using Ended = WriteBehind::Ended;

struct Told {
    std::uint64_t file;
    Ended ended;
    bool operator==(const Told&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Told& t) {
    return os << t.file << ":" << static_cast<int>(t.ended);
}

}  // namespace

TEST_F(FatEngineTest, WrittenBehindFilesComeBackInOrderAndAFailureSkipsTheRest) {
    fs::create_directories(dest);
    // Each file's bytes: its number over and over, written in three pieces.
    std::map<std::uint64_t, std::vector<std::uint8_t>> bytes;
    for (std::uint64_t f = 1; f <= 6; ++f) bytes[f] = std::vector<std::uint8_t>(300000 + f * 1000, static_cast<std::uint8_t>(f));
    struct Case {
        const char* what;
        bool ownThread;
        std::uint64_t uncreatable;   // the file put in a folder that does not exist (0: none)
        std::uint64_t abandoned;     // the file abandoned instead of closed (0: none)
        std::vector<Told> told;
        bool noWriter = false;       // the writer's component is not registered
    };
    const std::vector<Told> allSaved = {{1, Ended::Saved}, {2, Ended::Saved}, {3, Ended::Saved},
                                        {4, Ended::Saved}, {5, Ended::Saved}, {6, Ended::Saved}};
    const std::vector<Told> fourAbandoned = {{1, Ended::Saved}, {2, Ended::Saved},     {3, Ended::Saved},
                                             {4, Ended::Abandoned}, {5, Ended::Saved}, {6, Ended::Saved}};
    const Case cases[] = {
        {"on the caller's thread", false, 0, 0, allSaved},
        {"on its own thread", true, 0, 0, allSaved},
        {"one abandoned, own thread", true, 0, 4, fourAbandoned},
        {"one not created, caller's thread", false, 3, 0,
         {{1, Ended::Saved}, {2, Ended::Saved}, {3, Ended::NotOpened}, {4, Ended::Skipped}, {5, Ended::Skipped},
          {6, Ended::Skipped}}},
        // What the writing thread raises comes back to be thrown on the caller's.
        {"the writer cannot be made, own thread", true, 0, 0,
         {{1, Ended::Raised}, {2, Ended::Skipped}, {3, Ended::Skipped}, {4, Ended::Skipped}, {5, Ended::Skipped},
          {6, Ended::Skipped}},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dest);
        fs::create_directories(dest);
        const auto path = [&](std::uint64_t f) {
            return (f == c.uncreatable ? dest + "missing/" : dest) + std::to_string(f) + ".JPG";
        };
        std::optional<ScopedEnv> emptyRegistry;
        if (c.noWriter) emptyRegistry.emplace("CAMRESCUE_REGISTRY", (tmp.path() / "empty-registry").c_str());
        std::vector<Told> told;
        {
            WriteBehind behind(c.ownThread);
            EXPECT_EQ(behind.onCallersThread(), !c.ownThread);
            for (std::uint64_t f = 1; f <= 6; ++f) {
                behind.open(f, path(f));
                const std::span<const std::uint8_t> all(bytes[f]);
                behind.write(all.first(1000), 0);
                behind.write(all.subspan(1000, 200000), 0);
                behind.write(all.subspan(201000), 0);
                if (f == c.abandoned)
                    behind.abandon();
                else
                    behind.close(-1);
                for (const auto& o : behind.take()) {
                    told.push_back({o.file, o.ended});
                    EXPECT_EQ(o.thrown != nullptr, o.ended == Ended::Raised);
                }
            }
            behind.waitAll();
            for (const auto& o : behind.take()) told.push_back({o.file, o.ended});
            EXPECT_FALSE(behind.hasOutcomes());
        }
        EXPECT_EQ(told, c.told);
        for (const Told& t : told) {
            const std::string own = path(t.file);
            if (t.ended == Ended::Saved) {
                EXPECT_EQ(readFileBytes(own), bytes[t.file]) << own;
            } else {
                EXPECT_FALSE(fs::exists(own)) << own;
            }
            if (t.ended == Ended::Abandoned) EXPECT_EQ(readFileBytes(PartialName(own)), bytes[t.file]);
        }
    }
}

// The scan's buffers as they take turns: the buffer examined, the one read
// ahead (swapped in when it is filled) and the one set aside. Whenever a
// buffer is about to be read into, every write handed over out of it must
// be among the steps waited for.
TEST(BufferTurns, ABufferIsReadIntoOnlyOnceItsWritesAreDone) {
    const std::size_t size = 64;
    std::vector<std::uint8_t> buffer(size), ahead(size);
    BufferTurns turns(size);
    std::map<const std::uint8_t*, std::uint64_t> lastWriteOutOf;   // a buffer: the last step writing from it
    std::uint64_t steps = 0;
    const auto mayReadInto = [&](const std::vector<std::uint8_t>& b, std::uint64_t waited) {
        const auto it = lastWriteOutOf.find(b.data());
        return it == lastWriteOutOf.end() || it->second < waited;
    };
    for (int chunk = 0; chunk < 12; ++chunk) {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        const std::uint64_t waited = turns.turn(buffer, steps);
        const bool readAhead = chunk % 3 != 2;   // now and then the chunk was not read ahead
        if (readAhead && chunk > 0) {
            std::swap(buffer, ahead);
        } else {
            EXPECT_TRUE(mayReadInto(buffer, waited)) << "the chunk is read into a buffer still being written";
        }
        EXPECT_TRUE(mayReadInto(ahead, waited)) << "the next chunk is read ahead into a buffer still being written";
        // The chunk is examined: two writes out of it.
        for (int w = 0; w < 2; ++w) lastWriteOutOf[buffer.data()] = steps++;
    }
}
