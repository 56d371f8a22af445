#include "camrescue/shell/qt/MainMenuPage.h"

#include "camrescue/platform/qt/QtUserInterface.h"
#include "camrescue/shell/ShellOpen.h"
#include "camrescue/shell/qt/App.h"

#include <QApplication>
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

    group_ = new QButtonGroup(this);
    const auto option = [&](const char* name) {
        auto* o = new QRadioButton(frame());
        o->setObjectName(QString::fromLatin1(name));
        o->setFont(optionFont());
        group_->addButton(o);
        frameLayout()->addWidget(o);
        // Choosing an option puts the focus on Next.
        connect(o, &QRadioButton::toggled, this, [this](bool on) {
            if (on) butNext->setFocus();
        });
        return o;
    };
    optRecover = option("optRecover");
    optView = option("optView");
    optAdvanced = option("optAdvanced");
    optHelp = option("optHelp");
    optUpdates = option("optUpdates");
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
    finishLayout();
    centre();
    QCoreApplication::processEvents();
    return true;
}

MenuOption MainMenuPage::selectedOption() const {
    if (optRecover->isChecked()) return MenuOption::Recover;
    if (optView->isChecked()) return MenuOption::View;
    if (optAdvanced->isChecked()) return MenuOption::Advanced;
    if (optHelp->isChecked()) return MenuOption::Help;
    if (optUpdates->isChecked()) return MenuOption::Updates;
    return MenuOption::None;
}

void MainMenuPage::selectOption(MenuOption option) {
    switch (option) {
        case MenuOption::Recover: optRecover->setChecked(true); break;
        case MenuOption::View: optView->setChecked(true); break;
        case MenuOption::Advanced: optAdvanced->setChecked(true); break;
        case MenuOption::Help: optHelp->setChecked(true); break;
        case MenuOption::Updates: optUpdates->setChecked(true); break;
        case MenuOption::None: clearOption(); break;
    }
}

void MainMenuPage::clearOption() {
    group_->setExclusive(false);
    for (QAbstractButton* b : group_->buttons()) b->setChecked(false);
    group_->setExclusive(true);
}

void MainMenuPage::butNext_Click() {
    const MenuStep step = NextStep(selectedOption());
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
    switch (step.menuAfter) {
        case MainMenuAfter::Hidden: hide(); break;
        case MainMenuAfter::Unloaded: app.unloadMainMenu(); break;
        case MainMenuAfter::Disabled: setEnabled(false); break;
        case MainMenuAfter::Unchanged: break;
    }
}

void MainMenuPage::butClose_Click() {
    if (AskCloseProgram(loaded_.texts)) App::instance().endProgram(0);
}

}  // namespace camrescue
