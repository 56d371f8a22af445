// Renders every page, and the recovery page idle, running and finished, into
// PNG files ($CAMRESCUE_SCREENSHOTS; `make screenshots` sets it to
// build/screenshots). Without the variable the pages are still driven through
// the same states and checked for clipped texts, and nothing is written.

#include "GuiTestSupport.h"

#include "camrescue/platform/qt/QtUserInterface.h"
#include "camrescue/shell/qt/AboutPage.h"
#include "camrescue/shell/qt/App.h"
#include "camrescue/shell/qt/MainMenuPage.h"
#include "camrescue/shell/qt/SplashPage.h"
#include "camrescue/tools/qt/ToolsPage.h"
#include "camrescue/viewer/qt/ViewerPage.h"
#include "CheckedResults.h"
#include "camrescue/wizard/qt/RecoveryPage.h"

#include <QMessageBox>
#include <QTest>

#include <fstream>

using namespace camrescue;
using namespace camrescue::test;
namespace fs = std::filesystem;

namespace {

// Answers like the scripted interface, and renders the question boxes the
// person would see as real message boxes.
class ShootingUi : public ScriptedUserInterface {
public:
    // Called with the question's title before the scripted answer is given, so the hook sees the
    // page as it stood when the question came up. An empty function is skipped.
    std::function<void(const std::string& title)> beforeQuestion;
    // C++ picks a default argument by the static type of the call, so this default applies to
    // calls made on a ShootingUi. A call through a base reference uses the default declared there.
    Answer ask(const std::string& text, const std::string& title, Buttons buttons, Icon icon,
               std::optional<Answer> defaultButton = std::nullopt) override {
        if (beforeQuestion) beforeQuestion(title);
        return ScriptedUserInterface::ask(text, title, buttons, icon, defaultButton);
    }
};

// Exclamation becomes Qt's Warning, and a value without a case of its own gives a box with no
// icon.
QMessageBox::Icon boxIcon(Icon i) {
    switch (i) {
        case Icon::Information: return QMessageBox::Information;
        case Icon::Question: return QMessageBox::Question;
        case Icon::Exclamation: return QMessageBox::Warning;
        case Icon::Critical: return QMessageBox::Critical;
        default: return QMessageBox::NoIcon;
    }
}

// Builds a real message box from the given texts, grabs it and hides it again. Nobody answers it,
// so the choice of buttons affects the picture and nothing else.
void shootBox(const std::string& text, const std::string& title, Icon icon, bool yesNo, const std::string& name) {
    // With no folder to write to, the box is never built, so runs without the variable do not
    // exercise these texts.
    if (screenshotFolder().empty()) return;
    QMessageBox box(boxIcon(icon), QString::fromStdString(title), uiText(text),
                    yesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok);
    // The box is given its standard buttons in the constructor, so they exist by the time they are
    // named here.
    NameBoxButtons(box);
    // show() returns at once, where exec() would wait for a person to press a button. The event
    // pass after it lets the box be laid out and painted before it is grabbed.
    box.show();
    QCoreApplication::processEvents();
    saveScreenshot(&box, name);
    box.hide();
}

}  // namespace

// GoogleTest builds a new fixture for each test, so the scripted files, boxes and hooks in the
// shooting member start fresh for each TEST_F. Within one test they carry over, which matters to
// the tests that loop over languages.
class Screenshots : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        // Comes after the base SetUp so that this interface is the last one installed, and the
        // tests can script it through the member.
        setUi(&shooting);
    }
    // Uses EXPECT, not ASSERT: a clipped text fails the test but the run goes on, so the picture
    // showing the clipping is still taken. The state name tells which of a test's many checks
    // failed.
    void expectTidy(QWidget* page, const char* state) {
        const auto clipped = clippedTexts(page);
        EXPECT_TRUE(clipped.empty()) << state << ": " << ::testing::PrintToString(clipped);
    }
    ShootingUi shooting;
};

TEST_F(Screenshots, StartPages) {
    App& app = App::instance();
    app.start();
    ASSERT_NE(app.splash(), nullptr);
    saveScreenshot(app.splash(), "01-splash");
    app.splashDone();
    MainMenuPage* menu = app.mainMenu();
    ASSERT_NE(menu, nullptr);
    menu->optRecover->setChecked(true);
    expectTidy(menu, "main menu");
    saveScreenshot(menu, "02-main-menu");

    AboutPage* about = app.openAbout();
    menu->setEnabled(false);
    expectTidy(about, "about");
    saveScreenshot(about, "03-about");
    shootBox("Do you want to close camrescue?", "Close camrescue", Icon::Question, true, "04-box-close");
}

