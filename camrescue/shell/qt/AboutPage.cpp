/*
 * Builds the about page and fills it with texts in the chosen language. The constructor only
 * creates, names and places the empty labels and connects the clicks; load() then supplies the
 * language, texts, addresses and version and shows the window. The two link labels keep no
 * separate address: a click passes on the text the label shows. unload() enables the main menu
 * again.
 */
#include "camrescue/shell/qt/AboutPage.h"

#include "camrescue/platform/qt/QtUserInterface.h"
#include "camrescue/shell/TextStore.h"
#include "camrescue/shell/qt/App.h"
#include "camrescue/shell/qt/MainMenuPage.h"

#include <QGridLayout>
#include <QVBoxLayout>

namespace camrescue {

namespace {
QLabel* plain(QWidget* parent, const char* name) {
    auto* l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(name));
    return l;
}

LinkLabel* link(QWidget* parent, const char* name) {
    auto* l = new LinkLabel(parent);
    l->setObjectName(QString::fromLatin1(name));
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    l->setStyleSheet(QStringLiteral("color: #1e62b4; font-weight: bold;"));
    return l;
}
}  // namespace

AboutPage::AboutPage(QWidget* parent) : PageWindow("frmAbout", 7680, 4995, parent) {
    // Changing the flags of a visible Qt window hides it, so this belongs here, before load()
    // shows the page.
    setWindowFlags(windowFlags() & ~Qt::WindowMinimizeButtonHint);
    webLink()->hide();  // the about page's left bar carries no link
    lblLine1 = plain(frame(), "lblLine1");
    lblLine1->setWordWrap(true);
    frameLayout()->addWidget(lblLine1);
    frameLayout()->addSpacing(4);
    Label1 = plain(frame(), "Label1");
    Label4 = plain(frame(), "Label4");
    Label5 = plain(frame(), "Label5");
    for (QLabel* l : {Label1, Label4, Label5}) {
        l->setWordWrap(true);
        frameLayout()->addWidget(l);
    }
    frameLayout()->addSpacing(4);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(4);
    Label6 = plain(frame(), "Label6");
    Label7 = link(frame(), "Label7");
    lblWeb = plain(frame(), "lblWeb");
    Label11 = link(frame(), "Label11");
    Label8 = plain(frame(), "Label8");
    lblVersion = plain(frame(), "lblVersion");
    grid->addWidget(Label6, 0, 0);
    grid->addWidget(Label7, 0, 1);
    grid->addWidget(lblWeb, 1, 0);
    grid->addWidget(Label11, 1, 1);
    grid->addWidget(Label8, 2, 0);
    grid->addWidget(lblVersion, 2, 1);
    grid->setColumnStretch(1, 1);
    frameLayout()->addLayout(grid);
    frameLayout()->addStretch(1);

    auto* langBox = new QVBoxLayout;
    langBox->setSpacing(0);
    Label3 = plain(this, "Label3");
    lblLangVer = plain(this, "lblLangVer");
    Label3->setStyleSheet(QStringLiteral("color: #52606d;"));
    lblLangVer->setStyleSheet(QStringLiteral("color: #52606d;"));
    langBox->addWidget(Label3);
    langBox->addWidget(lblLangVer);
    // Index 0 puts the two language lines ahead of the buttons in the row.
    buttonRow()->insertLayout(0, langBox);
    butClose = addButton("butClose");
    setEscapeButton(butClose);
    butClose->setDefault(true);
    connect(butClose, &QPushButton::clicked, this, &AboutPage::butClose_Click);
    connect(Label7, &LinkLabel::clicked, this, &AboutPage::Label7_Click);
    connect(Label11, &LinkLabel::clicked, this, &AboutPage::Label11_Click);
}

void AboutPage::load() {
    // 1. and 2. The language and the support addresses.
    language_ = ChooseLanguage();
    LoadHelpandSupportTexts(texts_, language_);
    const AboutContent c = AboutContentFor(language_, texts_);
    Label7->setText(uiText(c.addresses.email));
    Label11->setText(uiText(c.addresses.web));
    Label5->setVisible(c.label5Visible);
    // 3. The texts.
    setWindowTitle(uiText(texts_.caption()));
    lblInfo()->setText(uiText(texts_.lblInfo()));
    Label2()->setText(uiText(texts_.Label2()));
    frame()->setTitle(uiText(texts_.XPFrame201()));
    lblLine1->setText(uiText(texts_.lblLine1()));
    Label1->setText(uiText(texts_.Label1()));
    Label4->setText(uiText(texts_.Label4()));
    Label5->setText(uiText(texts_.Label5()));
    Label6->setText(uiText(texts_.Label6()));
    lblWeb->setText(uiText(texts_.lblWeb()));
    Label8->setText(uiText(texts_.Label8()));
    butClose->setText(uiText(texts_.butClose()));
    Label3->setText(uiText(texts_.Label3()));
    lblLangVer->setText(uiText(texts_.lblLangVer));
    // 4. The version.
    lblVersion->setText(uiText(c.versionText));
    // Runs after the texts are set, because label sizes follow from their texts; centring comes
    // before show() so that the window does not appear elsewhere first.
    finishLayout();
    centre();
    show();
}

void AboutPage::butClose_Click() { closePage(); }

// load() sets this label to the address without its scheme, which OpenSupportMail puts in front.
void AboutPage::Label7_Click() { OpenSupportMail(Label7->text().toStdString()); }

void AboutPage::Label11_Click() { OpenSupportWeb(Label11->text().toStdString()); }

void AboutPage::unload() {
    // The menu pointer is null when no main menu exists, for example after App::unloadMainMenu().
    if (MainMenuPage* menu = App::instance().mainMenu()) menu->setEnabled(true);
}

}  // namespace camrescue
