#pragma once
// The desktop program's side of the UserInterface seam: message boxes with
// the given title, icon and buttons, the file dialog, and the event loop
// hand-off.

#include "camrescue/platform/UserInterface.h"

#include <QElapsedTimer>
#include <QString>

class QMessageBox;
class QWidget;

namespace camrescue {

// A language text as the widgets and boxes show it: "\r\n" (and a lone "\r"),
// as the language files write line breaks, become plain new lines.
QString uiText(const std::string& text);

class QtUserInterface : public UserInterface {
public:
    void message(const std::string& text, const std::string& title, Icon icon) override;
    Answer ask(const std::string& text, const std::string& title, Buttons buttons, Icon icon,
               std::optional<Answer> defaultButton = std::nullopt) override;
    std::string chooseFile(const FileChoice& choice) override;
    void pumpEvents() override;

private:
    QElapsedTimer sincePump_;
};

// The box's buttons in the program's language, with their mnemonics.
void NameBoxButtons(QMessageBox& box);

// The window a box belongs to: the active page, if any.
QWidget* boxParent();

// Opens a file, folder or address with the desktop's handler (the program's
// shell opener).
bool desktopOpen(const std::string& target);

// The file dialog's name filters from the seam's "Text (*.a)|*.a|All|*" form.
QString dialogFilter(const std::string& filter);

}  // namespace camrescue
