#pragma once
// Hands a file, a folder or an address to the program the system associates
// with it (the browser, the mail program, the file manager, a picture viewer).
// The desktop program routes this through the desktop services; the default
// starts xdg-open; tests install a recorder.

#include <functional>
#include <string>

namespace camrescue {

// Returns true when the system accepted the request.
using ShellOpener = std::function<bool(const std::string& target)>;

// Opens target: an absolute path (file or folder) or an address with a scheme.
bool ShellOpen(const std::string& target);
// Replaces the opener (an empty one restores the default).
void setShellOpener(ShellOpener opener);

// The browser opener of the pages: an address that does not begin with
// "http" (in any case) gets "http://" in front.
std::string BrowserAddress(const std::string& address);
bool OpenBrowser(const std::string& address);

// The mail opener of the about page: "mailto:" in front unless the address
// already begins with "mailto" (in any case).
std::string MailAddress(const std::string& address);
bool OpenMail(const std::string& address);

}  // namespace camrescue