// Drives one page through idle, running and finished with real button clicks, then opens the
// viewer from the result page. The steps depend on each other, so the ASSERT lines stop the test
// where a later step would have nothing to work on.
TEST_F(Screenshots, RecoveryRunAndViewer) {
    // The demo card: photos live, deleted, in a deleted folder and from before
    // a quick format.
    const fs::path card = demoCard();
    if (card.empty()) GTEST_SKIP() << "the demo card cannot be made here (python3 with PIL is needed)";
    // F has an empty path. It is absent from the first list, which holds one drive, and appears as
    // "(0MB)" once butGetAll is clicked.
    useDrives("E=" + card.string() + ",removable;F=,removable");
    // Further down, "My Recovered Device/..." is appended straight to this string, so it has to
    // end in a separator.
    const std::string base = setDestDir(tmp / "Pictures");
    fs::create_directories(tmp / "Pictures");

    App& app = App::instance();
    ASSERT_TRUE(app.showMainMenu());
    RecoveryPage* page = app.openRecoveryWizard();
    app.mainMenu()->hide();
    ASSERT_EQ(page->DriveBox->count(), 1);
    // rfind with position 0 can match at the start alone, so this is a "starts with" test. The
    // rest of the label is left open.
    EXPECT_EQ(page->DriveBox->itemText(0).toStdString().rfind("Drive E: (128.00 MB) \u2014 card.img, ", 0), 0u)
        << page->DriveBox->itemText(0).toStdString();
    expectTidy(page, "recovery idle");
    saveScreenshot(page, "05-recovery-idle");
    page->butGetAll->click();
    EXPECT_EQ(page->DriveBox->count(), 2);
    EXPECT_EQ(page->DriveBox->itemText(1).toStdString(), "Drive F: (0MB)");
    page->xpbutRescan->click();

    bool shotRunning = false;
    // Runs while the click on the start button below is still being handled, which is the one
    // chance to see the page in mid-run. It must be set before that click.
    shooting.onPump = [&](int) {
        // Progress can jump, so the test is a threshold with a flag and not an exact value: going
        // from 33 to 37 takes the picture once, at 37.
        if (!shotRunning && page->ProgressVisibleNow() && page->ProgressBar->value() >= 35) {
            shotRunning = true;
            expectTidy(page, "recovery running");
            saveScreenshot(page, "06-recovery-running");
        }
    };
    // The Deep Scan follows (the page's tick box); the run ends on the result page.
    page->xpbutStart->click();
    // Fails if the run never pumped the interface with visible progress of 35 or more, so a
    // missing picture does not pass unnoticed.
    EXPECT_TRUE(shotRunning);
    ASSERT_TRUE(page->resultShown()) << boxList();
    expectTidy(page, "recovery finished");
    saveScreenshot(page, "07-recovery-finished");
    // The boxes of the run as the person sees them.
    for (const auto& b : shooting.boxes) {
        std::string name = "08-box-" + b.title;
        // Turns a title into a file name: "Deep Scan" gives "08-box-deep-scan". The cast to
        // unsigned char is needed because std::tolower is undefined for negative values, which
        // bytes of non-ASCII text can be. Boxes with equal titles get equal names.
        for (char& c : name) c = c == ' ' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        shootBox(b.text, b.title, b.icon, b.buttons == Buttons::YesNo, name);
    }
    page->resultPanel->viewFiles->click();
    QCoreApplication::processEvents();

    ViewerPage* viewer = app.viewer();
    ASSERT_NE(viewer, nullptr) << boxList();
    ASSERT_GT(viewer->model()->rowCount(), 10);
    viewer->model()->decodeAllNow();
    expectTidy(viewer, "viewer");
    saveScreenshot(viewer, "09-viewer-vudev-azoz");

    // The Deep Scan view with a few files that are not pictures.
    for (const char* name : {"09001.avi", "09002.mp3", "09003.cr2", "09004.png"})
        std::ofstream(base + "My Recovered Device/Deep Scan/" + name) << "x";
    // The four files are on disk before the view is switched. Each holds the single byte x, so
    // even 09004.png has a picture's extension but nothing that can be decoded.
    viewer->xpDeep->click();
    viewer->model()->decodeAllNow();
    viewer->ImgThumb->scrollToBottom();
    saveScreenshot(viewer, "10-viewer-deep-scan");
}

