/*
 * Turns paths and addresses into requests to the desktop. OpenBrowser and OpenMail first complete
 * the address with its scheme, then go through ShellOpen, which calls the installed opener or,
 * when there is none, starts xdg-open. The opener is one process-wide object, so setShellOpener
 * affects every later call.
 */
#include "camrescue/shell/ShellOpen.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cctype>
#include <thread>

extern char** environ;

namespace camrescue {

namespace {

bool startsWithNoCase(const std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// xdg-open in its own process; its exit status is collected in the background
// so no zombie is left behind.
bool xdgOpen(const std::string& target) {
    if (target.empty()) return false;
    std::string program = "xdg-open";
    std::string arg = target;
    char* argv[] = {program.data(), arg.data(), nullptr};
    pid_t pid = 0;
    // Zero means the process was started, not that xdg-open managed to open the target.
    if (::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) return false;
    // The thread copies pid because it outlives this call; waitpid blocks there until xdg-open
    // ends.
    std::thread([pid] {
        int status = 0;
        ::waitpid(pid, &status, 0);
    }).detach();
    return true;
}

ShellOpener& opener() {
    static ShellOpener o;
    return o;
}

}  // namespace

bool ShellOpen(const std::string& target) {
    if (opener()) return opener()(target);
    return xdgOpen(target);
}

void setShellOpener(ShellOpener o) { opener() = std::move(o); }

std::string BrowserAddress(const std::string& address) {
    // Only the first four letters count, so an address starting with "HTTPS:" is left alone.
    return startsWithNoCase(address, "http") ? address : "http://" + address;
}

bool OpenBrowser(const std::string& address) { return ShellOpen(BrowserAddress(address)); }

std::string MailAddress(const std::string& address) {
    return startsWithNoCase(address, "mailto") ? address : "mailto:" + address;
}

bool OpenMail(const std::string& address) { return ShellOpen(MailAddress(address)); }

}  // namespace camrescue
