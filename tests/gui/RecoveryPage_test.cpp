// The recovery page: its drive list, a whole run driven from Start with
// scripted answers, Stop, the final choice, "Open disk image..." and the
// result folder link.

#include "GuiTestSupport.h"

#include "support/FatTestSupport.h"

#include "camrescue/shell/qt/App.h"
#include "camrescue/shell/qt/MainMenuPage.h"
#include "camrescue/viewer/qt/ViewerPage.h"
#include "camrescue/wizard/filedet.h"
#include "camrescue/wizard/qt/RecoveryPage.h"

#include <QTest>

#include <algorithm>
#include <fstream>

#include <unistd.h>

using namespace camrescue;
using namespace camrescue::test;
namespace fs = std::filesystem;

namespace {

// The files a run saved into a result folder (its check index is not one of them).
std::size_t filesIn(const fs::path& folder) {
    if (!fs::is_directory(folder)) return 0;
    return static_cast<std::size_t>(std::count_if(fs::directory_iterator(folder), fs::directory_iterator(),
                                                  [](const fs::directory_entry& e) {
                                                      return e.path().filename() != ".camrescue-check.json";
                                                  }));
}

}  // namespace

class RecoveryPageTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        if (!haveTool("mkfs.fat") || !haveTool("mcopy")) GTEST_SKIP() << "mkfs.fat and mtools are needed";
        base = setDestDir(tmp / "Pictures");
        fs::create_directories(tmp / "Pictures");
    }

    // A 16 MiB FAT16 card: 3 photos in DCIM/100CANON, 2 more in free space
    // that no folder lists any more.
    fs::path makeCard(const std::string& name = "card.img") {
        const fs::path image = tmp / name;
        makeFatImage(image, 16384, 16, "-s 4");
        mtools(image, "mmd", "::DCIM ::DCIM/100CANON");
        for (int i = 1; i <= 3; ++i) {
            const fs::path src = tmp / ("IMG_000" + std::to_string(i) + ".JPG");
            writeJpeg(src, 640, 480, i);
            mtools(image, "mcopy", "'" + src.string() + "' ::DCIM/100CANON/");
        }
        std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
        for (int i = 0; i < 2; ++i) {
            const fs::path lost = tmp / ("lost" + std::to_string(i) + ".jpg");
            writeJpeg(lost, 320, 240, 10 + i);
            const auto bytes = readFileBytes(lost);
            f.seekp(static_cast<std::streamoff>(30000 + 200 * i) * 512);
            f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
        return image;
    }

    RecoveryPage* openPage() {
        App& app = App::instance();
        EXPECT_TRUE(app.showMainMenu());
        app.mainMenu()->hide();  // as Next leaves it
        return app.openRecoveryWizard();
    }

    std::string base;
};

TEST_F(RecoveryPageTest, OnlyRemovableDrivesWithACardAreListedAndTheFirstIsReady) {
    const fs::path card = makeCard();
    useDrives("A=" + card.string() + ",removable;C=" + card.string() + ",fixed;D=,cdrom;E=" + card.string() +
              ",removable;F=,removable");
    RecoveryPage* page = openPage();
    EXPECT_EQ(page->windowTitle().toStdString(), "camrescue - Recover Files");
    EXPECT_EQ(page->xpbutStart->text().toStdString(), "Start");
    ASSERT_EQ(page->DriveBox->count(), 1);
    EXPECT_EQ(page->DriveBox->itemText(0).toStdString(), "Drive E: (16.00 MB)");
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
    ASSERT_EQ(page->DriveBox->count(), 2);
    EXPECT_EQ(page->DriveBox->itemText(1).toStdString(), "Drive F: (0MB)");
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
    page->xpbutStart->click();  // nothing happens
    EXPECT_TRUE(scripted.boxes.empty()) << boxList();
}

