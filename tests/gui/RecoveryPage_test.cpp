// The recovery page: its drive list, a whole run driven from Start with
// the result page, Stop, "Open disk image..." and the
// result folder link.

#include "GuiTestSupport.h"

#include "camrescue/device/RescueMap.h"

#include "support/FatTestSupport.h"

#include "camrescue/device/DriveDescription.h"
#include "camrescue/device/DriveMap.h"
#include "camrescue/shell/LanguageStrings.h"
#include "camrescue/shell/qt/App.h"
#include "camrescue/shell/qt/MainMenuPage.h"
#include "camrescue/viewer/qt/ViewerPage.h"
#include "camrescue/wizard/filedet.h"
#include "camrescue/wizard/qt/RecoveryPage.h"

#include <QMenu>
#include <QMimeData>
#include <QTest>

#include <deque>
#include <algorithm>
#include <fstream>

#include <unistd.h>

using namespace camrescue;
using namespace camrescue::test;
namespace fs = std::filesystem;

namespace {

// The files a run saved into a result folder (its check index is not one of them).
std::size_t filesIn(const fs::path& folder) {
    // directory_iterator throws on a missing folder, and a run that saved nothing may not have
    // made one.
    if (!fs::is_directory(folder)) return 0;
    // Counts the direct entries of the folder and does not look into subfolders.
    return static_cast<std::size_t>(std::count_if(fs::directory_iterator(folder), fs::directory_iterator(),
                                                  [](const fs::directory_entry& e) {
                                                      return e.path().filename() != ".camrescue-check.json";
                                                  }));
}

}  // namespace

// Fixture for runs against real FAT images. A test makes a card, names the drives with
// useDrives(), opens the page and queues its answers; the click on Start then returns when the
// whole run is over.
class RecoveryPageTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        // A skip in SetUp also skips the test body, so no test runs without the tools that build
        // its card.
        if (!haveTool("mkfs.fat") || !haveTool("mcopy")) GTEST_SKIP() << "mkfs.fat and mtools are needed";
        base = setDestDir(tmp / "Pictures");
        fs::create_directories(tmp / "Pictures");
    }

    // A 16 MiB FAT16 card: 3 photos in DCIM/100CANON, 2 more in free space
    // that no folder lists any more.
    fs::path makeCard(const std::string& name = "card.img") {
        // The name is a parameter so that a test can keep this image beside another one, as the
        // partition test does with "part.img".
        const fs::path image = tmp / name;
        // 16384 KiB are 32768 sectors of 512 bytes. "-s 4" makes a cluster 4 sectors long, and the
        // test for unreadable sectors relies on that when it works out where the first photo lies.
        makeFatImage(image, 16384, 16, "-s 4");
        mtools(image, "mmd", "::DCIM ::DCIM/100CANON");
        // The last argument of writeJpeg differs for each photo: 1 to 3 here, 10 and 11 for the
        // lost ones.
        for (int i = 1; i <= 3; ++i) {
            const fs::path src = tmp / ("IMG_000" + std::to_string(i) + ".JPG");
            writeJpeg(src, 640, 480, i);
            mtools(image, "mcopy", "'" + src.string() + "' ::DCIM/100CANON/");
        }
        // Opened for reading and writing, because opening for writing alone would cut the image to
        // nothing.
        std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
        for (int i = 0; i < 2; ++i) {
            const fs::path lost = tmp / ("lost" + std::to_string(i) + ".jpg");
            writeJpeg(lost, 320, 240, 10 + i);
            const auto bytes = readFileBytes(lost);
            // Writes at sectors 30000 and 30200, behind the file system's back, so no folder or
            // FAT entry points there. Both lie inside the 32768 sectors of the card, and each
            // photo must stay below 200 sectors (102,400 bytes) or the second would overwrite the
            // end of the first.
            f.seekp(static_cast<std::streamoff>(30000 + 200 * i) * 512);
            f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
        return image;
    }

    // Opens the page the way the program does, through the main menu. Call useDrives() first,
    // since the tests expect the drive list to be filled when the page comes up. The page belongs
    // to the App: after it closes and the events are processed, the pointer must not be used.
    RecoveryPage* openPage() {
        App& app = App::instance();
        EXPECT_TRUE(app.showMainMenu());
        app.mainMenu()->hide();  // as Next leaves it
        return app.openRecoveryWizard();
    }

    // The destination folder as setDestDir() returned it. It ends in a separator, so the tests
    // append "My Recovered Device" directly.
    std::string base;
};

