/*
 * Checks the scripted user interface that stands in for real message boxes, and the conversion of
 * errno values and engine failures into classic error numbers. The scripted interface records what
 * it is shown and takes its answers from a queue. The error tests run tables of cases through
 * errorFromErrno and classicError and compare the numbers that come out.
 */
#include "camrescue/platform/UserInterface.h"
#include "camrescue/platform/EngineError.h"
#include "camrescue/platform/RaisedError.h"

#include <cerrno>
#include <gtest/gtest.h>

using namespace camrescue;

TEST(ScriptedUserInterface, RecordsBoxesAndAnswersFromQueueThenDefaults) {
    ScriptedUserInterface s;
    // One queued answer serves the first question only. After that a YesNo box gives No and a
    // YesNoCancel box gives Cancel.
    s.answers = {Answer::Yes};
    s.message("hello", "title", Icon::Information);
    EXPECT_EQ(s.ask("q1", "t", Buttons::YesNo, Icon::Question), Answer::Yes);
    EXPECT_EQ(s.ask("q2", "t", Buttons::YesNo, Icon::Question), Answer::No);
    EXPECT_EQ(s.ask("q3", "t", Buttons::YesNoCancel, Icon::Question), Answer::Cancel);
    // Messages and questions share one list in the order shown: one message plus three questions
    // makes four.
    ASSERT_EQ(s.boxes.size(), 4u);
    EXPECT_EQ(s.boxes[0].text, "hello");
    EXPECT_FALSE(s.boxes[0].question);
    EXPECT_TRUE(s.boxes[1].question);
    EXPECT_EQ(s.chooseFile({}), "");
}

TEST(RaisedError, MapsErrnoOntoClassicNumbers) {
    // The folder flag matters for ENOENT, which gives 53 for a file and 76 for a folder. EIO has
    // no classic number here and comes through unchanged.
    struct Case { int err; bool folder; long number; } cases[] = {
        {ENOENT, false, 53}, {ENOENT, true, 76}, {ENXIO, false, 68}, {ENOMEDIUM, false, 68},
        {EACCES, false, 70}, {EIO, false, EIO},
    };
    for (const auto& c : cases) EXPECT_EQ(errorFromErrno(c.err, "src", c.folder).number(), c.number) << c.err;
}

TEST(RaisedError, EngineFailuresTakeTheirClassicNumbersAtTheBoundary) {
    // Failure::Raised carries its own number, 429 here, and Unexpected becomes 0. For errno
    // failures, ENOSPC keeps its errno value.
    struct Case { EngineError error; long number; } cases[] = {
        {EngineError(Failure::NotOnOpticalDisc, "VudevAzoz", "Not on CDROM"), 50},
        {EngineError(Failure::DestinationOnSource, "VudevAzoz", "on the card"), 75},
        {EngineError(Failure::BootSectorUnreadable, "Warning", "no boot sector"), 10},
        {EngineError(Failure::FoldersIncomplete, "Warning", "folders"), 70},
        {EngineError(Failure::InvalidSectorSize, "DeepScan", "Invalid sector size"), 380},
        {EngineError::fromErrno(ENOENT, "DeepScan", true), 76},
        {EngineError::fromErrno(ENOENT, "DeepScan"), 53},
        {EngineError::fromErrno(ENOSPC, "DeepScan"), ENOSPC},
        {EngineError(Failure::Raised, "sigcat", "cannot create", 429), 429},
        {EngineError(Failure::Unexpected, "DeepScan", "bad_alloc"), 0},
    };
    for (const auto& c : cases) {
        const RaisedError classic = classicError(c.error);
        EXPECT_EQ(classic.number(), c.number) << c.error.description();
        EXPECT_EQ(classic.source(), c.error.context());
        // For system call failures only the number and source are checked, not the description.
        if (c.error.failure() != Failure::SystemCall) {
            EXPECT_EQ(classic.description(), c.error.description());
        }
    }
}
