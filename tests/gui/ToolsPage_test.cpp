// The tools page: the option flow, its drive list, the destination folder
// chooser storing DestDir, the CD/DVD option, and a backup and an erase run
// from Start with the page locked while they run.

#include "GuiTestSupport.h"

#include <QTest>

#include "support/FatTestSupport.h"

#include "camrescue/shell/Settings.h"
#include "camrescue/shell/qt/App.h"
#include "camrescue/shell/qt/MainMenuPage.h"
#include "camrescue/tools/qt/ToolsPage.h"

#include <fstream>

using namespace camrescue;
using namespace camrescue::test;
namespace fs = std::filesystem;

// The second argument is the decimal separator, and sizes use binary units. The unit changes
// exactly at 1073741824 bytes (1024 x 1024 x 1024), so half of that still reads 512.00 MB. Below
// one megabyte there is no leading zero: 524288 / 1048576 = 0.5 gives ".50 MB". 1.875 GB rounds up
// to 1.88.
TEST(ToolsSizes, SizeTextOfTheDriveList) {
    EXPECT_EQ(ToolsSizeText(536870912.0, "."), "512.00 MB");
    EXPECT_EQ(ToolsSizeText(1073741824.0, "."), "1.00 GB");
    EXPECT_EQ(ToolsSizeText(524288.0, "."), ".50 MB");
    EXPECT_EQ(ToolsSizeText(1.875 * 1073741824.0, "."), "1.88 GB");
    EXPECT_EQ(ToolsSizeText(16777216.0, ","), "16,00 MB");
}

// Each test opens the real page through App, clicks its widgets and reads back what was shown,
// stored or handed to the system. Message boxes and file choosers are answered from `scripted`, so
// a click returns without anyone at the screen.
class ToolsPageTest : public GuiTest {
protected:
    // The file must exist before it can be resized, so an empty one is created and closed first.
    // Growing it writes no data, which keeps even a 1 GB card cheap on file systems that store
    // holes.
    fs::path sparse(const std::string& name, std::uintmax_t size) {
        const fs::path p = tmp / name;
        std::ofstream(p).close();
        fs::resize_file(p, size);
        return p;
    }
    // The menu is shown and then hidden, so a test that later finds it visible knows that the page
    // brought it back. EXPECT is used because ASSERT cannot stand in a function that returns a
    // value.
    ToolsPage* openPage() {
        App& app = App::instance();
        EXPECT_TRUE(app.showMainMenu());
        app.mainMenu()->hide();
        return app.openTools();
    }
    std::vector<std::string> entries(ToolsPage* p) {
        std::vector<std::string> e;
        for (int i = 0; i < p->DriveBox->count(); ++i) e.push_back(p->DriveBox->itemText(i).toStdString());
        return e;
    }
};

TEST_F(ToolsPageTest, LoadShowsTheOptionsWithNothingChosen) {
    ToolsPage* p = openPage();
    EXPECT_EQ(p->windowTitle().toStdString(), "camrescue - Device Tools");
    EXPECT_EQ(plainText(p->optBackup), "Back up a card to an image file");
    EXPECT_EQ(plainText(p->optChangeDir), "Change the folder for recovered files");
    // No radio button may start out checked: the Start click below has to find nothing chosen, or
    // it would begin a tool instead of giving the hint.
    for (QRadioButton* o : {p->optBackup, p->optRestore, p->optSecureErase, p->optChangeDir, p->optCDDVD}) {
        EXPECT_TRUE(o->isVisible());
        EXPECT_FALSE(o->isChecked());
    }
    EXPECT_FALSE(p->DriveBox->isVisible());
    EXPECT_FALSE(p->lstDir->isVisible());
    EXPECT_FALSE(p->cdDvdFlag());
    EXPECT_TRUE(clippedTexts(p).empty()) << ::testing::PrintToString(clippedTexts(p));
    // The click handles the whole request before it returns, so the recorded box can be checked on
    // the next line without waiting.
    p->cmdGo->click();
    ASSERT_EQ(scripted.boxes.size(), 1u);
    EXPECT_EQ(scripted.boxes[0].text, "Please choose one of the options first.");
    EXPECT_EQ(scripted.boxes[0].title, "Device Tools");
    EXPECT_EQ(scripted.boxes[0].icon, Icon::Information);  // a hint, not an error
}