TEST_F(RecoveryPageTest, AWholeRunFromStartOpensTheViewer) {
    const fs::path card = makeCard();
    useDrives("E=" + card.string() + ",removable");
    RecoveryPage* page = openPage();
    std::vector<std::string> statuses;
    bool statsSeen = false;
    scripted.onPump = [&](int) {
        statuses.push_back(page->LabelInfoStatusLabel->text().toStdString());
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
    scripted.answers = {Answer::Yes, Answer::Yes};  // run the Deep Scan; view the files
    page->xpbutStart->click();

    EXPECT_TRUE(statsSeen);
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Scanning the drive..."), statuses.end());
    EXPECT_EQ(outcome.turboCount, 3);
    // The Deep Scan passes over the three photos the file system pass saved
    // under their names and saves the two that no folder lists any more.
    EXPECT_EQ(outcome.deepCount, 2);
    EXPECT_TRUE(hasBox("The Vudev Azoz found 3 file(s).\r\n\r\nThe Deep Scan searches every sector of the card and can "
                       "find more files, but it takes longer. Do you want to run the Deep Scan now?",
                       "Vudev Azoz Finished"))
        << boxList();
    EXPECT_TRUE(hasBox("The Deep Scan found 2 file(s).\r\n\r\n3 file(s) that the Vudev Azoz had saved already were "
                       "not saved again.",
                       "Deep Scan Finished"))
        << boxList();
    EXPECT_TRUE(hasBox("5 file(s) recovered. Do you want to view them now?", "Recovery Finished")) << boxList();
    EXPECT_EQ(filesIn(base + "My Recovered Device/Vudev Azoz"), 3u);
    EXPECT_EQ(filesIn(base + "My Recovered Device/Deep Scan"), 2u);

    // The page is gone, its catalogue released; the viewer shows the results.
    QCoreApplication::processEvents();
    App& app = App::instance();
    EXPECT_EQ(app.recoveryWizard(), nullptr);
    EXPECT_EQ(FileTypesCatalogue(), nullptr);
    ASSERT_NE(app.viewer(), nullptr);
    EXPECT_EQ(app.viewer()->model()->rowCount(), 3);
    EXPECT_FALSE(app.mainMenu()->isVisible());
}

TEST_F(RecoveryPageTest, NoToTheFinalQuestionShowsTheMainMenu) {
    const fs::path card = makeCard();
    useDrives("E=" + card.string() + ",removable");
    RecoveryPage* page = openPage();
    scripted.answers = {Answer::No, Answer::No};  // no Deep Scan; back to the main menu
    page->xpbutStart->click();
    EXPECT_TRUE(hasBox("3 file(s) recovered. Do you want to view them now?", "Recovery Finished")) << boxList();
    QCoreApplication::processEvents();
    EXPECT_EQ(App::instance().recoveryWizard(), nullptr);
    EXPECT_EQ(App::instance().viewer(), nullptr);
    EXPECT_TRUE(App::instance().mainMenu()->isVisible());
}

TEST_F(RecoveryPageTest, StopDuringTheFileSystemPassAndYesToTheNoFilesQuestionRunsAgain) {
    const fs::path card = makeCard();
    useDrives("E=" + card.string() + ",removable");
    RecoveryPage* page = openPage();
    int runs = 0;
    page->onRunFinished = [&](const RecoveryOutcome&) { ++runs; };
    scripted.onPump = [&](int n) {
        if (n == 2 && runs == 0 && page->xpbutStop->isEnabled()) page->xpbutStop->click();
    };
    // The stopped message; no files: run again; the second run: no Deep
    // Scan, then back to the main menu.
    scripted.answers = {Answer::Ok, Answer::Yes, Answer::No, Answer::No};
    page->xpbutStart->click();
    EXPECT_EQ(runs, 2);
    EXPECT_TRUE(hasBox("The scan was stopped. The files found so far have been saved.", "Recover Files")) << boxList();
    EXPECT_TRUE(hasBox("No files were found. Do you want to search the drive again?", "No Files Found")) << boxList();
    EXPECT_TRUE(hasBox("3 file(s) recovered. Do you want to view them now?", "Recovery Finished")) << boxList();
}

TEST_F(RecoveryPageTest, OpenDiskImageAddsTheImageAsADriveAndSelectsIt) {
    const fs::path card = makeCard();
    useDrives("A=,removable");
    RecoveryPage* page = openPage();
    EXPECT_EQ(page->DriveBox->count(), 0);
    // A file that is not there: said so, nothing listed.
    scripted.files = {(tmp / "missing.img").string()};
    page->butOpenImage->click();
    ASSERT_EQ(scripted.boxes.size(), 1u);
    EXPECT_EQ(scripted.boxes[0].text, "The disk image " + (tmp / "missing.img").string() +
                                          " cannot be opened: No such file or directory.");
    EXPECT_EQ(page->DriveBox->count(), 0);
    // The card image.
    scripted.files = {card.string()};
    page->butOpenImage->click();
    ASSERT_EQ(scripted.fileChoices.size(), 2u);
    EXPECT_FALSE(scripted.fileChoices[1].save);
    ASSERT_EQ(page->DriveBox->count(), 1);
    EXPECT_EQ(page->DriveBox->itemText(0).toStdString(), "Drive D: (16.00 MB)");
    EXPECT_EQ(page->selectedDrive().letter, 'D');
    EXPECT_TRUE(page->xpbutStart->isEnabled());
    // Cancelling the chooser changes nothing.
    page->butOpenImage->click();
    EXPECT_EQ(page->DriveBox->count(), 1);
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
    scripted.answers = {Answer::Yes, Answer::No};  // run the Deep Scan; not the viewer
    page->xpbutStart->click();
    EXPECT_EQ(outcome.turboCount, 3);
    EXPECT_EQ(outcome.deepCount, 4) << "the two lost photos of partition 1 and the two of partition 2\n" << boxList();
    EXPECT_EQ(filesIn(fs::path(base) / "My Recovered Device/Deep Scan"), 4u);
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
    scripted.answers = {Answer::No, Answer::No};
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
    EXPECT_EQ(FileTypesCatalogue(), nullptr);
}

TEST(DriveRights, ReadableSourcesNeedNoNote) {
    EXPECT_EQ(DriveRightsHint(""), "");
    EXPECT_EQ(DriveRightsHint("/dev/null"), "");
    EXPECT_EQ(DriveRightsHint("/nonexistent/card.img"), "");  // missing, not forbidden
}

TEST(DriveRights, AnUnreadableCardSaysHowToGetTheRights) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    TempDir dir;
    const fs::path card = dir / "card.img";
    std::ofstream(card) << "x";
    fs::permissions(card, fs::perms::none);
    const std::string hint = DriveRightsHint(card.string());
    EXPECT_EQ(hint.rfind("camrescue may not read " + card.string() + ".\r\n\r\n", 0), 0u) << hint;
    EXPECT_NE(hint.find("usermod -aG"), std::string::npos) << hint;
    EXPECT_NE(hint.find("sudo or pkexec"), std::string::npos) << hint;
}