TEST_F(RecoveryPageTest, OnlyRemovableDrivesWithACardAreListedAndTheFirstIsReady) {
    const fs::path card = makeCard();
    // Each entry is a letter, an image path and flags. Only E passes: C is fixed, D is a CD-ROM
    // drive, F has no card, and A is left out although it is removable and has one.
    useDrives("A=" + card.string() + ",removable;C=" + card.string() + ",fixed;D=,cdrom;E=" + card.string() +
              ",removable;F=,removable");
    RecoveryPage* page = openPage();
    EXPECT_EQ(page->windowTitle().toStdString(), "camrescue - Recover Files");
    EXPECT_EQ(plainText(page->xpbutStart), "Start");
    ASSERT_EQ(page->DriveBox->count(), 1);
    // The letter and size, then the image, label and file system as the system names them.
    EXPECT_EQ(page->DriveBox->itemText(0).toStdString(), "Drive E: (16.00 MB) \u2014 " + DescribeDrive('E').details(false));
    // rfind(text, 0) looks at position 0 only, so a result of 0 means "starts with".
    EXPECT_EQ(DescribeDrive('E').details(false).rfind("card.img, ", 0), 0u) << DescribeDrive('E').details(false);
    EXPECT_NE(DescribeDrive('E').details(false).find("FAT16"), std::string::npos);
    EXPECT_EQ(page->lblSearchStatus->text().toStdString(),
              "Found 1 drive(s) with a memory card.\n\nSelect the drive that holds your pictures.\n\nThen press Start "
              "to begin the recovery.");
    EXPECT_EQ(page->LabelInfoStatusLabel->text().toStdString(), "Ready.");
    EXPECT_TRUE(page->xpbutStart->isEnabled());
    EXPECT_FALSE(page->xpbutStop->isEnabled());
    EXPECT_TRUE(page->startCommandEnabled());
    const SelectedDrive d = page->selectedDrive();
    EXPECT_EQ(d.letter, 'E');
    EXPECT_EQ(d.mediaType, "Removable");
    EXPECT_EQ(d.geometry.BytesPerSector, 512);
    EXPECT_EQ(d.sectorsAtOnce, 327);  // 32768 sectors / 100
    EXPECT_FALSE(page->lblStatistics->isVisible());
    EXPECT_TRUE(clippedTexts(page).empty()) << ::testing::PrintToString(clippedTexts(page));

    // Show all drives: the reader without a card too.
    page->butGetAll->click();
    // Only F joins the list; A, C and D stay out of it even now.
    ASSERT_EQ(page->DriveBox->count(), 2);
    EXPECT_EQ(page->DriveBox->itemText(1).toStdString(), "Drive F: (0MB)");
}

// The page's default button has the first letter of its word as its
// mnemonic (Alt+S for Start), whatever button comes before it.
TEST_F(RecoveryPageTest, StartTakesItsOwnFirstLetterAsItsMnemonic) {
    const fs::path card = makeCard();
    useDrives("E=" + card.string() + ",removable");
    RecoveryPage* page = openPage();
    EXPECT_EQ(page->xpbutStart->text().toStdString().rfind("&S", 0), 0u) << page->xpbutStart->text().toStdString();
}

TEST_F(RecoveryPageTest, NoCardMeansNoDriveBoxAndNoStart) {
    useDrives("A=,removable;F=,removable");
    RecoveryPage* page = openPage();
    EXPECT_EQ(page->DriveBox->count(), 0);
    EXPECT_FALSE(page->DriveBox->isVisible());
    EXPECT_FALSE(page->xpbutStart->isEnabled());
    EXPECT_TRUE(page->xpbutRescan->isEnabled());
    EXPECT_EQ(page->lblSearchStatus->text().toStdString(),
              "No memory card was found.\n\nInsert a card into the reader and press Rescan, or press Show all drives.");
    // click() on a disabled QPushButton does nothing, so no run starts and no box appears.
    page->xpbutStart->click();  // nothing happens
    EXPECT_TRUE(scripted.boxes.empty()) << boxList();
}

