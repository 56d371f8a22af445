/*
 * Builds the main menu and turns the chosen option into the next page. load() fills in the texts
 * and must succeed before the page is shown. Next passes the selected option to NextStep(), whose
 * answer names the page to open and what becomes of the menu; App carries out both. Mouse and
 * keyboard choices differ: a click moves the focus on to Next, while the arrow keys keep it among
 * the options, with keyboardChoice_ telling the two apart.
 */
#include "camrescue/shell/qt/MainMenuPage.h"

#include "camrescue/platform/qt/QtUserInterface.h"
#include "camrescue/shell/ShellOpen.h"
#include "camrescue/shell/qt/App.h"

#include <QApplication>
#include <QKeyEvent>
#include <QVBoxLayout>

namespace camrescue {

MainMenuPage::MainMenuPage(QWidget* parent) : PageWindow("frmMainMenu", 9495, 7095, parent) {
    webLink()->setObjectName(QStringLiteral("Label11"));
    Label6 = new QLabel(frame());
    Label6->setObjectName(QStringLiteral("Label6"));
    Label6->setFont(promptFont());
    Label6->setWordWrap(true);
    frameLayout()->addWidget(Label6);
    frameLayout()->addSpacing(6);

    // The group allows one checked option at a time, and the order in which options are added is
    // the order the arrow keys follow.
    group_ = new QButtonGroup(this);
    const auto option = [&](const char* name) {
        auto* o = new QRadioButton(frame());
        o->setObjectName(QString::fromLatin1(name));
        o->setFont(optionFont());
        group_->addButton(o);
        frameLayout()->addWidget(o);
        // Choosing an option with the mouse puts the focus on Next.
        connect(o, &QRadioButton::toggled, this, [this](bool on) {
            // toggled also fires for the option that loses its mark, so only the one switched on
            // moves the focus. A choice made by selectOption() moves it too.
            if (on && !keyboardChoice_) butNext->setFocus();
        });
        // Lets eventFilter() see the keys before the radio button applies its own arrow handling.
        o->installEventFilter(this);
        return o;
    };
    optRecover = option("optRecover");
    optView = option("optView");
    optAdvanced = option("optAdvanced");
    optHelp = option("optHelp");
    optUpdates = option("optUpdates");
    optUpdates->setVisible(OffersUpdateCheck());
    frameLayout()->addStretch(1);
    lblIntCon = new QLabel(frame());
    lblIntCon->setObjectName(QStringLiteral("lblIntCon"));
    lblIntCon->setWordWrap(true);
    lblIntCon->setStyleSheet(QStringLiteral("color: #7b8794;"));
    frameLayout()->addWidget(lblIntCon);

    butNext = addButton("butNext");
    butNext->setDefault(true);
    butClose = addButton("butClose");
    connect(butNext, &QPushButton::clicked, this, &MainMenuPage::butNext_Click);
    connect(butClose, &QPushButton::clicked, this, &MainMenuPage::butClose_Click);
}

bool MainMenuPage::load(const std::string& programFolder, const std::function<bool()>& anotherInstance) {
    loaded_.programFolder = programFolder;
    // On false no text has been set, and App::showMainMenu() ends the program with code 1. The
    // texts stay in loaded_ because the boxes of Next and Close use them later.
    if (!LoadMainMenu(loaded_, anotherInstance)) return false;
    const MainMenuTexts& t = loaded_.texts;
    setWindowTitle(uiText(t.caption()));
    lblInfo()->setText(uiText(t.lblInfo()));
    Label2()->setText(uiText(t.Label2()));
    frame()->setTitle(uiText(t.XPFrame201()));
    Label6->setText(uiText(t.Label6()));
    optRecover->setText(uiText(t.optRecover()));
    optView->setText(uiText(t.optView()));
    optAdvanced->setText(uiText(t.optAdvanced()));
    optHelp->setText(uiText(t.optHelp()));
    optUpdates->setText(uiText(t.optUpdates()));
    lblIntCon->setText(uiText(t.lblIntCon()));
    butNext->setText(uiText(t.butNext()));
    butClose->setText(uiText(t.butClose()));
    // Comes after the texts, so the layout and the centring work with the real captions.
    finishLayout();
    centre();
    QCoreApplication::processEvents();
    return true;
}

bool MainMenuPage::eventFilter(QObject* watched, QEvent* event) {
    auto* option = qobject_cast<QRadioButton*>(watched);
    // Key presses on the options are the sole events handled here; the rest goes to the base
    // class.
    if (!option || event->type() != QEvent::KeyPress || !group_->buttons().contains(option))
        return PageWindow::eventFilter(watched, event);
    const int key = static_cast<QKeyEvent*>(event)->key();
    const QList<QAbstractButton*> options = group_->buttons();
    const int at = static_cast<int>(options.indexOf(option));
    if (key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_Left || key == Qt::Key_Right) {
        const int step = key == Qt::Key_Up || key == Qt::Key_Left ? -1 : 1;
        // An option that has the focus but no mark is marked first, without moving: with nothing
        // chosen and the focus on index 2, Down marks 2 and the next Down goes to 3. Adding the
        // count keeps the sum from turning negative: Up from 0 of 5 gives (0 - 1 + 5) % 5 = 4.
        const int next = option->isChecked() ? (at + step + static_cast<int>(options.size())) % static_cast<int>(options.size()) : at;
        // setChecked() runs the toggled handler at once, and without this flag that handler would
        // send the focus to Next.
        keyboardChoice_ = true;
        options[next]->setChecked(true);
        options[next]->setFocus();
        keyboardChoice_ = false;
        return true;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        keyboardChoice_ = true;
        option->setChecked(true);
        keyboardChoice_ = false;
        // Enter chooses and goes on in one stroke. The menu may be unloaded by this call, so no
        // member is used after it.
        butNext_Click();
        return true;
    }
    return PageWindow::eventFilter(watched, event);
}

MenuOption MainMenuPage::selectedOption() const {
    if (optRecover->isChecked()) return MenuOption::Recover;
    if (optView->isChecked()) return MenuOption::View;
    if (optAdvanced->isChecked()) return MenuOption::Advanced;
    if (optHelp->isChecked()) return MenuOption::Help;
    if (optUpdates->isChecked()) return MenuOption::Updates;
    // Reached when no option is marked, as after clearOption().
    return MenuOption::None;
}

void MainMenuPage::selectOption(MenuOption option) {
    switch (option) {
        case MenuOption::Recover: optRecover->setChecked(true); break;
        case MenuOption::View: optView->setChecked(true); break;
        case MenuOption::Advanced: optAdvanced->setChecked(true); break;
        case MenuOption::Help: optHelp->setChecked(true); break;
        case MenuOption::Updates:
            // Where the update check is not offered its option is hidden, so asking for it leaves
            // nothing chosen instead of an invisible mark.
            if (OffersUpdateCheck()) optUpdates->setChecked(true);
            else clearOption();
            break;
        case MenuOption::None: clearOption(); break;
    }
}

void MainMenuPage::clearOption() {
    // An exclusive group refuses to uncheck its checked button, so exclusivity is lifted while the
    // marks are removed.
    group_->setExclusive(false);
    for (QAbstractButton* b : group_->buttons()) b->setChecked(false);
    group_->setExclusive(true);
}

void MainMenuPage::butNext_Click() {
    const MenuStep step = NextStep(selectedOption());
    // Returns before anything changes: the menu stays as it is, and the user can choose and press
    // Next again.
    if (step.opens == MenuTarget::NothingChosen) {
        ShowNothingChosen(loaded_.texts);
        return;
    }
    if (step.clearOption) clearOption();
    App& app = App::instance();
    switch (step.opens) {
        case MenuTarget::RecoveryWizard: app.openRecoveryWizard(); break;
        case MenuTarget::Viewer: app.openViewer(); break;
        case MenuTarget::Tools: app.openTools(); break;
        case MenuTarget::About: app.openAbout(); break;
        case MenuTarget::DownloadPage: OpenBrowser(DownloadPage()); break;
        case MenuTarget::NothingChosen: break;
    }
    // The menu steps back only after the new page is open. step is a local value, so it remains
    // usable whatever happens to this page; App::showMainMenu() later reverses each of these
    // states.
    switch (step.menuAfter) {
        case MainMenuAfter::Hidden: hide(); break;
        case MainMenuAfter::Unloaded: app.unloadMainMenu(); break;
        case MainMenuAfter::Disabled: setEnabled(false); break;
        case MainMenuAfter::Unchanged: break;
    }
}

void MainMenuPage::butClose_Click() {
    // endProgram() closes the pages without their unload steps, so the question has to come first.
    if (AskCloseProgram(loaded_.texts)) App::instance().endProgram(0);
}

}  // namespace camrescue
