/*
 * Answers the program's message boxes and file choosers on a terminal, and turns signals into stop
 * requests. A question goes first to the preset answers, then to the answer policy, and reaches
 * the user only when the policy is Ask and input is interactive. When no usable reply comes, the
 * answer is the one that declines. The signal handlers share one counter: the first signal asks
 * for a stop, which the code polls through stopRequested(), and the second ends the process at
 * once.
 */
#include "CliUserInterface.h"

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <iostream>

namespace camrescue::cli {

namespace {

// Both handlers count here, so Ctrl-C followed by a SIGTERM already makes two. A handler may only
// touch an object of this kind, which is why it is no ordinary int.
volatile std::sig_atomic_t g_interrupts = 0;

// Only write() and _exit() are called, since streams and exit() may not be used in a signal
// handler: the signal could have interrupted them halfway. The status 130 is 128 plus SIGINT's
// number 2.
extern "C" void onInterrupt(int) {
    g_interrupts = g_interrupts + 1;
    if (g_interrupts >= 2) {
        static const char msg[] = "\ncamrescue-cli: interrupted\n";
        // The size less one leaves out the string's closing zero byte.
        ssize_t ignored = ::write(STDERR_FILENO, msg, sizeof msg - 1);
        (void)ignored;
        ::_exit(130);
    }
    static const char msg[] = "\ncamrescue-cli: stopping (press Ctrl-C again to quit at once)\n";
    ssize_t ignored = ::write(STDERR_FILENO, msg, sizeof msg - 1);
    (void)ignored;
}

// The end asked of the process (systemd, a terminal closed, kill): a stop,
// as the first Ctrl-C; a second one ends it at once.
extern "C" void onTerminate(int sig) {
    g_interrupts = g_interrupts + 1;
    // The exit status names the signal, as shells do: SIGTERM is 15, so it gives 143.
    if (g_interrupts >= 2) ::_exit(128 + sig);
    static const char msg[] = "\ncamrescue-cli: asked to end: stopping, what is saved is kept\n";
    ssize_t ignored = ::write(STDERR_FILENO, msg, sizeof msg - 1);
    (void)ignored;
}

std::string lower(std::string s) {
    // tolower() is undefined for negative values, which a plain char can hold for bytes above 127.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Gives an empty string for blank input. For "  yes \r" b is 2 and e is 4, so three characters
// from position 2 are kept.
std::string trimmed(const std::string& s) {
    std::size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    std::size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

const char* answerName(Answer a) {
    switch (a) {
        case Answer::Ok: return "OK";
        case Answer::Cancel: return "Cancel";
        case Answer::Yes: return "Yes";
        case Answer::No: return "No";
        case Answer::Retry: return "Retry";
    }
    return "";
}

const char* choicesOf(Buttons b) {
    switch (b) {
        case Buttons::Ok: return "[Enter]";
        case Buttons::OkCancel: return "[o]k/[c]ancel";
        case Buttons::YesNo: return "[y]es/[n]o";
        case Buttons::YesNoCancel: return "[y]es/[n]o/[c]ancel";
        case Buttons::RetryCancel: return "[r]etry/[c]ancel";
    }
    return "";
}

// The answer a typed reply stands for, if it is one of the box's buttons.
bool parseReply(const std::string& reply, Buttons b, Answer& out) {
    std::string r = lower(trimmed(reply));
    auto is = [&](const char* a, const char* b2) { return r == a || r == b2; };
    switch (b) {
        // A box with a single button takes whatever was typed, an empty line included.
        case Buttons::Ok: out = Answer::Ok; return true;
        case Buttons::OkCancel:
            // Yes and no are also understood here, but the answer given is still one of the box's
            // own buttons.
            if (is("o", "ok") || is("y", "yes")) { out = Answer::Ok; return true; }
            if (is("c", "cancel") || is("n", "no")) { out = Answer::Cancel; return true; }
            return false;
        case Buttons::YesNo:
            if (is("y", "yes")) { out = Answer::Yes; return true; }
            if (is("n", "no")) { out = Answer::No; return true; }
            return false;
        case Buttons::YesNoCancel:
            if (is("y", "yes")) { out = Answer::Yes; return true; }
            if (is("n", "no")) { out = Answer::No; return true; }
            if (is("c", "cancel")) { out = Answer::Cancel; return true; }
            return false;
        case Buttons::RetryCancel:
            if (is("r", "retry")) { out = Answer::Retry; return true; }
            if (is("c", "cancel")) { out = Answer::Cancel; return true; }
            return false;
    }
    return false;
}

}  // namespace

// Box texts may use "\r\n" or a lone "\r" as line end; a bare "\r" would make the terminal write
// over the same line. "a\r\nb\rc" becomes "a\nb\nc".
std::string terminalText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

CliUserInterface::CliUserInterface() : CliUserInterface(std::cerr, std::cin, ::isatty(STDIN_FILENO) == 1) {}

CliUserInterface::CliUserInterface(std::ostream& err, std::istream& in, bool interactive)
    : err_(err), in_(in), interactive_(interactive) {}

void CliUserInterface::message(const std::string& text, const std::string& title, Icon icon) {
    // Quiet drops plain messages, but warnings and errors are still printed. The callback below
    // hears of both kinds.
    if (!quiet_ || icon == Icon::Exclamation || icon == Icon::Critical) {
        err_ << (title.empty() ? std::string("camrescue") : title) << ": " << terminalText(text) << "\n";
        err_.flush();
    }
    if (onMessage) onMessage(terminalText(text), title, icon);
}

// The answer that agrees to nothing. Boxes with a Cancel button fall to the default case.
Answer CliUserInterface::safeAnswer(Buttons buttons) {
    switch (buttons) {
        case Buttons::Ok: return Answer::Ok;
        case Buttons::YesNo: return Answer::No;
        default: return Answer::Cancel;
    }
}

Answer CliUserInterface::agreeingAnswer(Buttons buttons) {
    switch (buttons) {
        case Buttons::Ok:
        case Buttons::OkCancel: return Answer::Ok;
        case Buttons::YesNo:
        case Buttons::YesNoCancel: return Answer::Yes;
        // Cancel even when agreeing: answering Retry without a user could repeat a failing step
        // forever.
        case Buttons::RetryCancel: return Answer::Cancel;
    }
    return Answer::Ok;
}

// Presets are tried in the order they were added and are not used up, so one can answer many
// boxes. An empty match fits every box and hides the presets added after it.
void CliUserInterface::presetAnswer(std::string match, Answer answer) {
    presets_.push_back(Preset{std::move(match), answer});
}

// Unlike preset answers, each preset file serves one chooser, in the order added.
void CliUserInterface::presetFile(std::string path) { files_.push_back(std::move(path)); }

Answer CliUserInterface::ask(const std::string& text, const std::string& title, Buttons buttons, Icon icon,
                             std::optional<Answer> defaultButton) {
    // Every way to an answer passes through here, so the callback hears of presets and policy
    // answers as well as typed ones.
    const Answer a = decide(text, title, buttons, icon, defaultButton);
    if (onAnswer) onAnswer(terminalText(text), title, a);
    return a;
}

Answer CliUserInterface::decide(const std::string& text, const std::string& title, Buttons buttons, Icon,
                                std::optional<Answer> defaultButton) {
    const std::string head = (title.empty() ? std::string("camrescue") : title) + ": " + terminalText(text);
    for (const Preset& p : presets_) {
        // The match is a case-sensitive part of the text or title, searched before line ends are
        // converted.
        if (p.match.empty() || text.find(p.match) != std::string::npos || title.find(p.match) != std::string::npos) {
            if (!quiet_) err_ << head << " -> " << answerName(p.answer) << "\n";
            return p.answer;
        }
    }
    Answer a = safeAnswer(buttons);
    switch (policy_) {
        // The box's own default button wins over the general agreeing answer, so a box whose
        // default is No gets No even under this policy.
        case AnswerPolicy::Yes: a = defaultButton ? *defaultButton : agreeingAnswer(buttons); break;
        case AnswerPolicy::No: a = safeAnswer(buttons); break;
        case AnswerPolicy::Ask:
            if (interactive_) return askTerminal(text, title, buttons, defaultButton);
            a = safeAnswer(buttons);
            break;
    }
    if (!quiet_) err_ << head << " -> " << answerName(a) << "\n";
    return a;
}

Answer CliUserInterface::askTerminal(const std::string& text, const std::string& title, Buttons buttons,
                                     std::optional<Answer> defaultButton) {
    // An unreadable reply asks again, five times at most; after that the declining answer is
    // taken.
    for (int attempt = 0; attempt < 5; ++attempt) {
        err_ << (title.empty() ? std::string("camrescue") : title) << ": " << terminalText(text) << " "
             << choicesOf(buttons);
        if (defaultButton) err_ << " (Enter: " << lower(answerName(*defaultButton)) << ")";
        err_ << " ";
        err_.flush();
        std::string reply;
        // Reading fails at end of input or when a signal breaks it off. The stop is tested too, so
        // that a line typed after Ctrl-C does not count as consent.
        if (!std::getline(in_, reply) || stopRequested()) {
            err_ << "\n";
            return safeAnswer(buttons);
        }
        // This must come before parsing, which would reject an empty line for every box but the
        // one with OK alone.
        if (defaultButton && trimmed(reply).empty()) return *defaultButton;
        Answer a;
        if (parseReply(reply, buttons, a)) return a;
    }
    return safeAnswer(buttons);
}

// An empty result means cancelled; it also comes back when there is neither a preset file nor a
// terminal to ask.
std::string CliUserInterface::chooseFile(const FileChoice& choice) {
    if (!files_.empty()) {
        std::string f = files_.front();
        files_.pop_front();
        return f;
    }
    if (!interactive_) return {};
    err_ << (choice.title.empty() ? std::string("camrescue") : choice.title) << ": "
         << (choice.save ? "file to write" : "file to open") << " (empty to cancel): ";
    err_.flush();
    std::string reply;
    if (!std::getline(in_, reply)) return {};
    return trimmed(reply);
}

void CliUserInterface::pumpEvents() {
    if (onPump) onPump();
}

CliUserInterface& cliUserInterface() {
    // Made on the first call and kept until the program ends, so the pointer handed to setUi()
    // stays valid during the run.
    static CliUserInterface ui;
    return ui;
}

void installUserInterface() {
    installInterruptHandler();
    setUi(&cliUserInterface());
}

void installInterruptHandler() {
    struct sigaction sa {};
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a blocking terminal read returns
    ::sigaction(SIGINT, &sa, nullptr);
    // The mask and flags set above are used again, so these signals also break off a waiting read.
    sa.sa_handler = onTerminate;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGHUP, &sa, nullptr);
}

bool stopRequested() { return g_interrupts > 0; }
// After this the next signal counts as a first one again and asks for a stop instead of ending the
// process.
void clearStopRequest() { g_interrupts = 0; }

// The lower-case words, apart from the button names that answerName() gives for the terminal.
const char* AnswerWord(Answer answer) {
    switch (answer) {
        case Answer::Ok: return "ok";
        case Answer::Cancel: return "cancel";
        case Answer::Yes: return "yes";
        case Answer::No: return "no";
        case Answer::Retry: return "retry";
    }
    return "";
}

}  // namespace camrescue::cli
