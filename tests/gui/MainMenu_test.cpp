// Start-up and the main menu: the version text, the splash's layering
// attributes, the address openers, the main menu's load and texts, and what
// Next does for each option; the about page.

#include "GuiTestSupport.h"

#include "camrescue/shell/LanguageStrings.h"
#include "camrescue/shell/MainMenu.h"
#include "camrescue/shell/ShellOpen.h"
#include "camrescue/shell/qt/AboutPage.h"
#include "camrescue/shell/qt/App.h"
#include "camrescue/shell/qt/MainMenuPage.h"
#include "camrescue/shell/qt/SplashPage.h"
#include "camrescue/tools/qt/ToolsPage.h"
#include "camrescue/viewer/qt/ViewerPage.h"
#include "camrescue/wizard/qt/RecoveryPage.h"

#include "camrescue/shell/Settings.h"
#include "camrescue/shell/TextStore.h"

#include <QCloseEvent>
#include <QLockFile>
#include <QSignalSpy>
#include <QTest>

#include <set>

using namespace camrescue;
using namespace camrescue::test;

// The splash text is compared with ProgramVersion() rather than with fixed digits, so a new
// version number does not break this test.
TEST(StartUp, VersionNumbersCarryNoLeadingZeros) {
    EXPECT_EQ(VersionNumbers(4, 0, 12), "4.0.12");
    EXPECT_EQ(VersionNumbers(10, 2, 3), "10.2.3");
    EXPECT_EQ(SplashVersionText(), "Version " + ProgramVersion());
}

// The text is read as a number and held to 0..255: "300" gives 255, "-5" gives 0, and text that is
// no number gives 0 too. In the flags the colour tick box adds 1 and the alpha tick box adds 2, so
// both together give 3. "128" with neither box ticked still yields alpha 128 with flags 0, so the
// alpha value does not depend on its flag. "40000" lies beyond a signed 16-bit number and must be
// clamped like the rest.
TEST(StartUp, TranslucentAttributesClampAlphaAndFollowTheTickBoxes) {
    struct Case {
        const char* text;
        bool color, alpha;
        int wantAlpha, wantFlags;
    } cases[] = {
        {"255", true, false, 255, 1},  // the design settings: colour key only
        {"300", true, true, 255, 3},   {"-5", false, true, 0, 2},  {"128", false, false, 128, 0},
        {"40000", false, true, 255, 2}, {"abc", true, true, 0, 3},
    };
    for (const Case& c : cases) {
        const LayeredAttributes a = TranslucentAttributes(c.text, c.color, c.alpha);
        EXPECT_EQ(a.alpha, c.wantAlpha) << c.text;
        EXPECT_EQ(a.flags, c.wantFlags) << c.text;
        // The key colour is the same in every case, even when the colour flag is off.
        EXPECT_EQ(a.colorKey, 0xFF0000u);
    }
}

// The scheme is recognised whatever its letter case, and an address that has one comes back
// unchanged, its odd capitals included.
TEST(StartUp, BrowserAndMailAddressesGetTheirSchemeOnlyWhenMissing) {
    EXPECT_EQ(BrowserAddress("camrescue.example.org"), "http://camrescue.example.org");
    EXPECT_EQ(BrowserAddress("HTTPS://x.example"), "HTTPS://x.example");
    EXPECT_EQ(BrowserAddress("hTtp://x.example"), "hTtp://x.example");
    EXPECT_EQ(MailAddress("help@x.example"), "mailto:help@x.example");
    EXPECT_EQ(MailAddress("MailTo:help@x.example"), "MailTo:help@x.example");
}