// A whole run asks nothing between Start and its end: the tick box chose the
// Deep Scan before, and the result page tells what the boxes told.
TEST_F(RecoveryPageTest, AWholeRunEndsOnTheResultPageWithNoBoxInBetween) {
    const fs::path card = makeCard();
    useDrives("E=" + card.string() + ",removable");
    RecoveryPage* page = openPage();
    EXPECT_TRUE(page->chkDeepScan->isVisible());
    EXPECT_TRUE(page->chkDeepScan->isChecked());
    std::vector<std::string> statuses, currents;
    bool statsSeen = false;
    scripted.onPump = [&](int) {
        statuses.push_back(page->LabelInfoStatusLabel->text().toStdString());
        if (currents.empty() || currents.back() != page->lblCurrent) currents.push_back(page->lblCurrent);
        if (page->lblStatistics->isVisible() && !page->DriveBox->isVisible() && !page->xpbutStart->isEnabled() &&
            !page->xpbutBack->isEnabled())
            statsSeen = true;
    };
    RecoveryOutcome outcome;
    page->onRunFinished = [&](const RecoveryOutcome& o) {
        outcome = o;
        EXPECT_EQ(page->lblFileFoundLabel->text().toStdString(), "5");
        EXPECT_FALSE(page->lblCur->isVisible());
        EXPECT_TRUE(page->xpbutBack->isEnabled());
    };
    page->xpbutStart->click();

    EXPECT_TRUE(scripted.boxes.empty()) << boxList();
    EXPECT_TRUE(statsSeen);
    // From the start the page names what it does: the folders it reads,
    // then each file it saves and how far the saving is.
    const auto seen = [&](const std::string& text) { return std::find(currents.begin(), currents.end(), text) != currents.end(); };
    EXPECT_TRUE(seen("DCIM/100CANON")) << ::testing::PrintToString(currents);
    EXPECT_TRUE(seen("IMG_0001.JPG (1 of 3)")) << ::testing::PrintToString(currents);
    EXPECT_TRUE(seen("IMG_0003.JPG (3 of 3)")) << ::testing::PrintToString(currents);
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Scanning the drive..."), statuses.end());
    EXPECT_EQ(outcome.turboCount, 3);
    // The Deep Scan passes over the three photos the file system pass saved
    // under their names and saves the two that no folder lists any more.
    EXPECT_EQ(outcome.deepCount, 2);
    EXPECT_EQ(filesIn(base + "My Recovered Device/Vudev Azoz"), 3u);
    EXPECT_EQ(filesIn(base + "My Recovered Device/Deep Scan"), 2u);

    ASSERT_TRUE(page->resultShown());
    ResultPanel* r = page->resultPanel;
    std::vector<std::pair<std::string, std::string>> figures;
    for (const auto& [label, value] : r->figures)
        figures.emplace_back(label->text().toStdString(), value->text().remove(QChar(0x200b)).toStdString());
    const std::vector<std::pair<std::string, std::string>> want = {
        {"Files saved by the Vudev Azoz:", "3"},
        {"Files saved by the Deep Scan:", "2"},
        {"Checked:", "5 whole, 0 damaged, 0 unchecked"},
        {"Saved in:", base + "My Recovered Device"}};
    EXPECT_EQ(figures, want);
    EXPECT_FALSE(r->deepScanNow->isVisible());
    EXPECT_FALSE(r->damagedList->isVisible());
    EXPECT_TRUE(clippedTexts(page).empty()) << ::testing::PrintToString(clippedTexts(page));

    // View: the page is gone, its catalogue released; the viewer shows the results.
    r->viewFiles->click();
    QCoreApplication::processEvents();
    App& app = App::instance();
    EXPECT_EQ(app.recoveryWizard(), nullptr);
    EXPECT_EQ(FileTypesCatalogue(), nullptr);
    ASSERT_NE(app.viewer(), nullptr);
    EXPECT_EQ(app.viewer()->model()->rowCount(), 3);
    EXPECT_FALSE(app.mainMenu()->isVisible());
}