TEST_F(ToolsPageTest, TheDriveListOffersRemovableDrivesWithACardButNeverA) {
    const fs::path half = sparse("half.img", 536870912);
    const fs::path gib = sparse("gib.img", 1073741824);
    // Each entry is a letter, an image path and a kind. A and B share one image, so the letter
    // alone decides between them. C drops out as a fixed drive and E for having no card, which
    // leaves B and F.
    useDrives("A=" + half.string() + ",removable;B=" + half.string() + ",removable;C=" + gib.string() +
              ",fixed;E=,removable;F=" + gib.string() + ",removable");
    ToolsPage* p = openPage();
    p->optBackup->click();
    // Named as the recovery page names them: the size, then the image (or device, label, file system, reader).
    EXPECT_EQ(entries(p), (std::vector<std::string>{"B: (512.00 MB) \u2014 half.img", "F: (1.00 GB) \u2014 gib.img"}));
    EXPECT_EQ(p->DriveBox->currentIndex(), 0);
    EXPECT_TRUE(p->DriveBox->isVisible());
    EXPECT_TRUE(p->Label2->isVisible());
    EXPECT_EQ(p->Label2->text().toStdString(), "Card to back up:");
    EXPECT_TRUE(p->cmdGo->isEnabled());
    // The three card tools share one drive list and differ in its label. Two drives must still be
    // counted after the switches: filling the list again may not add the same drives a second
    // time.
    p->optRestore->click();
    EXPECT_EQ(p->Label2->text().toStdString(), "Card to restore:");
    p->optSecureErase->click();
    EXPECT_EQ(p->Label2->text().toStdString(), "Card to erase:");
    EXPECT_EQ(p->driveCount(), 2);
    EXPECT_TRUE(clippedTexts(p).empty()) << ::testing::PrintToString(clippedTexts(p));
}

TEST_F(ToolsPageTest, NoCardDisablesStartUntilAnotherOptionIsChosen) {
    // Both drives are removable but have no image behind them, which is how a reader without a
    // card looks to the page.
    useDrives("A=,removable;E=,removable");
    ToolsPage* p = openPage();
    p->optRestore->click();
    EXPECT_FALSE(p->DriveBox->isVisible());
    EXPECT_FALSE(p->cmdGo->isEnabled());
    EXPECT_TRUE(p->lblNoDevice->isVisible());
    EXPECT_EQ(p->lblNoDevice->text().toStdString(), "No memory card was found. Insert a card and choose the option again.");
    // Changing the folder needs no card, so this choice has to lift the block that the empty drive
    // list put on Start.
    p->optChangeDir->click();
    EXPECT_TRUE(p->cmdGo->isEnabled());
    EXPECT_FALSE(p->lblNoDevice->isVisible());
}