// Checks the decision table alone, without a window; the test that opens each page further down
// checks that the pages act on it. The option is kept in just the two rows that leave the menu
// unchanged, Updates and None.
TEST(StartUp, NextStepTable) {
    struct Case {
        MenuOption option;
        MenuTarget opens;
        MainMenuAfter after;
        bool clear;
    } cases[] = {
        {MenuOption::Recover, MenuTarget::RecoveryWizard, MainMenuAfter::Hidden, true},
        {MenuOption::View, MenuTarget::Viewer, MainMenuAfter::Unloaded, true},
        {MenuOption::Advanced, MenuTarget::Tools, MainMenuAfter::Hidden, true},
        {MenuOption::Help, MenuTarget::About, MainMenuAfter::Disabled, true},
        {MenuOption::Updates, MenuTarget::DownloadPage, MainMenuAfter::Unchanged, false},
        {MenuOption::None, MenuTarget::NothingChosen, MainMenuAfter::Unchanged, false},
    };
    for (const Case& c : cases) {
        const MenuStep s = NextStep(c.option);
        EXPECT_EQ(s.opens, c.opens);
        EXPECT_EQ(s.menuAfter, c.after);
        EXPECT_EQ(s.clearOption, c.clear);
    }
}

class MainMenuTest : public GuiTest {
protected:
    // Uses EXPECT because a fatal assertion cannot stand in a function that returns a value. After
    // a failure the test goes on and may be handed a null page.
    MainMenuPage* menu() {
        EXPECT_TRUE(App::instance().showMainMenu());
        return App::instance().mainMenu();
    }
};

TEST_F(MainMenuTest, LoadStoresTheProgramFolderAndShowsTheEnglishTexts) {
    // SetUp has already stored the program folder. Clearing it here makes the check of appPath
    // below prove that loading the menu stores it.
    frmPasser().reset();
    MainMenuPage* m = menu();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(frmPasser().appPath(), binDir().string());
    EXPECT_EQ(m->language(), "English");
    EXPECT_EQ(m->windowTitle().toStdString(), "camrescue - Main Menu");
    EXPECT_EQ(m->lblInfo()->text().toStdString(), "Welcome to camrescue");
    EXPECT_EQ(plainText(m->optRecover), "Recover files from a memory card");
    EXPECT_EQ(plainText(m->optUpdates), "Download the latest version");
    EXPECT_EQ(m->lblIntCon->text().toStdString(), "Downloading needs an Internet connection.");
    EXPECT_EQ(plainText(m->butNext), "Next");
    // [FATMisc] went into the store.
    EXPECT_EQ(frmPasser().text("LANG379"), "camrescue Warning");
    EXPECT_TRUE(m->isVisible());
    // No option is preselected, which is why Next needs an answer for the case of nothing chosen.
    EXPECT_EQ(m->selectedOption(), MenuOption::None);
    EXPECT_TRUE(clippedTexts(m).empty()) << ::testing::PrintToString(clippedTexts(m));
}

TEST_F(MainMenuTest, UsEnglishTextsComeFromTheirOwnFile) {
    // Must come before menu(), as the language is settled while the page loads. It replaces the
    // en_GB value from SetUp until the test ends.
    ScopedEnv lang("LANG", "en_US.UTF-8");
    MainMenuPage* m = menu();
    EXPECT_EQ(m->language(), "English - US");
    EXPECT_FALSE(m->optRecover->text().isEmpty());
}

TEST_F(MainMenuTest, SecondInstanceIsToldAndTheProgramEnds) {
    // Replaces the answer that SetUp installed. The refusal ends the program with exit code 1,
    // while a close confirmed by the user ends it with 0.
    App::instance().anotherInstance = [] { return true; };
    EXPECT_FALSE(App::instance().showMainMenu());
    EXPECT_TRUE(App::instance().ended());
    EXPECT_EQ(App::instance().exitCode(), 1);
    ASSERT_EQ(scripted.boxes.size(), 1u);
    EXPECT_EQ(scripted.boxes[0].text,
              "Another copy of camrescue is already running.\r\n\r\nOnly one copy can run at a time, so this one will now "
              "close.");
    EXPECT_EQ(scripted.boxes[0].title, "camrescue Is Already Running");
    EXPECT_EQ(scripted.boxes[0].icon, Icon::Critical);
}

TEST_F(MainMenuTest, TheLockFileRefusesASecondHolder) {
    // Another process's lock on the same file.
    QLockFile other(instanceLockPath() + QStringLiteral(".test"));
    // Two lock objects on one path stand in for two processes, and the 0 means no waiting. The
    // first object has to stay alive, since QLockFile gives up its lock when destroyed. The
    // ".test" suffix keeps this off the lock of a running program.
    ASSERT_TRUE(other.tryLock(0));
    QLockFile second(instanceLockPath() + QStringLiteral(".test"));
    EXPECT_FALSE(second.tryLock(0));
}

