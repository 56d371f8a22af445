/*
 * Drives the command line's user interface through string streams: questions and messages go out
 * on err, typed answers come in on in, and the constructor's last argument says whether a terminal
 * is there to ask. An answer comes from a preset that fits the question, else from the policy,
 * else from the terminal, else from the safe choice. The interrupt tests work on a stop flag and a
 * signal handler shared by the whole process, so they clear and restore these themselves.
 */
#include "../../cli/CliUserInterface.h"

#include "support/TestSupport.h"

#include <csignal>
#include <sstream>

namespace camrescue::cli {
namespace {

// An empty title is replaced by the program's name, and each CR LF pair reaches the stream as one
// newline.
TEST(CliUserInterface, MessagesGoToTheErrorStreamUnderTheirTitle) {
    std::ostringstream err;
    std::istringstream in;
    CliUserInterface ui(err, in, false);
    ui.message("The drive cannot be opened for reading. Error 123", "Drive access", Icon::Exclamation);
    ui.message("First\r\n\r\nSecond", "", Icon::Information);
    EXPECT_EQ(err.str(), "Drive access: The drive cannot be opened for reading. Error 123\ncamrescue: First\n\nSecond\n");
}

// Every case is asked three times of one object: with no policy, with Yes, then with No. The input
// holds a "y" throughout, so a safe answer also shows that the stream was not consulted.
TEST(CliUserInterface, WithoutATerminalQuestionsGetTheSafeAnswer) {
    struct Case { Buttons buttons; Answer safe; Answer agreeing; };
    const Case cases[] = {
        {Buttons::Ok, Answer::Ok, Answer::Ok},
        {Buttons::OkCancel, Answer::Cancel, Answer::Ok},
        {Buttons::YesNo, Answer::No, Answer::Yes},
        {Buttons::YesNoCancel, Answer::Cancel, Answer::Yes},
        {Buttons::RetryCancel, Answer::Cancel, Answer::Cancel},  // --yes never retries forever
    };
    for (const Case& c : cases) {
        std::ostringstream err;
        std::istringstream in("y\n");
        CliUserInterface ui(err, in, false);
        EXPECT_EQ(ui.ask("Delete?", "Q", c.buttons, Icon::Question), c.safe);
        ui.setPolicy(AnswerPolicy::Yes);
        EXPECT_EQ(ui.ask("Delete?", "Q", c.buttons, Icon::Question), c.agreeing);
        ui.setPolicy(AnswerPolicy::No);
        EXPECT_EQ(ui.ask("Delete?", "Q", c.buttons, Icon::Question), c.safe);
    }
}

// A preset applies when its text occurs in the question: "Deep Scan" is part of the first
// question, while the second falls through to the No policy. Both answers are logged with "->" and
// no prompt appears, although a terminal is claimed.
TEST(CliUserInterface, PresetAnswersComeFirstAndAreShown) {
    std::ostringstream err;
    std::istringstream in;
    CliUserInterface ui(err, in, true);
    ui.setPolicy(AnswerPolicy::No);
    ui.presetAnswer("Deep Scan", Answer::Yes);
    EXPECT_EQ(ui.ask("Run the Deep Scan now?", "Recovery", Buttons::YesNo, Icon::Question), Answer::Yes);
    EXPECT_EQ(ui.ask("Delete the earlier results?", "Recovery", Buttons::YesNo, Icon::Question), Answer::No);
    EXPECT_EQ(err.str(), "Recovery: Run the Deep Scan now? -> Yes\nRecovery: Delete the earlier results? -> No\n");
}

TEST(CliUserInterface, TheTerminalAnswers) {
    std::ostringstream err;
    // Lines are consumed in order: "maybe" and "Y" by the first question, "retry" and "c" by the
    // next two, the empty line by the Ok message. Nothing is left for the last question.
    std::istringstream in("maybe\nY\nretry\nc\n\n");
    CliUserInterface ui(err, in, true);
    EXPECT_EQ(ui.ask("Go on?", "Q", Buttons::YesNo, Icon::Question), Answer::Yes);  // "maybe" asks again
    EXPECT_EQ(ui.ask("Read again?", "Q", Buttons::RetryCancel, Icon::Question), Answer::Retry);
    EXPECT_EQ(ui.ask("Save?", "Q", Buttons::YesNoCancel, Icon::Question), Answer::Cancel);
    EXPECT_EQ(ui.ask("Done.", "Q", Buttons::Ok, Icon::Information), Answer::Ok);
    // The end of input: the safe answer.
    EXPECT_EQ(ui.ask("Erase the card?", "Q", Buttons::YesNo, Icon::Question), Answer::No);
    // The prompt stands twice in a row because "maybe" was not understood; typed text goes into
    // the input stream and never shows up in err.
    EXPECT_NE(err.str().find("Q: Go on? [y]es/[n]o Q: Go on? [y]es/[n]o "), std::string::npos) << err.str();
}

TEST(CliUserInterface, AQuestionThatDefaultsToNoIsNeverAgreedToByYes) {
    std::ostringstream err;
    // Both objects share this stream. The quiet one must leave it unread, or the three lines would
    // no longer line up with the three questions of the asked one.
    std::istringstream in("\n\ny\n");
    CliUserInterface quiet(err, in, false);
    quiet.setPolicy(AnswerPolicy::Yes);
    EXPECT_EQ(quiet.ask("Delete them?", "Q", Buttons::YesNo, Icon::Question, Answer::No), Answer::No);
    EXPECT_EQ(quiet.ask("Go on?", "Q", Buttons::YesNo, Icon::Question, Answer::Yes), Answer::Yes);
    // The preset outranks both the Yes policy and the question's default of No.
    quiet.presetAnswer("Delete", Answer::Yes);  // only an answer given for it agrees
    EXPECT_EQ(quiet.ask("Delete them?", "Q", Buttons::YesNo, Icon::Question, Answer::No), Answer::Yes);

    // At the terminal Enter takes the default; a typed answer still counts.
    CliUserInterface asked(err, in, true);
    EXPECT_EQ(asked.ask("Delete them?", "Q", Buttons::YesNo, Icon::Question, Answer::No), Answer::No);
    EXPECT_EQ(asked.ask("Go on?", "Q", Buttons::YesNo, Icon::Question, Answer::Yes), Answer::Yes);
    EXPECT_EQ(asked.ask("Delete them?", "Q", Buttons::YesNo, Icon::Question, Answer::No), Answer::Yes);
    EXPECT_NE(err.str().find("Q: Delete them? [y]es/[n]o (Enter: no) "), std::string::npos) << err.str();
}

TEST(CliUserInterface, FileChoices) {
    std::ostringstream err;
    std::istringstream in("  /tmp/card.img \n");
    CliUserInterface quiet(err, in, false);
    quiet.presetFile("/tmp/a.img");
    FileChoice choice;
    choice.title = "Backup";
    // The preset file is used up by this call, which is why the same choice comes back empty on
    // the next one.
    EXPECT_EQ(quiet.chooseFile(choice), "/tmp/a.img");
    EXPECT_EQ(quiet.chooseFile(choice), "");  // nobody to ask: cancelled
    CliUserInterface asked(err, in, true);
    // Blanks around the typed path are trimmed.
    EXPECT_EQ(asked.chooseFile(choice), "/tmp/card.img");
    EXPECT_EQ(asked.chooseFile(choice), "");  // end of input
}

TEST(CliUserInterface, PumpRunsTheCallback) {
    std::ostringstream err;
    std::istringstream in;
    CliUserInterface ui(err, in, false);
    int pumps = 0;
    ui.onPump = [&] { ++pumps; };
    ui.pumpEvents();
    ui.pumpEvents();
    EXPECT_EQ(pumps, 2);
}

TEST(CliInterrupt, FirstCtrlCRequestsAStop) {
    // The flag outlives a test, so it is cleared before the handler is installed and the first
    // check is made.
    clearStopRequest();
    installInterruptHandler();
    EXPECT_FALSE(stopRequested());
    // raise() returns only after the handler has run, so the flag can be checked at once.
    std::raise(SIGINT);
    EXPECT_TRUE(stopRequested());
    clearStopRequest();
    EXPECT_FALSE(stopRequested());
    // Puts the default action back, so that a real Ctrl+C ends the test program again.
    std::signal(SIGINT, SIG_DFL);
}

TEST(CliInterruptDeathTest, SecondCtrlCEndsTheProgramWith130) {
    // This style starts the test program afresh for the child instead of continuing in a plain
    // fork, which matters if other threads are running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in the child process, so its handler and flag do not touch this one. exit(0)
    // is reached only if the second signal fails to end the program, and then the expected code
    // 130 is missed. "interrupted" is looked for in the child's error stream.
    EXPECT_EXIT(
        {
            clearStopRequest();
            installInterruptHandler();
            std::raise(SIGINT);
            std::raise(SIGINT);
            std::exit(0);
        },
        ::testing::ExitedWithCode(130), "interrupted");
}

// A lone CR counts as a line end too, but CR LF gives one newline and not two.
TEST(TerminalText, LineEnds) {
    EXPECT_EQ(terminalText("a\r\nb\rc\nd"), "a\nb\nc\nd");
    EXPECT_EQ(terminalText(""), "");
}

}  // namespace
}  // namespace camrescue::cli
