// Which starts the Deep Scan passes over because the file system pass saved
// that very file already.

#include "camrescue/deepscan/AlreadySaved.h"

#include <gtest/gtest.h>

namespace camrescue {
namespace {

TEST(AlreadySaved, AStartIsPassedOverOnlyWhereTheSavedFileIsTheSameFile) {
    const AlreadySaved saved({{100, 5000, true}, {200, 1000, false}, {300, 0, true}, {400, 800, true}, {400, 3000, true}},
                             512);
    struct Case {
        std::int64_t sector;
        std::optional<std::uint64_t> measured;   // the start's length from its structure
        std::int64_t passOver;
    };
    const Case cases[] = {
        {100, 5000, 5000},
        {100, 4900, 5000},           // a few bytes short in the same last sector: the saved file holds it all
        {100, 4000, 0},              // shorter by sectors: another file that starts there now
        {100, 6000, 0},              // longer than what was saved
        {100, std::nullopt, 5000},   // no structure to measure: a live file is trusted
        {200, std::nullopt, 0},      // ... a deleted one is not
        {200, 1000, 1000},
        {300, std::nullopt, 0},      // nothing saved
        {101, 5000, 0},              // not its first sector
        {400, 3000, 3000},           // two files saved from one sector: the one of this length
        {400, 700, 800},
        {400, std::nullopt, 3000},   // the longer, without a length
    };
    for (const Case& c : cases) {
        std::optional<carve::Extent> measured;
        if (c.measured) measured = carve::Extent{*c.measured, {}};
        EXPECT_EQ(saved.lengthAt(c.sector, measured), c.passOver)
            << "sector " << c.sector << ", measured " << (c.measured ? std::to_string(*c.measured) : "none");
    }
}

}  // namespace
}  // namespace camrescue