TEST_F(MainMenuTest, NothingChosenShowsLines19And20) {
    MainMenuPage* m = menu();
    m->butNext->click();
    ASSERT_EQ(scripted.boxes.size(), 1u);
    EXPECT_EQ(scripted.boxes[0].text, "Please choose one of the options, then press Next.");
    EXPECT_EQ(scripted.boxes[0].title, "Nothing Chosen");
    EXPECT_EQ(scripted.boxes[0].icon, Icon::Information);  // a hint, not an error
    EXPECT_TRUE(m->isVisible());
}

TEST_F(MainMenuTest, SelectingAnOptionPutsTheFocusOnNext) {
    MainMenuPage* m = menu();
    m->activateWindow();
    m->optView->click();
    // hasFocus() is true only in the active window, which the platform may not grant.
    // focusWidget() names the page's own focus child without that, so either answer will do.
    EXPECT_TRUE(m->butNext->hasFocus() || m->focusWidget() == m->butNext);
}

// One walk through all the options with a single App, so the order matters: the steps up to
// Updates reuse the pointer m, and View comes last because it unloads that menu.
TEST_F(MainMenuTest, EachOptionOpensItsPageAndLeavesTheMenuAsTheTableSays) {
    App& app = App::instance();
    // Recover: the wizard opens, the menu is hidden, the option cleared.
    MainMenuPage* m = menu();
    m->optRecover->click();
    m->butNext->click();
    ASSERT_NE(app.recoveryWizard(), nullptr);
    EXPECT_TRUE(app.recoveryWizard()->isVisible());
    EXPECT_FALSE(m->isVisible());
    EXPECT_EQ(m->selectedOption(), MenuOption::None);
    // Back shows the same menu again.
    app.recoveryWizard()->xpbutBack->click();
    QCoreApplication::processEvents();
    // Comparing pointers shows that Back brings the hidden page back and does not load a new one.
    EXPECT_EQ(app.mainMenu(), m);
    EXPECT_TRUE(m->isVisible());

    // Advanced: the tools page, menu hidden; Close brings the menu back.
    m->optAdvanced->click();
    m->butNext->click();
    ASSERT_NE(app.tools(), nullptr);
    EXPECT_FALSE(m->isVisible());
    app.tools()->cmdCancel->click();
    EXPECT_TRUE(m->isVisible());

    // Help: the about page, menu visible but disabled; closing enables it.
    m->optHelp->click();
    m->butNext->click();
    ASSERT_NE(app.about(), nullptr);
    EXPECT_TRUE(m->isVisible());
    // Unlike the wizard and the tools page, the about page leaves the menu on the screen, so
    // disabling it is what keeps the user from choosing again meanwhile.
    EXPECT_FALSE(m->isEnabled());
    app.about()->butClose->click();
    EXPECT_TRUE(m->isEnabled());
    EXPECT_TRUE(m->isVisible());

    // Updates: the download page in the browser; the menu and option stay.
    m->optUpdates->click();
    m->butNext->click();
    // A count of one also shows that none of the earlier steps handed an address to the system.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], "https://camrescue.example.org/download/default.asp");
    EXPECT_TRUE(m->isVisible());
    EXPECT_EQ(m->selectedOption(), MenuOption::Updates);

    // View: the viewer opens and the menu is unloaded; closing the viewer
    // loads a new menu (the whole load again).
    m->optView->click();
    m->butNext->click();
    // Lets queued work finish before the menu is expected to be gone. From here on m must not be
    // used.
    QCoreApplication::processEvents();
    ASSERT_NE(app.viewer(), nullptr);
    EXPECT_EQ(app.mainMenu(), nullptr);
    app.viewer()->butClose->click();
    QCoreApplication::processEvents();
    ASSERT_NE(app.mainMenu(), nullptr);
    EXPECT_TRUE(app.mainMenu()->isVisible());
    EXPECT_EQ(app.mainMenu()->selectedOption(), MenuOption::None);
    // Closing the viewer must lead back to a menu even though no other page was left open.
    EXPECT_FALSE(app.ended());
}