TEST_F(RecoveryPageTest, WithoutTheDeepScanTheResultPageOffersItAndItsFilesAddToTheRun) {
    const fs::path card = makeCard();
    useDrives("E=" + card.string() + ",removable");
    RecoveryPage* page = openPage();
    page->chkDeepScan->setChecked(false);
    page->xpbutStart->click();
    EXPECT_TRUE(scripted.boxes.empty()) << boxList();
    QCoreApplication::processEvents();
    ASSERT_EQ(App::instance().recoveryWizard(), page);
    EXPECT_FALSE(App::instance().mainMenu()->isVisible());
    ASSERT_TRUE(page->resultShown());
    ResultPanel* r = page->resultPanel;
    EXPECT_TRUE(r->isVisible());
    EXPECT_EQ(page->frame()->title().toStdString(), "Result");
    EXPECT_EQ(r->headline->text().toStdString(), "The recovery has finished.");
    ASSERT_EQ(r->figures.size(), 3u);  // the file system pass, the check, the folder (no Deep Scan ran)
    EXPECT_EQ(r->figures[0].first->text().toStdString(), "Files saved by the Vudev Azoz:");
    EXPECT_EQ(r->figures[0].second->text().toStdString(), "3");
    EXPECT_EQ(r->figures[2].second->text().remove(QChar(0x200b)).toStdString(), base + "My Recovered Device");
    EXPECT_NE(r->notes->text().toStdString().find("The Deep Scan did not run."), std::string::npos);
    EXPECT_TRUE(r->deepScanNow->isVisible());
    EXPECT_FALSE(r->damagedList->isVisible());
    EXPECT_FALSE(page->xpbutStart->isVisible());
    EXPECT_FALSE(page->lblStatistics->isVisible());
    EXPECT_TRUE(clippedTexts(page).empty()) << ::testing::PrintToString(clippedTexts(page));
    saveScreenshot(page, "recovery-result");

    // The folder opens in the file manager; without one, the page says where it is.
    r->openFolder->click();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], base + "My Recovered Device");
    openSucceeds = false;
    r->openFolder->click();
    ASSERT_FALSE(scripted.boxes.empty());
    EXPECT_EQ(scripted.boxes.back().text, "No file manager could be started. The recovered files are in this folder:\r\n\r\n" +
                                              base + "My Recovered Device");
    EXPECT_TRUE(page->isVisible());

    // Deep Scan Now: the Deep Scan alone, which saves only what the pass did
    // not; the page shows both passes' files.
    scripted.boxes.clear();
    r->deepScanNow->click();
    EXPECT_TRUE(scripted.boxes.empty()) << boxList();
    ASSERT_TRUE(page->resultShown());
    EXPECT_EQ(page->lastOutcome().turboCount, 3);
    EXPECT_EQ(page->lastOutcome().deepCount, 2);
    EXPECT_EQ(page->lastOutcome().deepScan.alreadySaved, 3);
    EXPECT_EQ(filesIn(base + "My Recovered Device/Vudev Azoz"), 3u);
    EXPECT_EQ(filesIn(base + "My Recovered Device/Deep Scan"), 2u);
    ASSERT_EQ(r->figures.size(), 4u);
    EXPECT_EQ(r->figures[1].second->text().toStdString(), "2");
    EXPECT_EQ(r->figures[2].second->text().toStdString(), "5 whole, 0 damaged, 0 unchecked");
    EXPECT_FALSE(r->deepScanNow->isVisible());

    // Back leaves it for the main menu.
    page->xpbutBack->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(App::instance().recoveryWizard(), nullptr);
    EXPECT_TRUE(App::instance().mainMenu()->isVisible());
}

// Deep Scan Now reads what the first run saved from its files: only while
// the drive holds that same card.
TEST_F(RecoveryPageTest, DeepScanNowRefusesACardThatWasChangedMeanwhile) {
    const fs::path card = makeCard();
    useDrives("E=" + card.string() + ",removable");
    RecoveryPage* page = openPage();
    page->chkDeepScan->setChecked(false);
    page->xpbutStart->click();
    ASSERT_TRUE(page->resultPanel->deepScanNow->isVisible());
    // Another card in the reader: its first sector differs.
    const fs::path other = makeCard("other.img");
    std::vector<std::uint8_t> bytes = readFileBytes(other);
    bytes[3] ^= 0x55;
    writeFileBytes(card, bytes);
    page->resultPanel->deepScanNow->click();
    ASSERT_EQ(scripted.boxes.size(), 1u) << boxList();
    EXPECT_EQ(scripted.boxes[0].text, "Drive E: no longer holds the card this result came from. Start a new recovery for the "
                                      "card in it.");
    EXPECT_FALSE(page->lastOutcome().deepScanRan);
    EXPECT_TRUE(page->resultShown());
}