TEST_F(ToolsPageTest, EscapeInTheFolderChooserLeavesTheChooserNotThePage) {
    ToolsPage* p = openPage();
    p->optChangeDir->click();
    p->cmdGo->click();
    ASSERT_TRUE(p->lstDir->isVisible());
    // The key goes to the page itself, not to the folder list, so the page has to decide from its
    // own state what Escape leaves: the chooser first, and the page on the next press.
    QTest::keyClick(p, Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_TRUE(p->isVisible());
    EXPECT_FALSE(p->lstDir->isVisible());
    EXPECT_TRUE(p->optBackup->isVisible());
    // Escape on the options is the page's way back again.
    QTest::keyClick(p, Qt::Key_Escape);
    // Closing is finished by the event loop. The check then asks App for the page instead of using
    // `p`, which may no longer point to a live object.
    QCoreApplication::processEvents();
    EXPECT_EQ(App::instance().tools(), nullptr);
}

TEST_F(ToolsPageTest, TheChooserStoresDestDirWithItsTrailingSeparator) {
    const fs::path photos = tmp / "home/Photos";
    fs::create_directories(photos);
    fs::create_directories(tmp / "home/Documents/Old");
    // A folder two levels below home lets the test tell the selected folder from the entry in the
    // drive selector: the selector must name home, the root above it, and not the folder itself.
    setDestDir(tmp / "home/Documents/Old");
    ToolsPage* p = openPage();
    p->optChangeDir->click();
    // Choosing the option alone does not open the chooser. Start does, and it swaps the option
    // buttons for the folder list on the same page.
    p->cmdGo->click();
    EXPECT_FALSE(p->optBackup->isVisible());
    EXPECT_FALSE(p->Label6->isVisible());
    EXPECT_TRUE(p->Label3->isVisible());
    EXPECT_TRUE(p->lstDir->isVisible());
    EXPECT_TRUE(p->DriveSelector->isVisible());
    // It starts at the folder of the setting, on the "drive" that holds it.
    EXPECT_EQ(p->selectedFolder().toStdString(), (tmp / "home/Documents/Old").string());
    EXPECT_EQ(p->DriveSelector->currentData().toString().toStdString(), (tmp / "home").string());
    EXPECT_TRUE(clippedTexts(p).empty()) << ::testing::PrintToString(clippedTexts(p));

    p->selectFolder(QString::fromStdString(photos.string()));
    p->butDestOK->click();
    const std::string stored = photos.string() + "/";
    // The value is read back from the settings store, not from the page. The chooser works with
    // paths without a final slash, while the stored value carries one, so that a folder name can
    // be appended to it directly.
    EXPECT_EQ(ReadRegistryString(kSettingsKey, kDestDirValue), stored);
    ASSERT_EQ(scripted.boxes.size(), 1u);
    EXPECT_EQ(scripted.boxes[0].text, "Recovered files will now be saved in " + stored);
    EXPECT_EQ(scripted.boxes[0].title, "Folder Saved");
    EXPECT_EQ(scripted.boxes[0].icon, Icon::Information);
    // Back to the options, none chosen.
    EXPECT_TRUE(p->optBackup->isVisible());
    EXPECT_FALSE(p->lstDir->isVisible());
    EXPECT_FALSE(p->optChangeDir->isChecked());
    // An unchecked button could still hide a remembered choice. A second Start must give the hint
    // again, which shows that nothing is left over from the last run.
    p->cmdGo->click();
    EXPECT_EQ(scripted.boxes.back().text, "Please choose one of the options first.");
}

TEST_F(ToolsPageTest, WithoutTheSettingTheChooserStartsInTheDocumentsFolder) {
    ToolsPage* p = openPage();
    p->optChangeDir->click();
    p->cmdGo->click();
    EXPECT_EQ(p->selectedFolder().toStdString(), (tmp / "home/Documents").string());
    // The same default in its two forms: the chooser's selection has no final slash, the
    // destination used for building paths has one.
    EXPECT_EQ(p->destinationFolder(), (tmp / "home/Documents").string() + "/");
    // Cancel leaves the setting alone.
    p->butDestCancel->click();
    // Reading must still fail after Cancel. Showing the documents folder as the default may not
    // write it into the settings either.
    EXPECT_EQ(ReadRegistryString(kSettingsKey, kDestDirValue), kRegistryError);
    EXPECT_TRUE(scripted.boxes.empty()) << boxList();
}

TEST_F(ToolsPageTest, ASettingThatCannotBeWrittenIsNotReportedAsSaved) {
    fs::remove(tmp / "registry");  // no settings key: the program was never installed
    ToolsPage* p = openPage();
    p->optChangeDir->click();
    p->cmdGo->click();
    p->butDestOK->click();
    ASSERT_EQ(scripted.boxes.size(), 1u) << boxList();
    EXPECT_EQ(scripted.boxes[0].icon, Icon::Critical);
    // A search from the end that is limited to position 0 works as a "starts with" check: it gives
    // 0 when the text begins with the prefix and npos otherwise. What follows "Error " is left
    // open.
    EXPECT_EQ(scripted.boxes[0].text.rfind("Error ", 0), 0u) << scripted.boxes[0].text;
    EXPECT_TRUE(p->lstDir->isVisible());  // still choosing
}

TEST_F(ToolsPageTest, CloseShowsTheMainMenuButTheCdDvdOptionDoesNot) {
    ToolsPage* p = openPage();
    p->cmdCancel->click();
    EXPECT_TRUE(App::instance().mainMenu()->isVisible());

    // The menu is hidden again so that the check after the CD/DVD option does not see the one
    // Close has just shown.
    App::instance().mainMenu()->hide();
    p = App::instance().openTools();
    p->optCDDVD->click();
    p->cmdGo->click();
    EXPECT_TRUE(p->cdDvdFlag());
    EXPECT_FALSE(p->isVisible());
    EXPECT_FALSE(App::instance().mainMenu()->isVisible());
    // `opened` records the path that would go to the file manager, so no window of another program
    // appears. The path is the recovery folder below the destination, not the destination itself.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], (tmp / "home/Documents").string() + "/My Recovered Device");
}

TEST_F(ToolsPageTest, TheCdDvdOptionWithoutAFileManagerStaysAndSaysWhereTheFilesAre) {
    // Makes every attempt to open a folder fail. The flag must then stay off and the page stay
    // open, since the user has no other window to go on with.
    openSucceeds = false;
    ToolsPage* p = openPage();
    p->optCDDVD->click();
    p->cmdGo->click();
    // Runs whatever the click may have queued, so that a delayed close or program end would show
    // up in the checks below.
    QCoreApplication::processEvents();
    EXPECT_FALSE(App::instance().ended());
    EXPECT_FALSE(p->cdDvdFlag());
    EXPECT_TRUE(p->isVisible());
    ASSERT_EQ(scripted.boxes.size(), 1u) << boxList();
    EXPECT_EQ(scripted.boxes[0].text, "No file manager could be started. The recovered files are in this folder:\r\n\r\n" +
                                          (tmp / "home/Documents").string() + "/My Recovered Device");
    EXPECT_EQ(scripted.boxes[0].icon, Icon::Exclamation);
}

TEST_F(ToolsPageTest, CancelStopsARunningBackupAndKeepsWhatItCopied) {
    if (!haveTool("mkfs.fat")) GTEST_SKIP() << "mkfs.fat is needed";
    const fs::path card = tmp / "card.img";
    // The size is in KB: 64 MB, sixteen times the card of the next test, so that there is still
    // something to copy when Cancel is pressed.
    makeFatImage(card, 65536, 16);
    useDrives("E=" + card.string() + ",removable");
    ToolsPage* p = openPage();
    EXPECT_EQ(p->lblDest->text().toStdString(),
              "Recovered files are saved in: " + (tmp / "home/Documents").string() + "/My Recovered Device");
    p->optBackup->click();
    const fs::path backup = tmp / "backup.img";
    // The answer to the "save as" chooser has to be in place before Start, because the chooser is
    // asked for inside the click.
    scripted.files = {backup.string()};
    bool pressed = false;
    std::string buttonWhileRunning;
    // Start does not return until the tool has ended, so this hook, called while the tool runs, is
    // the test's one chance to act. It waits for the progress bar, because before that the same
    // button means Close, and `pressed` keeps it to a single press.
    scripted.onPump = [&](int) {
        if (!pressed && p->progress->isVisible()) {
            pressed = true;
            buttonWhileRunning = p->cmdCancel->text().remove(QLatin1Char('&')).toStdString();
            p->cmdCancel->click();
        }
    };
    p->cmdGo->click();
    EXPECT_TRUE(pressed);
    EXPECT_EQ(buttonWhileRunning, "Cancel");
    EXPECT_EQ(p->cmdCancel->text().remove(QLatin1Char('&')).toStdString(), "Close");
    EXPECT_EQ(p->lastOutcome().result, DeviceToolResult::Stopped) << boxList();
    EXPECT_TRUE(p->isVisible());   // Cancel stopped the run; it did not close the page
    // Named as partial until a backup completes it.
    EXPECT_FALSE(fs::exists(backup));
    // The marker goes before the extension, so backup.img becomes backup.partial.img and is still
    // recognised as an image.
    EXPECT_TRUE(fs::exists(tmp / "backup.partial.img"));
    EXPECT_EQ(p->lastOutcome().imagePath, (tmp / "backup.partial.img").string());
    // Fewer bytes than the total prove that the run was cut short and did not simply finish before
    // the press.
    EXPECT_LT(p->lastOutcome().bytesDone, p->lastOutcome().bytesTotal);
    EXPECT_TRUE(p->frame()->isEnabled());
    EXPECT_TRUE(p->cmdGo->isEnabled());
}

TEST_F(ToolsPageTest, BackupAndEraseRunLockedAndLeaveThePageEnabled) {
    if (!haveTool("mkfs.fat")) GTEST_SKIP() << "mkfs.fat is needed";
    const fs::path card = tmp / "card.img";
    makeFatImage(card, 4096, 12);
    useDrives("E=" + card.string() + ",removable");
    ToolsPage* p = openPage();
    bool lockedWhileRunning = false;
    std::string transfer, backupLine;
    bool twoLines = false;
    // The hook samples the page during both runs. The two texts keep the last line seen while its
    // label was visible, and `twoLines` stays set once both labels have shown together, even for a
    // single call.
    scripted.onPump = [&](int) {
        // Locked but for Cancel, which stops the tool.
        if (!p->frame()->isEnabled() && !p->cmdGo->isEnabled() && p->cmdCancel->isEnabled() && p->progress->isVisible())
            lockedWhileRunning = true;
        if (p->lblTransfer->isVisible()) transfer = p->lblTransfer->text().toStdString();
        if (p->lblRescue->isVisible()) backupLine = p->lblRescue->text().toStdString();
        twoLines = twoLines || (p->lblTransfer->isVisible() && p->lblRescue->isVisible());
    };

    // Backup into a new image file.
    p->optBackup->click();
    const fs::path backup = tmp / "backup.img";
    scripted.files = {backup.string()};
    p->cmdGo->click();
    EXPECT_TRUE(p->lastOutcome().completed()) << boxList();
    EXPECT_TRUE(lockedWhileRunning);
    EXPECT_TRUE(p->isEnabled());
    EXPECT_FALSE(p->progress->isVisible());
    // This comparison must come before the erase, as the backup later serves as the record of what
    // the card held.
    EXPECT_EQ(sha256File(backup), sha256File(card));
    // One progress line: the phase, the bytes done of the total (with the
    // speed and the time left once they are measured) and what is unreadable.
    EXPECT_FALSE(twoLines);
    EXPECT_EQ(backupLine.rfind("Copying: ", 0), 0u) << backupLine;
    EXPECT_NE(backupLine.find(" of 4.0 MB"), std::string::npos) << backupLine;
    EXPECT_NE(backupLine.find("; unreadable so far: 0 KB"), std::string::npos) << backupLine;
    EXPECT_EQ(backupLine.find('?'), std::string::npos) << backupLine;

    // Secure erase, confirmed.
    lockedWhileRunning = false;
    p->optSecureErase->click();
    // Erasing asks for confirmation first, and the answer must be queued before the click that
    // asks.
    scripted.answers = {Answer::Yes};
    p->cmdGo->click();
    EXPECT_TRUE(p->lastOutcome().completed()) << boxList();
    EXPECT_TRUE(lockedWhileRunning);
    EXPECT_TRUE(p->isEnabled());
    EXPECT_NE(sha256File(backup), sha256File(card));
    // The transfer line: the bytes done of the total.
    EXPECT_NE(transfer.find(" of "), std::string::npos) << transfer;
}
