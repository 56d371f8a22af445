// A whole recovery from the recovery page on the drives and settings store of
// the environment, as a user sets them up:
//
//   bash scripts/make-demo-card.sh /tmp/card.img
//   CAMRESCUE_REGISTRY=/tmp/gui-registry build/bin/camrescue-cli install
//   CAMRESCUE_GUI_DEMO=1 CAMRESCUE_DRIVES="E=/tmp/card.img,removable" CAMRESCUE_REGISTRY=/tmp/gui-registry
//     build/bin/camrescue_gui_tests --gtest_filter=DemoRun.*
//
// Skipped unless CAMRESCUE_GUI_DEMO is set. The results go below the DestDir
// of that store (the documents folder when it has none).

#include "GuiTestSupport.h"

#include "camrescue/shell/Settings.h"
#include "camrescue/shell/TextStore.h"
#include "camrescue/shell/qt/App.h"
#include "camrescue/shell/qt/MainMenuPage.h"
#include "camrescue/viewer/qt/ViewerPage.h"
#include "camrescue/wizard/qt/RecoveryPage.h"

#include <iostream>

using namespace camrescue;
using namespace camrescue::test;

TEST(DemoRun, StartOnTheFirstListedDrive) {
    if (!std::getenv("CAMRESCUE_GUI_DEMO")) GTEST_SKIP() << "set CAMRESCUE_GUI_DEMO=1 with CAMRESCUE_DRIVES and CAMRESCUE_REGISTRY";
    ScriptedUserInterface scripted;
    setUi(&scripted);
    App& app = App::instance();
    app.reset();
    app.programFolder = binDir().string();
    app.anotherInstance = [] { return false; };
    ASSERT_TRUE(app.showMainMenu());
    MainMenuPage* menu = app.mainMenu();
    menu->optRecover->click();
    menu->butNext->click();
    RecoveryPage* page = app.recoveryWizard();
    ASSERT_NE(page, nullptr);
    ASSERT_GT(page->DriveBox->count(), 0) << "no drive listed";
    std::cout << "drive: " << page->DriveBox->currentText().toStdString() << "\n";
    RecoveryOutcome outcome;
    page->onRunFinished = [&](const RecoveryOutcome& o) { outcome = o; };
    // Delete earlier results when asked; the Deep Scan follows; then View.
    scripted.onPump = [&](int) {};
    scripted.answers = {};
    const std::string turboFolder = DestinationBaseFolder(false) + "My Recovered Device/Vudev Azoz";
    if (std::filesystem::exists(turboFolder)) scripted.answers.push_back(Answer::Yes);
    page->xpbutStart->click();
    ASSERT_TRUE(page->resultShown());
    page->resultPanel->viewFiles->click();
    for (const auto& b : scripted.boxes) std::cout << "[" << b.title << "] " << b.text << "\n";
    std::cout << "Vudev Azoz " << outcome.turboCount << ", Deep Scan " << outcome.deepCount << ", total "
              << outcome.total << " in " << outcome.baseFolder << "\n";
    EXPECT_GT(outcome.total, 0);
    QCoreApplication::processEvents();
    ASSERT_NE(app.viewer(), nullptr);
    EXPECT_EQ(app.viewer()->model()->rowCount(), outcome.turboCount);
    saveScreenshot(app.viewer(), "demo-viewer");
    app.reset();
    setUi(nullptr);
}