TEST_F(RecoveryPageTest, TheResultPageListsTheFilesSavedWithUnreadableSectors) {
    const fs::path card = makeCard();
    // Two sectors inside the first photo (the two folders take the first two clusters).
    const auto boot = readFileBytes(card);
    const auto u16 = [&](std::size_t at) { return static_cast<unsigned>(boot[at] | (boot[at + 1] << 8)); };
    const unsigned dataStart = u16(14) + boot[16] * u16(22) + u16(17) * 32 / 512;
    const unsigned bad = dataStart + 2 * 4 + 6;
    useDrives("E=" + card.string() + ",removable,bad=" + std::to_string(bad) + "-" + std::to_string(bad + 1));
    RecoveryPage* page = openPage();
    page->chkDeepScan->setChecked(false);
    page->xpbutStart->click();
    ASSERT_TRUE(page->resultShown()) << boxList();
    EXPECT_TRUE(scripted.boxes.empty()) << boxList();
    ASSERT_EQ(page->lastOutcome().damagedFiles.size(), 1u) << boxList();
    ResultPanel* r = page->resultPanel;
    EXPECT_TRUE(r->damagedCaption->isVisible());
    EXPECT_EQ(r->damagedCaption->text().toStdString(), "Damaged files (double-click one to open it):");
    // The file with unreadable sectors, which its check calls damaged too: listed once.
    ASSERT_EQ(r->damagedList->count(), 1);
    EXPECT_EQ(r->figures[1].second->text().toStdString(), "2 whole, 1 damaged, 0 unchecked");
    // Named below the result folder; its tooltip says what is wrong.
    QListWidgetItem* item = r->damagedList->item(0);
    EXPECT_EQ(item->text().toStdString().rfind("Vudev Azoz/IMG_000", 0), 0u) << item->text().toStdString();
    EXPECT_EQ(item->toolTip().toStdString().rfind("Damaged: ", 0), 0u) << item->toolTip().toStdString();
    saveScreenshot(page, "recovery-result-damaged");
    // A double-click opens the file.
    emit r->damagedList->itemActivated(item);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], base + "My Recovered Device/" + item->text().toStdString());
}