TEST_F(MainMenuTest, CloseAsksAndYesEndsTheProgram) {
    MainMenuPage* m = menu();
    // Each click gets its own list of answers. The first, No, must leave the program running, so
    // that the same button can be pressed again for the Yes.
    scripted.answers = {Answer::No};
    m->butClose->click();
    ASSERT_EQ(scripted.boxes.size(), 1u);
    EXPECT_EQ(scripted.boxes[0].text, "Do you want to close camrescue?");
    EXPECT_EQ(scripted.boxes[0].title, "Close camrescue");
    EXPECT_EQ(scripted.boxes[0].icon, Icon::Question);
    EXPECT_EQ(scripted.boxes[0].buttons, Buttons::YesNo);
    EXPECT_FALSE(App::instance().ended());
    scripted.answers = {Answer::Yes};
    m->butClose->click();
    EXPECT_TRUE(App::instance().ended());
    EXPECT_EQ(App::instance().exitCode(), 0);
}

TEST_F(MainMenuTest, TheTitleBarsCloseButtonAltF4AndCtrlQAskTheCloseQuestion) {
    App& app = App::instance();
    // Opens all five pages side by side. They are opened through App directly, not through Next,
    // so the menu is neither hidden nor unloaded and each page can be closed in turn.
    std::vector<PageWindow*> pages{menu(), app.openRecoveryWizard(), app.openTools(), app.openAbout(), app.openViewer()};
    for (PageWindow* p : pages) {
        SCOPED_TRACE(p->objectName().toStdString());
        EXPECT_TRUE(p->windowFlags() & Qt::WindowCloseButtonHint);
        EXPECT_TRUE(p->windowFlags() & Qt::WindowMaximizeButtonHint);
        // The close box (and Alt+F4, which the window manager turns into the
        // same close): No keeps the page.
        scripted = {};
        // The script has just been replaced by a fresh one, so the box count below covers this
        // page alone.
        scripted.answers = {Answer::No};
        // close() returns false when the page rejects the close event, which is how No shows
        // itself here.
        EXPECT_FALSE(p->close());
        QCoreApplication::processEvents();
        ASSERT_EQ(scripted.boxes.size(), 1u) << boxList();
        EXPECT_EQ(scripted.boxes[0].text, "Do you want to close camrescue?");
        EXPECT_EQ(scripted.boxes[0].title, "Close camrescue");
        EXPECT_TRUE(p->isVisible());
        EXPECT_FALSE(app.ended());
    }
    // Ctrl+Q asks the same; Yes ends the program.
    scripted = {};
    scripted.answers = {Answer::Yes};
    PageWindow* about = app.about();
    about->activateWindow();
    // Sent to the about page rather than the menu, to show that the key works away from the main
    // menu too.
    QTest::keyClick(about, Qt::Key_Q, Qt::ControlModifier);
    QCoreApplication::processEvents();
    ASSERT_EQ(scripted.boxes.size(), 1u) << boxList();
    EXPECT_EQ(scripted.boxes[0].text, "Do you want to close camrescue?");
    EXPECT_TRUE(app.ended());
    EXPECT_EQ(app.exitCode(), 0);
}