TEST_F(Screenshots, ResultPageAndTheViewerOnALargeScreen) {
    const fs::path card = demoCard();
    if (card.empty()) GTEST_SKIP() << "the demo card cannot be made here (python3 with PIL is needed)";
    useDrives("E=" + card.string() + ",removable");
    setDestDir(tmp / "Pictures");
    fs::create_directories(tmp / "Pictures");
    App& app = App::instance();
    ASSERT_TRUE(app.showMainMenu());
    RecoveryPage* page = app.openRecoveryWizard();
    app.mainMenu()->hide();
    // The Deep Scan follows; the page keeps the result.
    page->xpbutStart->click();
    ASSERT_TRUE(page->resultShown()) << boxList();
    expectTidy(page, "result");
    saveScreenshot(page, "07b-recovery-result");

    page->resultPanel->viewFiles->click();
    QCoreApplication::processEvents();
    ViewerPage* viewer = app.viewer();
    ASSERT_NE(viewer, nullptr);
    viewer->resize(1920, 1080);
    // Lets the layout take on the new size, since the column check below measures the viewport.
    QCoreApplication::processEvents();
    viewer->model()->decodeAllNow();
    QCoreApplication::processEvents();
    // The grid uses the width: many more than the drawn size's few columns.
    const QRect first = viewer->ImgThumb->visualRect(viewer->ImgThumb->model()->index(0, 0));
    // Whole columns by integer division: a 1900 pixel viewport with 180 pixel items gives 10 and
    // just passes. The max keeps an empty item rectangle from causing a division by zero.
    EXPECT_GE(viewer->ImgThumb->viewport()->width() / std::max(1, first.width()), 10);
    expectTidy(viewer, "viewer 1920x1080");
    saveScreenshot(viewer, "15-viewer-1920-grid");
    viewer->setOrder(FileOrder::Size);
    viewer->setListMode(true);
    // The order and list mode are set first, so row 1 is the second row of the list as ordered by
    // size. The Rows flag extends the selection from column 0 to the whole row.
    viewer->FileList->selectionModel()->select(viewer->FileList->model()->index(1, 0),
                                                QItemSelectionModel::Select | QItemSelectionModel::Rows);
    viewer->FileList->setCurrentIndex(viewer->FileList->model()->index(1, 0));
    viewer->butPreview->setChecked(true);
    // Gives queued events and short timers time to run after the preview is switched on, before
    // the page is checked and grabbed.
    processEventsFor(50);
    expectTidy(viewer, "viewer list");
    saveScreenshot(viewer, "16-viewer-1920-list-preview");
}

// The destination has its recovery folder but no files in it, and the viewer is opened directly,
// without the main menu.
TEST_F(Screenshots, ViewerBeforeAnyRecovery) {
    setDestDir(tmp / "Empty");
    fs::create_directories(tmp / "Empty/My Recovered Device/Vudev Azoz");
    App& app = App::instance();
    ViewerPage* v = app.openViewer();
    expectTidy(v, "viewer empty");
    saveScreenshot(v, "11-viewer-no-files");
}

TEST_F(Screenshots, ToolsPage) {
    const fs::path img = tmp / "card.img";
    // resize_file needs an existing file, so an empty one is made first. It is then grown to 64 <<
    // 20 = 67108864 bytes (64 MB), which read as zeros.
    std::ofstream(img).close();
    fs::resize_file(img, 64u << 20);
    useDrives("E=" + img.string() + ",removable");
    setDestDir(tmp / "home/Documents");
    App& app = App::instance();
    ToolsPage* t = app.openTools();
    expectTidy(t, "tools");
    saveScreenshot(t, "12-tools");
    t->optBackup->click();
    expectTidy(t, "tools backup");
    saveScreenshot(t, "13-tools-backup");
    t->optChangeDir->click();
    // cmdGo acts on the option chosen before it: here it brings up the destination chooser, and
    // with optBackup it starts a backup.
    t->cmdGo->click();
    expectTidy(t, "tools chooser");
    saveScreenshot(t, "14-tools-destination");
}

