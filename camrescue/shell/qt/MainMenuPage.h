#pragma once
// The main menu frmMainMenu: five options and Next, Close, the link to the
// maker's web site. Every other page is opened from here.

#include "camrescue/shell/MainMenu.h"
#include "camrescue/shell/qt/PageWindow.h"

#include <QButtonGroup>

#include <functional>

namespace camrescue {

class MainMenuPage : public PageWindow {
    Q_OBJECT
public:
    explicit MainMenuPage(QWidget* parent = nullptr);

    // The main menu's load; false when the program must end (no language
    // file, or another instance is running).
    bool load(const std::string& programFolder, const std::function<bool()>& anotherInstance);

    MenuOption selectedOption() const;
    void selectOption(MenuOption option);
    void butNext_Click();
    void butClose_Click();

    const MainMenuTexts& texts() const { return loaded_.texts; }
    const std::string& language() const { return loaded_.language; }

    QRadioButton* optRecover;
    QRadioButton* optView;
    QRadioButton* optAdvanced;
    QRadioButton* optHelp;
    QRadioButton* optUpdates;
    QLabel* Label6;
    QLabel* lblIntCon;
    QPushButton* butNext;
    QPushButton* butClose;

protected:
    // On an option: the arrow keys choose the option above or below, Enter
    // and Return choose the focused one and press Next.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void clearOption();
    bool keyboardChoice_ = false;   // an arrow key chose: the focus stays on the options
    QButtonGroup* group_;
    MainMenuLoad loaded_;
};

}  // namespace camrescue
