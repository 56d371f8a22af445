#pragma once
// The seam through which engines and page logic talk to the person in front
// of the program: message boxes, yes/no questions, the file chooser and the
// hand-off to the event loop. The desktop program, the command line and the
// tests each provide one implementation.

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace camrescue {

enum class Icon { None, Information, Question, Exclamation, Critical };

// Button sets of a question box.
enum class Buttons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel };

enum class Answer { Ok, Cancel, Yes, No, Retry };

// Flags of the file chooser.
struct FileChoice {
    std::string title;
    std::string filter;         // e.g. "Image files (*.img)|*.img|All files|*"
    std::string initialFolder;
    bool save = false;          // true: a file to write; false: an existing file to read
    bool overwritePrompt = false;
    bool folder = false;        // true: an existing folder rather than a file
};

class UserInterface {
public:
    virtual ~UserInterface() = default;
    // A message box with one OK button.
    virtual void message(const std::string& text, const std::string& title, Icon icon) = 0;
    // A question box; returns the pressed button. defaultButton is the button
    // Enter presses (none: the box's first button); a question whose Yes
    // destroys something passes No.
    virtual Answer ask(const std::string& text, const std::string& title, Buttons buttons, Icon icon,
                       std::optional<Answer> defaultButton = std::nullopt) = 0;
    // The common file dialog; an empty result means the person cancelled.
    virtual std::string chooseFile(const FileChoice& choice) = 0;
    // Lets the event loop run: repaints, Stop and Pause presses, Ctrl-C.
    virtual void pumpEvents() = 0;
};

// Records every box and answers questions and file choices from queues.
// Used by the tests to assert the exact texts a routine composes.
class ScriptedUserInterface : public UserInterface {
public:
    struct Box {
        std::string text;
        std::string title;
        Icon icon = Icon::None;
        bool question = false;
        Buttons buttons = Buttons::Ok;
        std::optional<Answer> defaultButton;
    };

    void message(const std::string& text, const std::string& title, Icon icon) override;
    Answer ask(const std::string& text, const std::string& title, Buttons buttons, Icon icon,
               std::optional<Answer> defaultButton = std::nullopt) override;
    std::string chooseFile(const FileChoice& choice) override;
    void pumpEvents() override;

    std::vector<Box> boxes;                 // every message and question, in order
    std::vector<FileChoice> fileChoices;    // every file chooser shown
    std::deque<Answer> answers;             // next answers; when empty: No / Cancel / Ok
    std::deque<std::string> files;          // next chosen files; when empty: cancelled
    int pumpCount = 0;
    // Run on every pump with the pump's number (1-based), so a test can press
    // Stop or Pause at a hand-off point.
    std::function<void(int)> onPump;
};

// The process-wide interface used by code that has no page to ask (the sector
// layer's warnings). The program sets it at start; tests set a scripted one.
UserInterface& ui();
void setUi(UserInterface* ui);

// While it lives, the boxes of the interface it was given are not shown:
// messages are dropped and questions get their safe answer (the default
// button, else No, Cancel or OK). For the rest of a run the person chose to
// end by closing the program: it stops without asking anything more.
class ClosingUserInterface final : public UserInterface {
public:
    explicit ClosingUserInterface(UserInterface& inner) : inner_(inner) {}
    void message(const std::string&, const std::string&, Icon) override {}
    Answer ask(const std::string&, const std::string&, Buttons buttons, Icon, std::optional<Answer> defaultButton) override {
        if (defaultButton && *defaultButton != Answer::Yes && *defaultButton != Answer::Retry) return *defaultButton;
        switch (buttons) {
            case Buttons::Ok: return Answer::Ok;
            case Buttons::YesNo: return Answer::No;
            default: return Answer::Cancel;
        }
    }
    std::string chooseFile(const FileChoice&) override { return {}; }
    void pumpEvents() override { inner_.pumpEvents(); }

private:
    UserInterface& inner_;
};

}  // namespace camrescue