// The device tools name the card as the recovery page does, and a backup
// shows one progress line, in both languages.
TEST_F(Screenshots, TheDeviceToolsNameTheCardAndABackupInProgress) {
    const fs::path card = demoCard();
    if (card.empty()) GTEST_SKIP() << "the demo card cannot be made here (python3 with PIL is needed)";
    for (const char* lang : {"C", "de_DE.UTF-8"}) {
        SCOPED_TRACE(lang);
        // Set before the page is opened, so that its texts are built in this language.
        ScopedEnv language("LANG", lang);
        const std::string prefix = std::string(lang) == "C" ? "13b" : "de-13b";
        useDrives("E=" + card.string() + ",removable,slow=2000");
        setDestDir(tmp / "home/Documents");
        ToolsPage* t = App::instance().openTools();
        t->optBackup->click();
        EXPECT_NE(t->DriveBox->currentText().toStdString().find("card.img, CANON_DC, FAT32"), std::string::npos)
            << t->DriveBox->currentText().toStdString();
        expectTidy(t, "tools naming the card");
        saveScreenshot(t, prefix + "-tools-card");
        // The path for the image is scripted before cmdGo is clicked, and its name carries the
        // prefix so that the two languages write different files.
        shooting.files = {(tmp / (prefix + ".img")).string()};
        bool shot = false;
        shooting.onPump = [&](int) {
            if (!shot && t->lblRescue->isVisible() && t->progress->value() > 20) {
                // Set before the picture and the click on cancel, so that a pump caused by either
                // of them cannot enter this branch again.
                shot = true;
                expectTidy(t, "backup running");
                saveScreenshot(t, prefix + "-backup-running");
                // Cancelling from inside the hook ends the backup once the picture is taken, so
                // the click on cmdGo returns without copying the whole slowed card.
                t->cmdCancel->click();
            }
        };
        t->cmdGo->click();
        EXPECT_TRUE(shot);
        // The hook holds references to shot, t and prefix, which end with this pass of the loop,
        // while shooting lives on. It has to be cleared before they go.
        shooting.onPump = {};
        t->closePage();
        QCoreApplication::processEvents();
    }
}