// Follows the keys through the options in the order Recover, View, Advanced, Help, Updates. The
// chosen option, not the focus, decides where an arrow leads, as the first Down shows.
TEST_F(MainMenuTest, EscapeGoesBackAndArrowsAndEnterChooseOnTheMainMenu) {
    App& app = App::instance();
    MainMenuPage* m = menu();
    // Down on the first option chooses it; Down again the next; Enter presses Next.
    m->activateWindow();
    // Focus alone chooses nothing, so the first Down settles on Recover itself and only the second
    // moves on to View.
    m->optRecover->setFocus();
    QTest::keyClick(m->optRecover, Qt::Key_Down);
    EXPECT_EQ(m->selectedOption(), MenuOption::Recover);
    QTest::keyClick(m->optRecover, Qt::Key_Down);
    EXPECT_EQ(m->selectedOption(), MenuOption::View);
    QTest::keyClick(m->optView, Qt::Key_Up);
    QTest::keyClick(m->optRecover, Qt::Key_Up);   // wraps round to the last
    EXPECT_EQ(m->selectedOption(), MenuOption::Updates);
    // One step back from the last option, Updates, gives Help, which Enter then opens.
    QTest::keyClick(m->optUpdates, Qt::Key_Up);
    EXPECT_EQ(m->selectedOption(), MenuOption::Help);
    QTest::keyClick(m->optHelp, Qt::Key_Return);
    ASSERT_NE(app.about(), nullptr);
    // No box means that Enter found Help chosen: pressing Next with nothing chosen would have
    // shown the hint.
    EXPECT_TRUE(scripted.boxes.empty()) << boxList();
    // Escape closes the about page: the menu is back.
    QTest::keyClick(app.about(), Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_EQ(app.about(), nullptr);
    EXPECT_TRUE(m->isEnabled());
    // Escape on the recovery page is its Back.
    m->hide();
    // Opening the wizard this way does not hide the menu, so the test has done it beforehand;
    // otherwise the visibility check at the end would prove nothing. The pointer r is dead once
    // Escape has closed the page.
    RecoveryPage* r = app.openRecoveryWizard();
    QTest::keyClick(r, Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_EQ(app.recoveryWizard(), nullptr);
    EXPECT_TRUE(m->isVisible());
}

TEST_F(MainMenuTest, EveryButtonAndOptionHasItsOwnMnemonic) {
    App& app = App::instance();
    for (PageWindow* p : std::vector<PageWindow*>{menu(), app.openRecoveryWizard(), app.openTools(), app.openAbout()}) {
        SCOPED_TRACE(p->objectName().toStdString());
        // A new set for each page, because mnemonics compete only within one window.
        std::set<QChar> letters;
        for (QAbstractButton* b : p->findChildren<QAbstractButton*>()) {
            if (b->text().isEmpty()) continue;
            const int at = static_cast<int>(b->text().indexOf(QLatin1Char('&')));
            // Fatal, since the next line reads the character after the mark and would take the
            // wrong one if there were none. For "&Next" the mark is at 0 and the letter at 1.
            ASSERT_GE(at, 0) << b->text().toStdString();
            // insert reports false for a letter already taken. Lower case makes "&N" and "&n"
            // count as the same key, as they do on the keyboard.
            EXPECT_TRUE(letters.insert(b->text().at(at + 1).toLower()).second) << b->text().toStdString();
        }
    }
}

TEST_F(MainMenuTest, PagesGrowFromTheirDrawnSize) {
    MainMenuPage* m = menu();
    const QSize drawn = m->size();
    // The layout must not demand more width than the drawn size, or the page would open wider than
    // designed.
    EXPECT_LE(m->minimumSizeHint().width(), drawn.width());
    m->resize(1600, 1000);
    // The exact size shows that no maximum holds the page back, and the texts are measured again
    // because the labels have been laid out anew.
    EXPECT_EQ(m->size(), QSize(1600, 1000));
    EXPECT_TRUE(clippedTexts(m).empty()) << ::testing::PrintToString(clippedTexts(m));
}

TEST_F(MainMenuTest, WebLinkOpensTheMakersSite) {
    MainMenuPage* m = menu();
    // Found by its object name, so renaming the label in the page breaks this lookup; the check
    // for null reports that before the pointer is used.
    LinkLabel* link = child<LinkLabel>(m, "Label11");
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->toolTip().toStdString(), "https://camrescue.example.org");
    QTest::mouseClick(link, Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], "https://camrescue.example.org");
}