TEST_F(RecoveryPageTest, AReaderThatStopsAnsweringEndsTheRunWithOneBox) {
    // Pulled during the file system pass (after a few reads) and during the
    // Deep Scan (at its second hand-off to the event loop).
    struct Case {
        const char* name;
        const char* faults;
        bool pullInDeepScan;
        const char* text;   // the one box that tells it
    } cases[] = {
        {"file system pass", ",gone=12", false,
         "The drive stopped answering (the reader was pulled or the card failed), so the recovery has ended. The files "
         "saved before are kept."},
        {"Deep Scan", "", true, "The drive stopped answering, so the Deep Scan ended early."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scripted = {};
        fs::remove_all(base + "My Recovered Device");
        const fs::path card = makeCard();
        useDrives("E=" + card.string() + ",removable" + c.faults);
        RecoveryPage* page = openPage();
        int pulledAt = -1;
        std::size_t boxesAtPull = 0;
        scripted.onPump = [&](int n) {
            if (c.pullInDeepScan && pulledAt < 0 && !page->run().turboRunning() && page->ProgressVisibleNow()) {
                DriveEntry e = *DriveMap::instance().entry('E');
                e.goneAfter = 0;
                DriveMap::instance().setEntry(e);
                pulledAt = n;
                boxesAtPull = scripted.boxes.size();
            }
        };
        page->xpbutStart->click();
        ASSERT_TRUE(page->resultShown()) << boxList();
        // One box tells it; no box says the drive cannot be opened.
        std::vector<std::string> gone;
        for (const auto& b : scripted.boxes)
            if (b.text.find("stopped answering") != std::string::npos) gone.push_back(b.text);
        ASSERT_EQ(gone.size(), 1u) << boxList();
        EXPECT_NE(gone[0].find(c.text), std::string::npos) << gone[0];
        for (const auto& b : scripted.boxes) EXPECT_EQ(b.text.find("cannot be opened"), std::string::npos) << boxList();
        EXPECT_TRUE(page->lastOutcome().readerGone);
        EXPECT_EQ(page->resultPanel->headline->text().toStdString().rfind("The recovery ended early: the drive stopped answering. Put the card back in", 0), 0u);
        // Searching the drive again is never offered: it would only go round.
        EXPECT_FALSE(hasBox("No files were found. Do you want to search the drive again?", "No Files Found")) << boxList();
        // The page offers no Deep Scan of a drive that is gone.
        EXPECT_FALSE(page->resultPanel->deepScanNow->isVisible());
        if (c.pullInDeepScan) {
            ASSERT_GE(pulledAt, 0);
            // The Deep Scan's summary says it, within a few turns of the event loop.
            EXPECT_EQ(scripted.boxes.size() - boxesAtPull, 1u) << boxList();
            EXPECT_LT(scripted.pumpCount - pulledAt, 50) << "turns of the event loop after the reader went";
        } else {
            EXPECT_FALSE(page->lastOutcome().deepScanRan);
            EXPECT_FALSE(hasBox("", "Vudev Azoz Finished"));
            // The pass reads on through failing reads, each refused at once.
            EXPECT_LT(scripted.pumpCount, 2000);
        }
        page->xpbutBack->click();
        QCoreApplication::processEvents();
        App::instance().mainMenu()->hide();
    }
}

TEST_F(RecoveryPageTest, StopDuringTheFileSystemPassEndsOnTheResultPageWithNoBox) {
    const fs::path card = makeCard();
    useDrives("E=" + card.string() + ",removable");
    RecoveryPage* page = openPage();
    int runs = 0;
    page->onRunFinished = [&](const RecoveryOutcome&) { ++runs; };
    scripted.onPump = [&](int n) {
        if (n == 2 && runs == 0 && page->xpbutStop->isEnabled()) page->xpbutStop->click();
    };
    page->xpbutStart->click();
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(scripted.boxes.empty()) << boxList();
    ASSERT_TRUE(page->resultShown());
    EXPECT_TRUE(page->lastOutcome().turboStopped);
    EXPECT_EQ(page->resultPanel->headline->text().toStdString(), "The recovery was stopped.");
    EXPECT_FALSE(page->lastOutcome().deepScanRan);
    EXPECT_TRUE(page->resultPanel->deepScanNow->isVisible());
}

// Closing the window during the Deep Scan and answering Yes to the close
// question ends the program: no "stopped" box, no result question after it.
TEST_F(RecoveryPageTest, ClosingDuringTheDeepScanEndsWithNoBoxAfterTheAnswer) {
    const fs::path card = makeCard();
    useDrives("E=" + card.string() + ",removable");
    RecoveryPage* page = openPage();
    std::size_t boxesAtClose = 0;
    bool closed = false;
    scripted.onPump = [&](int) {
        if (!closed && !page->run().turboRunning() && page->ProgressVisibleNow()) {
            closed = true;
            boxesAtClose = scripted.boxes.size();
            page->requestClose();   // the title bar's close box
        }
    };
    // Yes to closing.
    scripted.answers = {Answer::Yes};
    page->xpbutStart->click();
    ASSERT_TRUE(closed) << boxList();
    EXPECT_TRUE(App::instance().ended());
    // The close question is the last box.
    ASSERT_EQ(scripted.boxes.size(), boxesAtClose + 1) << boxList();
    EXPECT_EQ(&ui(), static_cast<UserInterface*>(&scripted)) << "the program's own boxes come back afterwards";
}

// Goes through the chooser three times: a missing file, a good image, and a cancel, for which no
// file is queued.
TEST_F(RecoveryPageTest, OpenDiskImageAddsTheImageAsADriveAndSelectsIt) {
    const fs::path card = makeCard();
    useDrives("A=,removable");
    RecoveryPage* page = openPage();
    EXPECT_EQ(page->DriveBox->count(), 0);
    // A file that is not there: said so, nothing listed.
    scripted.files = {(tmp / "missing.img").string()};
    page->butOpenImage->click();
    ASSERT_EQ(scripted.boxes.size(), 1u);
    // The box names the path and gives the reason in the words of the system error.
    EXPECT_EQ(scripted.boxes[0].text, "The disk image " + (tmp / "missing.img").string() +
                                          " cannot be opened: No such file or directory.");
    EXPECT_EQ(page->DriveBox->count(), 0);
    // The card image.
    scripted.files = {card.string()};
    page->butOpenImage->click();
    // Both calls to the chooser were recorded. `save` is false, so it was asked for an existing
    // file to open.
    ASSERT_EQ(scripted.fileChoices.size(), 2u);
    EXPECT_FALSE(scripted.fileChoices[1].save);
    ASSERT_EQ(page->DriveBox->count(), 1);
    EXPECT_EQ(page->DriveBox->itemText(0).toStdString(), "Drive D: (16.00 MB) \u2014 " + DescribeDrive('D').details(false));
    // Remembered: the recent images list offers it, and opens it again.
    ASSERT_TRUE(page->butRecent->isVisible());
    // One entry and not two: the missing file that failed to open was not remembered.
    ASSERT_EQ(page->butRecent->menu()->actions().size(), 1);
    EXPECT_EQ(page->butRecent->menu()->actions()[0]->text().toStdString(), card.string());
    EXPECT_EQ(page->selectedDrive().letter, 'D');
    EXPECT_TRUE(page->xpbutStart->isEnabled());
    // Cancelling the chooser changes nothing.
    page->butOpenImage->click();
    EXPECT_EQ(page->DriveBox->count(), 1);
}

// Sends the drag events straight to the page, with no real drag from another window.
TEST_F(RecoveryPageTest, AnImageDroppedOntoTheWindowIsOpened) {
    const fs::path card = makeCard();
    useDrives("A=,removable");
    RecoveryPage* page = openPage();
    EXPECT_EQ(page->DriveBox->count(), 0);
    // The events keep just a pointer to this object, so it must outlive both of them.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(card.string()))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(page, &enter);
    // In a real drag Qt delivers a drop only where the drag was accepted, so accepting the enter
    // event matters as much as handling the drop.
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(page, &drop);
    ASSERT_EQ(page->DriveBox->count(), 1) << boxList();
    EXPECT_EQ(page->selectedDrive().letter, 'D');
    EXPECT_TRUE(page->xpbutStart->isEnabled());
}

TEST_F(RecoveryPageTest, TheDeepScanCoversTheWholeDiskOfAPartitionWhenAsked) {
    if (!haveTool("sfdisk")) GTEST_SKIP() << "sfdisk is needed";
    // Partition 1 holds a card's files; two more photos lie in partition 2.
    const fs::path part = makeCard("part.img");
    const fs::path disk = tmp / "disk.img";
    ASSERT_EQ(runCommand("truncate -s 40M '" + disk.string() + "' && printf 'label: dos\\nstart=2048, size=32768, type=e\\n"
                         "start=40960, size=32768, type=e\\n' | sfdisk -q '" + disk.string() + "' && dd if='" +
                         part.string() + "' of='" + disk.string() + "' bs=512 seek=2048 conv=notrunc status=none"),
              0);
    {
        std::fstream f(disk, std::ios::in | std::ios::out | std::ios::binary);
        for (int i = 0; i < 2; ++i) {
            const fs::path other = tmp / ("other" + std::to_string(i) + ".jpg");
            writeJpeg(other, 320, 240, 20 + i);
            const auto bytes = readFileBytes(other);
            f.seekp(static_cast<std::streamoff>(41000 + 300 * i) * 512);
            f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
    }
    useDrives("A=,removable");
    RecoveryPage* page = openPage();
    EXPECT_FALSE(page->chkWholeDisk->isVisible());
    scripted.files = {disk.string()};
    page->butOpenImage->click();
    ASSERT_GE(page->DriveBox->count(), 1);
    ASSERT_TRUE(page->chkWholeDisk->isVisible()) << "a partition is selected: " << page->selectedDrive().letter << " "
                                                 << page->DriveBox->itemText(0).toStdString() << " " << boxList();
    EXPECT_TRUE(clippedTexts(page).empty()) << ::testing::PrintToString(clippedTexts(page));
    page->chkWholeDisk->setChecked(true);
    saveScreenshot(page, "recovery-whole-disk");
    RecoveryOutcome outcome;
    page->onRunFinished = [&](const RecoveryOutcome& o) { outcome = o; };
    page->xpbutStart->click();
    EXPECT_EQ(outcome.turboCount, 3);
    EXPECT_EQ(outcome.deepCount, 4) << "the two lost photos of partition 1 and the two of partition 2\n" << boxList();
    EXPECT_EQ(filesIn(fs::path(base) / "My Recovered Device/Deep Scan"), 4u);
}

TEST_F(RecoveryPageTest, AnUnfinishedBackupSaysSoWhenItIsOpened) {
    const fs::path card = makeCard();
    const fs::path partial = tmp / "karte.partial.img";
    fs::copy_file(card, partial);
    // The map of the chosen name: the second half of the card not read yet.
    RescueMap map(fs::file_size(card));
    map.set(0, fs::file_size(card) / 2, mapstatus::Finished);
    ASSERT_EQ(map.save((tmp / "karte.img.map").string(), "test"), "");
    useDrives("A=,removable");
    RecoveryPage* page = openPage();
    ASSERT_TRUE(page->openImage(partial.string()));
    ASSERT_EQ(scripted.boxes.size(), 1u) << boxList();
    EXPECT_EQ(scripted.boxes[0].text, partial.string() + " is a backup that is not complete: 8.0 MB of the card were not read "
                                                         "into it yet. They count as unreadable; continue the backup under "
                                                         "Device tools and settings to read them.");
    EXPECT_EQ(scripted.boxes[0].icon, Icon::Information);
}

TEST_F(RecoveryPageTest, ACardTheUserMayNotReadStaysInTheListMarkedSo) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    const fs::path card = makeCard();
    fs::permissions(card, fs::perms::owner_write);
    useDrives("E=" + card.string() + ",removable");
    RecoveryPage* page = openPage();
    ASSERT_EQ(page->DriveBox->count(), 1);
    EXPECT_EQ(page->DriveBox->itemText(0).toStdString().rfind("Drive E: (not readable)", 0), 0u)
        << page->DriveBox->itemText(0).toStdString();
    // How to get the rights is said once; no box calls the drive missing.
    EXPECT_TRUE(std::any_of(scripted.boxes.begin(), scripted.boxes.end(),
                            [&](const auto& b) { return b.text.rfind("camrescue may not read " + card.string(), 0) == 0; }))
        << boxList();
    EXPECT_EQ(page->lblSearchStatus->text().toStdString().find("No memory card was found"), std::string::npos);
    fs::permissions(card, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(RecoveryPageTest, TheFolderLinkOpensMyRecoveredDeviceOfTheRun) {
    const fs::path card = makeCard();
    useDrives("E=" + card.string() + ",removable");
    RecoveryPage* page = openPage();
    bool linkShown = false;
    scripted.onPump = [&](int) {
        if (page->Label5Link->isVisible() && !linkShown) {
            linkShown = true;
            EXPECT_EQ(page->Label5Link->text().toStdString(), "Open the folder with the recovered files");
            QTest::mouseClick(page->Label5Link, Qt::LeftButton);
        }
    };
    page->chkDeepScan->setChecked(false);
    page->xpbutStart->click();
    EXPECT_TRUE(linkShown);
    ASSERT_FALSE(opened.empty());
    EXPECT_EQ(opened[0], base + "My Recovered Device");
}

TEST_F(RecoveryPageTest, BackShowsTheMainMenuAndReleasesTheCatalogue) {
    useDrives("A=,removable");
    RecoveryPage* page = openPage();
    page->xpbutBack->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(App::instance().recoveryWizard(), nullptr);
    EXPECT_TRUE(App::instance().mainMenu()->isVisible());
    // Closing the page without ever starting a run releases the catalogue as well.
    EXPECT_EQ(FileTypesCatalogue(), nullptr);
}

TEST(DriveRights, ReadableSourcesNeedNoNote) {
    EXPECT_EQ(DriveRightsHint(""), "");
    // Everyone may read /dev/null, so this stands for a source that needs no hint.
    EXPECT_EQ(DriveRightsHint("/dev/null"), "");
    EXPECT_EQ(DriveRightsHint("/nonexistent/card.img"), "");  // missing, not forbidden
}

TEST(DriveRights, JoiningTheGroupIsAdvisedOnlyWhereTheGroupMayReadAndNeverRootsGroup) {
    LoadDesktopTexts("English");
    const struct {
        DriveRightsFacts facts;
        bool joinGroup;
    } cases[] = {
        {{true, "disk", "root"}, true},     // a reader's block device
        {{false, "disk", "root"}, false},   // the group may not read it
        {{true, "root", "root"}, false},    // root's group is an administrator's rights
        {{false, "anna", "anna"}, false},   // another person's image file, mode 600
        {{true, "", "anna"}, false},        // no group name to give
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.facts.group + " " + c.facts.owner);
        const std::string hint = DriveRightsText("/dev/sdx", c.facts);
        EXPECT_EQ(hint.find("usermod -aG " + c.facts.group + " ") != std::string::npos, c.joinGroup) << hint;
        EXPECT_EQ(hint.find("usermod -aG root"), std::string::npos) << hint;
        EXPECT_NE(hint.find("sudo dd if=/dev/sdx of=card.img"), std::string::npos) << hint;
        if (!c.joinGroup) EXPECT_NE(hint.find("belongs to " + c.facts.owner), std::string::npos) << hint;
    }
}

TEST(DriveRights, AnUnreadableCardSaysHowToGetTheRights) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    LoadDesktopTexts("English");
    TempDir dir;
    const fs::path card = dir / "card.img";
    std::ofstream(card) << "x";
    fs::permissions(card, fs::perms::none);
    const std::string hint = DriveRightsHint(card.string());
    EXPECT_EQ(hint.rfind("camrescue may not read " + card.string() + ".\r\n\r\n", 0), 0u) << hint;
    // Mode 000: no group may read it, so joining one would not help.
    EXPECT_EQ(hint.find("usermod"), std::string::npos) << hint;
    // Never the whole program as root: one copy of the card made as administrator.
    EXPECT_EQ(hint.find("pkexec"), std::string::npos) << hint;
    EXPECT_EQ(hint.find("start camrescue with sudo"), std::string::npos) << hint;
    EXPECT_NE(hint.find("sudo dd if=" + card.string() + " of=card.img"), std::string::npos) << hint;
}