TEST_F(Screenshots, GermanTextsFitEveryPage) {
    ScopedEnv lang("LANG", "de_DE.UTF-8");
    setDestDir(tmp / "Bilder");
    std::filesystem::create_directories(tmp / "Bilder/My Recovered Device/Vudev Azoz");
    App& app = App::instance();
    ASSERT_TRUE(app.showMainMenu());
    MainMenuPage* menu = app.mainMenu();
    // Confirms that the language took effect. Otherwise the checks below could pass on English
    // texts.
    EXPECT_EQ(menu->language(), "German");
    expectTidy(menu, "German main menu");
    saveScreenshot(menu, "de-main-menu");
    RecoveryPage* r = app.openRecoveryWizard();
    expectTidy(r, "German recovery");
    saveScreenshot(r, "de-recovery");
    r->closePage();
    ViewerPage* v = app.openViewer();
    expectTidy(v, "German viewer");
    saveScreenshot(v, "de-viewer");
    v->closePage();
    ToolsPage* t = app.openTools();
    t->optChangeDir->click();
    t->cmdGo->click();
    expectTidy(t, "German tools");
    saveScreenshot(t, "de-tools");
    t->closePage();
    AboutPage* a = app.openAbout();
    expectTidy(a, "German about");
    saveScreenshot(a, "de-about");
    a->closePage();
    shootBox(menu->texts().exitQuestion(), menu->texts().exitTitle(), Icon::Question, true, "de-box-close");
    // The result page in German, and before it the page of a run under way:
    // what is done of the pass, how fast, the time left.
    RecoveryPage* rr = app.openRecoveryWizard();
    // No recovery runs here: the page is put into its running state by hand, so the figures are
    // the same each time.
    rr->driveListVisible = false;
    rr->statisticsVisible = true;
    rr->progressVisible = true;
    rr->setFileCount(24);
    rr->setStatus(rr->texts().line(RecoveryLine::Scanning));
    rr->setProgressUnits(0, 20000, 512);
    rr->setProgress(0);
    // Units are 512 bytes: 7600 of them are 3891200 bytes, or 3.7 MB, and 20000 are 10240000
    // bytes, or 9.8 MB. 7600 / 20000 is the 38 percent set next.
    rr->setProgressUnits(7600, 20000, 512);
    rr->setProgress(38);
    EXPECT_EQ(rr->LabelRate->text().toStdString(), "3.7 MB von 9.8 MB") << "no speed within the first second";
    expectTidy(rr, "German recovery running");
    saveScreenshot(rr, "de-recovery-running");
    RecoveryOutcome o;
    o.turboCount = 12;
    o.deepScanRan = true;
    o.deepCount = 3;
    // Filled in by hand like the other fields, so it has to be kept equal to the two counts: 12 +
    // 3 = 15.
    o.total = 15;
    o.turboStopped = true;
    // The slash at the end is needed because the damaged file's path is appended to it directly.
    o.baseFolder = (tmp / "Bilder").string() + "/";
    o.damagedFiles = {o.baseFolder + "My Recovered Device/Vudev Azoz/IMG_0004.JPG"};
    rr->showResult(o);
    EXPECT_EQ(rr->resultPanel->headline->text().toStdString(), "Die Wiederherstellung wurde angehalten.");
    expectTidy(rr, "German result");
    saveScreenshot(rr, "de-result");
    // A reader that went away: how to go on, in German.
    RecoveryOutcome gone;
    gone.readerGone = true;
    gone.baseFolder = o.baseFolder;
    // Shown on the same page as the stopped result, so this also checks that a second outcome
    // replaces the headline of the first.
    rr->showResult(gone);
    EXPECT_EQ(rr->resultPanel->headline->text().toStdString().rfind("Die Wiederherstellung endete vorzeitig", 0), 0u)
        << rr->resultPanel->headline->text().toStdString();
    expectTidy(rr, "German result after the reader went away");
    saveScreenshot(rr, "de-result-reader-gone");
    // The question after the file system pass, whose count leaves out the old folders.
    const RecoveryWizardTexts& w = rr->texts();
    const std::string oldFolders = desktopTexts().line(DesktopLine::OldFoldersNext);
    EXPECT_NE(oldFolders.find("Formatieren"), std::string::npos) << oldFolders;
    // The question is joined from separate translated lines around the count, so its length is
    // known only when it is put together. That is why the whole box is rendered.
    shootBox(w.line(RecoveryLine::TurboFound) + " 24 " + w.line(RecoveryLine::FilesWord) + " " + oldFolders + "\r\n\r\n" +
                 w.line(RecoveryLine::DeepScanOffer),
             w.line(RecoveryLine::TurboFinishedTitle), Icon::Question, true, "de-box-deep-scan-question");
}

// A card whose boot sector cannot be read: the run reads the volume from the
// backup boot sector, saves the files and says on the result page what it
// could not read, in the person's language.
TEST_F(Screenshots, ACardWithAnUnreadableBootSector) {
    const fs::path card = demoCard();
    if (card.empty()) GTEST_SKIP() << "the demo card cannot be made here (python3 with PIL is needed)";
    for (const char* lang : {"C", "de_DE.UTF-8"}) {
        SCOPED_TRACE(lang);
        ScopedEnv language("LANG", lang);
        const bool german = std::string(lang) != "C";
        const std::string prefix = german ? "de-17" : "17";
        const std::string backupUsed = german ? "Sicherungskopie in Sektor 6 wurde verwendet" : "its backup at sector 6 was used";
        // Makes sector 0 unreadable, which forces the run to the backup boot sector that the notes
        // must mention.
        useDrives("E=" + card.string() + ",removable,bad=0");
        setDestDir(tmp / prefix);
        fs::create_directories(tmp / prefix);
        // The interface outlives each pass of the loop. Without this, boxList() in a failure
        // message would also list the boxes of the previous language.
        shooting.boxes.clear();
        App& app = App::instance();
        ASSERT_TRUE(app.showMainMenu());
        RecoveryPage* page = app.openRecoveryWizard();
        app.mainMenu()->hide();
        page->xpbutStart->click();
        ASSERT_TRUE(page->resultShown()) << boxList();
        // What the pass could not read is on the result page, in the person's language.
        const std::string notes = page->resultPanel->notes->text().toStdString();
        EXPECT_NE(notes.find(backupUsed), std::string::npos) << notes;
        if (german) {
            EXPECT_NE(notes.find("Der Bootsektor (Sektor 0) konnte nicht gelesen werden"), std::string::npos) << notes;
            // Finding the German sentence is not enough, since an English one could stand beside
            // it. This rejects notes that mix the two.
            EXPECT_EQ(notes.find("boot sector"), std::string::npos) << "no English sentence: " << notes;
        }
        expectTidy(page, "result of a damaged card");
        saveScreenshot(page, prefix + "-result-unreadable-boot-sector");
        page->closePage();
    }
}

