// The recovery page lists its drives again by itself when the drive watcher
// tells it a card came or went.

#include "GuiTestSupport.h"

#include "support/FatTestSupport.h"

#include "camrescue/shell/qt/App.h"
#include "camrescue/shell/qt/MainMenuPage.h"
#include "camrescue/wizard/qt/RecoveryPage.h"

#include <QTest>

using namespace camrescue;
using namespace camrescue::test;
namespace fs = std::filesystem;

class DriveWatchPageTest : public GuiTest {};

TEST_F(DriveWatchPageTest, ACardThatComesOrGoesIsListedWithoutRescan) {
    if (!haveTool("mkfs.fat")) GTEST_SKIP() << "mkfs.fat is needed";
    const fs::path card = tmp / "card.img";
    makeFatImage(card, 16384, 16, "-s 4");
    useDrives("E=" + card.string() + ",removable;F=,removable");
    App& app = App::instance();
    ASSERT_TRUE(app.showMainMenu());
    app.mainMenu()->hide();
    RecoveryPage* page = app.openRecoveryWizard();
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->DriveBox->count(), 1);

    // A card put into reader F:, then taken out of E:.
    const struct {
        const char* what;
        std::string drives;
        int listed;
    } steps[] = {
        {"a card comes", "E=" + card.string() + ",removable;F=" + card.string() + ",removable", 2},
        {"a card goes", "E=,removable;F=" + card.string() + ",removable", 1},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        useDrives(s.drives);
        page->drivesChanged();   // as the watcher's news arrives
        EXPECT_TRUE(QTest::qWaitFor([&] { return page->DriveBox->count() == s.listed; }, 5000));
    }
    EXPECT_EQ(page->DriveBox->itemText(0).toStdString().substr(0, 8), "Drive F:");
}