TEST_F(MainMenuTest, SplashShowsTheVersionAndHandsOverToTheMainMenu) {
    App& app = App::instance();
    app.start();
    SplashPage* s = app.splash();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->lblVersion()->text().toStdString(), "Version " + ProgramVersion());
    // The interval is checked as a number here, while the wait below allows 10000 ms, five times
    // as long, so that a slow machine does not fail the test.
    EXPECT_EQ(s->timer()->interval(), 2000);
    EXPECT_TRUE(s->timer()->isActive());
    EXPECT_EQ(s->layered().flags, kLayeredColorKey);
    EXPECT_TRUE(s->windowFlags() & Qt::FramelessWindowHint);
    // The corners are the key colour, so they are cut out of the window.
    EXPECT_FALSE(s->mask().contains(QPoint(0, 0)));
    // The centre must remain, or a mask that cuts away the whole window would pass the corner
    // check as well.
    EXPECT_TRUE(s->mask().contains(QPoint(s->width() / 2, s->height() / 2)));
    // The timer's tick.
    QTRY_COMPARE_WITH_TIMEOUT(app.splash(), static_cast<SplashPage*>(nullptr), 10000);
    ASSERT_NE(app.mainMenu(), nullptr);
    EXPECT_TRUE(app.mainMenu()->isVisible());
}

// ---------------------------------------------------------------------------

class AboutTest : public GuiTest {};

TEST_F(AboutTest, OtherSystemsShowLine8AndTheMakersAddresses) {
    AboutPage* a = App::instance().openAbout();
    EXPECT_EQ(a->windowTitle().toStdString(), "camrescue - About");
    EXPECT_TRUE(a->Label5->isVisibleTo(a));
    EXPECT_EQ(a->Label5->text().toStdString(), "We usually reply within two working days.");
    EXPECT_EQ(a->Label7->text().toStdString(), "support@camrescue.example.org");
    EXPECT_EQ(a->Label11->text().toStdString(), "camrescue.example.org/support");
    EXPECT_EQ(a->lblVersion->text().toStdString(), "Version " + ProgramVersion());
    EXPECT_EQ(a->lblLangVer->text().toStdString(), "English language file, version 4.0");
    EXPECT_EQ(a->Label3->text().toStdString(), "Language file:");
    EXPECT_TRUE(clippedTexts(a).empty()) << ::testing::PrintToString(clippedTexts(a));

    QTest::mouseClick(a->Label7, Qt::LeftButton);
    QTest::mouseClick(a->Label11, Qt::LeftButton);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], "mailto:support@camrescue.example.org");
    EXPECT_EQ(opened[1], "http://camrescue.example.org/support");
}

TEST_F(AboutTest, UsEnglishHidesLine8AndShowsTheUnitedStatesAddresses) {
    // Set before the page opens, since the language decides both the addresses and whether Label5
    // is shown.
    ScopedEnv lang("LANG", "en_US.UTF-8");
    AboutPage* a = App::instance().openAbout();
    EXPECT_EQ(a->language(), "English - US");
    EXPECT_FALSE(a->Label5->isVisibleTo(a));
    EXPECT_EQ(a->Label7->text().toStdString(), "us-support@camrescue.example.org");
    EXPECT_EQ(a->Label11->text().toStdString(), "camrescue.example.org/us/support");
}

TEST_F(AboutTest, AddressesAreSettingsOfTheSettingsKey) {
    // Written before the page is opened, so that it loads with them. They go into this test's own
    // copy of the store and do not reach other tests.
    WriteRegistryString(kSettingsKey, "SupportEmail", "help@photos.example");
    WriteRegistryString(kSettingsKey, "WebSite", "photos.example");
    AboutPage* a = App::instance().openAbout();
    EXPECT_EQ(a->Label7->text().toStdString(), "help@photos.example");
    EXPECT_EQ(DownloadPage(), "photos.example/download/default.asp");
    EXPECT_TRUE(OpenBrowser(DownloadPage()));
    EXPECT_EQ(opened.back(), "http://photos.example/download/default.asp");
}

TEST_F(AboutTest, AFailingMailProgramShowsNothing) {
    openSucceeds = false;
    AboutPage* a = App::instance().openAbout();
    QTest::mouseClick(a->Label7, Qt::LeftButton);
    // The recorder notes the address before it reports failure, so a count of one proves that the
    // click did reach the system and that the missing box is not due to a dead link.
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_TRUE(scripted.boxes.empty());
}
