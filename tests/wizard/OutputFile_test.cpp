// The writer of saved files reports what went wrong; the front ends show it.

#include "support/FatTestSupport.h"

#include "camrescue/output/OutputFile.h"
#include "camrescue/output/OutputNames.h"

#include <filesystem>
#include <vector>

using namespace camrescue;
using namespace camrescue::test;
namespace fs = std::filesystem;

TEST_F(FatEngineTest, AWriteTheWriterRefusesIsToldNotShown) {
    fs::create_directories(dest);
    OutputFile output;
    ASSERT_TRUE(output.open(dest + "x.bin"));
    ASSERT_TRUE(output.close());
    // No file open any more: the writer raises an error.
    const std::vector<std::uint8_t> bytes(10, 1);
    long raised = 0;
    EXPECT_EQ(output.write(bytes, 0, 10, &raised), -1);
    EXPECT_NE(raised, 0);
    EXPECT_TRUE(scripted.boxes.empty());
    const std::string number = std::to_string(raised);
    EXPECT_EQ(FileWriteRaisedTexts(raised),
              (std::vector<std::string>{"FileWrite " + number + " occurred.",
                                        "Error Number: " + number + ". The data could not be written."}));
}

TEST_F(FatEngineTest, EachWriterHoldsItsOwnFileAndLeavesAnUnfinishedOnePartial) {
    // Two passes may write at once; a writer dropped with its file open (a
    // pass ended by an exception) never gives that file its own name.
    fs::create_directories(dest);
    const std::vector<std::uint8_t> a(3000, 'a'), b(5000, 'b');
    {
        OutputFile first, second;
        ASSERT_TRUE(first.openRecovered(dest + "A.JPG"));
        ASSERT_TRUE(second.openRecovered(dest + "B.JPG"));
        EXPECT_EQ(first.write(a, 0, 3000), 3000);
        EXPECT_EQ(second.write(b, 0, 5000), 5000);
        EXPECT_TRUE(first.close());
    }
    EXPECT_EQ(readFileBytes(dest + "A.JPG"), a);
    EXPECT_FALSE(fs::exists(dest + "B.JPG"));
    EXPECT_EQ(readFileBytes(PartialName(dest + "B.JPG")), b);
}