// A whole run over a card with unreadable sectors inside its photos, the
// Deep Scan left out: the result page lists the damaged files and offers the
// Deep Scan, in both languages.
TEST_F(Screenshots, TheResultPageWithDamagedFilesAndTheDeepScanOffered) {
    const fs::path card = demoCard();
    if (card.empty()) GTEST_SKIP() << "the demo card cannot be made here (python3 with PIL is needed)";
    for (const char* lang : {"C", "de_DE.UTF-8"}) {
        SCOPED_TRACE(lang);
        ScopedEnv language("LANG", lang);
        const std::string prefix = std::string(lang) == "C" ? "07c" : "de-07c";
        // Two separate ranges of bad sectors, joined by a plus sign.
        useDrives("E=" + card.string() + ",removable,bad=20000-20003+40000-40001");
        setDestDir(tmp / prefix);
        fs::create_directories(tmp / prefix);
        App& app = App::instance();
        ASSERT_TRUE(app.showMainMenu());
        RecoveryPage* page = app.openRecoveryWizard();
        app.mainMenu()->hide();
        // Must be unticked before the start, or the Deep Scan would follow within the same run and
        // there would be no reason to offer it afterwards.
        page->chkDeepScan->setChecked(false);
        page->xpbutStart->click();
        ASSERT_TRUE(page->resultShown()) << boxList();
        EXPECT_GT(page->resultPanel->damagedList->count(), 0) << boxList();
        // isVisible() is true only when all parent widgets are shown too, so this also proves that
        // the result panel is on screen.
        EXPECT_TRUE(page->resultPanel->deepScanNow->isVisible());
        expectTidy(page, "result with damaged files");
        saveScreenshot(page, prefix + "-result-damaged");
        page->closePage();
    }
}

TEST_F(Screenshots, ViewerWithRawsVideosAndDamagedFiles) {
    const std::string base = setDestDir(tmp / "Checked");
    const fs::path deep = fs::path(base) / "My Recovered Device" / "Deep Scan";
    fs::create_directories(fs::path(base) / "My Recovered Device" / "Vudev Azoz");
    if (!MakeCheckedDeepScanFolder(deep)) GTEST_SKIP() << "shared test data not found at " << testDataDir();
    // A phone's HEIC photo and an action camera's H.265 clip beside them.
    runCommand("heif-enc -q 50 '" + (testDataDir() / "jpeg" / "Nikon_D90__DSC_0003.JPG").string() + "' -o '" +
               (deep / "00020.HEIC").string() + "' >/dev/null");
    // Makes a one second test clip of 25 frames, so no video has to be kept with the test data.
    // The hvc1 tag sets the code under which the MP4 file announces its H.265 stream.
    runCommand("ffmpeg -loglevel error -f lavfi -i testsrc=size=320x240:rate=25 -t 1 -c:v libx265 "
               "-x265-params log-level=error -tag:v hvc1 '" + (deep / "00021.MP4").string() + "'");
    ViewerPage* v = App::instance().openViewer();
    v->xpDeep->click();
    v->model()->decodeAllNow();
    expectTidy(v, "viewer with checks");
    saveScreenshot(v, "12-viewer-raw-video-damaged");
    // Looks the entry up by its stored enum value and not by position or text, so it holds when
    // entries are reordered or translated.
    v->cboFilter->setCurrentIndex(v->cboFilter->findData(static_cast<int>(ViewFilter::DamagedOnly)));
    // Repeated because the filter has changed which files the view shows since the last decoding.
    v->model()->decodeAllNow();
    saveScreenshot(v, "13-viewer-damaged-only");
}
