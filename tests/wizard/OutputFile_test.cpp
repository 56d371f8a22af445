// The writer of saved files reports what went wrong; the front ends show it.

#include "support/FatTestSupport.h"

#include "camrescue/output/OutputFile.h"

#include <filesystem>
#include <vector>

using namespace camrescue;
using namespace camrescue::test;
namespace fs = std::filesystem;

TEST_F(FatEngineTest, AWriteTheWriterRefusesIsToldNotShown) {
    fs::create_directories(dest);
    ASSERT_TRUE(OpenOutputFile(dest + "x.bin"));
    ASSERT_TRUE(CloseOutputFile());
    // No file open any more: the writer raises an error.
    const std::vector<std::uint8_t> bytes(10, 1);
    long raised = 0;
    EXPECT_EQ(WriteOutputData(bytes, 0, 10, &raised), -1);
    EXPECT_NE(raised, 0);
    EXPECT_TRUE(scripted.boxes.empty());
    const std::string number = std::to_string(raised);
    EXPECT_EQ(FileWriteRaisedTexts(raised),
              (std::vector<std::string>{"FileWrite " + number + " occurred.",
                                        "Error Number: " + number + ". The data could not be written."}));
}
