/*
 * Implements the interface that records what it is asked and replies from queues, and holds the
 * process-wide pointer that ui() resolves. Until setUi() supplies an object, ui() returns a
 * scripted one with empty queues, so callers get default answers rather than a null reference.
 */
#include "camrescue/platform/UserInterface.h"

namespace camrescue {

void ScriptedUserInterface::message(const std::string& text, const std::string& title, Icon icon) {
    boxes.push_back(Box{text, title, icon, false, Buttons::Ok, std::nullopt});
}

Answer ScriptedUserInterface::ask(const std::string& text, const std::string& title, Buttons buttons, Icon icon,
                                  std::optional<Answer> defaultButton) {
    boxes.push_back(Box{text, title, icon, true, buttons, defaultButton});
    if (!answers.empty()) {
        Answer a = answers.front();
        answers.pop_front();
        return a;
    }
    // With no queued answer, every set that contains Cancel gets Cancel.
    switch (buttons) {
        case Buttons::Ok: return Answer::Ok;
        case Buttons::YesNo: return Answer::No;
        default: return Answer::Cancel;
    }
}

std::string ScriptedUserInterface::chooseFile(const FileChoice& choice) {
    fileChoices.push_back(choice);
    if (files.empty()) return {};
    std::string f = files.front();
    files.pop_front();
    return f;
}

void ScriptedUserInterface::pumpEvents() {
    ++pumpCount;
    if (onPump) onPump(pumpCount);
}

namespace {
// Without a front end every box is recorded and every question answered "No".
ScriptedUserInterface& fallbackUi() {
    static ScriptedUserInterface fallback;
    return fallback;
}
UserInterface* g_ui = nullptr;
}  // namespace

// The pointer is borrowed: the object given to setUi() must outlive its use here, and passing null
// brings the fallback back.
UserInterface& ui() { return g_ui ? *g_ui : fallbackUi(); }
void setUi(UserInterface* u) { g_ui = u; }

}  // namespace camrescue
