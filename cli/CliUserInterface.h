#pragma once
// The command line's UserInterface: message boxes go to stderr under their
// title; questions take a preset answer, else the person at the terminal
// answers, else the safe answer (No / Cancel) is taken. Ctrl-C is the Stop
// button: the first press asks the running engine to stop (stopRequested()),
// the second ends the program with exit code 130.

#include "camrescue/platform/UserInterface.h"

#include <deque>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace camrescue::cli {

// How questions without a preset answer are answered.
enum class AnswerPolicy {
    Ask,  // the terminal when stdin is one, else the safe answer
    Yes,  // agree: Yes / Ok (a Retry/Cancel question is cancelled, so nothing retries forever);
          // a question with a default button gets that button, so a question
          // whose Yes destroys something (default No) is never agreed to
          // without a preset answer
    No,   // the safe answer: No / Cancel
};

// "ok", "cancel", "yes", "no", "retry": the report's word for an answer.
const char* AnswerWord(Answer answer);

class CliUserInterface : public UserInterface {
public:
    CliUserInterface();
    // Streams for tests; interactive says whether `in` is a terminal.
    CliUserInterface(std::ostream& err, std::istream& in, bool interactive);

    void message(const std::string& text, const std::string& title, Icon icon) override;
    Answer ask(const std::string& text, const std::string& title, Buttons buttons, Icon icon,
               std::optional<Answer> defaultButton = std::nullopt) override;
    std::string chooseFile(const FileChoice& choice) override;
    void pumpEvents() override;

    void setPolicy(AnswerPolicy policy) { policy_ = policy; }
    AnswerPolicy policy() const { return policy_; }
    // Questions whose text or title contains `match` get `answer` (checked in
    // the order added, before the policy), e.g. the Deep Scan question.
    void presetAnswer(std::string match, Answer answer);
    // The next file the chooser returns (in order).
    void presetFile(std::string path);
    // Run on every hand-off to the event loop (progress display, Stop).
    std::function<void()> onPump;
    // Told of every message box after it is shown (the run report keeps them).
    std::function<void(const std::string& text, const std::string& title, Icon icon)> onMessage;
    // Every question and the answer it got (preset, by --yes, on the terminal, or the safe one).
    std::function<void(const std::string& text, const std::string& title, Answer answer)> onAnswer;
    // Quiet: only warnings and errors are printed; questions answered without
    // the terminal (presets, --yes) are not told. Questions put on the
    // terminal are still shown.
    void setQuiet(bool quiet) { quiet_ = quiet; }

    // The answer taken when nobody can be asked.
    static Answer safeAnswer(Buttons buttons);
    static Answer agreeingAnswer(Buttons buttons);

private:
    struct Preset {
        std::string match;
        Answer answer;
    };
    Answer decide(const std::string& text, const std::string& title, Buttons buttons, Icon icon,
                  std::optional<Answer> defaultButton);
    Answer askTerminal(const std::string& text, const std::string& title, Buttons buttons,
                       std::optional<Answer> defaultButton);

    std::ostream& err_;
    std::istream& in_;
    bool interactive_;
    bool quiet_ = false;
    AnswerPolicy policy_ = AnswerPolicy::Ask;
    std::vector<Preset> presets_;
    std::deque<std::string> files_;
};

// The process-wide one; installUserInterface() makes it camrescue::ui() and
// installs the Ctrl-C handler.
CliUserInterface& cliUserInterface();
void installUserInterface();

// Ctrl-C: the first SIGINT sets the stop request, the second exits with 130.
void installInterruptHandler();
bool stopRequested();
void clearStopRequest();

// A box text for the terminal: CR LF and lone CR become line feeds.
std::string terminalText(const std::string& text);

}  // namespace camrescue::cli
