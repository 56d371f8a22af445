// The recovered files viewer: the picture each file is shown with, the
// folders of both views, the no-files and missing-folder statuses, opening a
// file, and the page's thumbnails decoded off the user-interface thread.

#include <QScreen>
#include "GuiTestSupport.h"
#include "camrescue/shell/Settings.h"

#include "camrescue/shell/LanguageStrings.h"
#include "camrescue/shell/qt/App.h"
#include "camrescue/viewer/ViewerLogic.h"
#include "camrescue/shell/qt/MainMenuPage.h"
#include "camrescue/viewer/qt/ViewerPage.h"

#include <QTest>

#include <fstream>

using namespace camrescue;
using namespace camrescue::test;
namespace fs = std::filesystem;

// The picture is chosen from the name alone, so the folders here need not exist. The recovery
// folder is passed with its final slash and the program folder without one. The extension is what
// follows the last dot, in any case of letters: "a.b.mov" counts as mov, while "photo.jpg." ends
// in an empty extension and gets the unknown picture.
TEST(ViewerPictures, PlaceholderTable) {
    const std::string prog = "/opt/camrescue";
    const std::string folder = "/r/Deep Scan/";
    struct Case {
        const char* name;
        std::string picture;
    } cases[] = {
        {"00001.jpg", folder + "00001.jpg"},
        {"00002.avi", prog + "/Images/movie.jpg"},
        {"00003.mp3", prog + "/Images/music.jpg"},
        {"00004.cr2", prog + "/Images/RAW.jpg"},
        {"00005.png", prog + "/Images/unknown.jpg"},
        {"photo.JPG", folder + "photo.JPG"},
        {"photo.jpeg", folder + "photo.jpeg"},  // every JPEG name is shown as itself
        {"IMG_0001.HEIC", prog + "/Images/unknown.jpg"},  // decoded for its thumbnail, no file to show
        {"GOPR0001.GPR", prog + "/Images/RAW.jpg"},
        {"VOICE.AMR", prog + "/Images/music.jpg"},
        {"clip.MPEG", prog + "/Images/movie.jpg"},
        {"a.b.mov", prog + "/Images/movie.jpg"},
        {"song.Wma", prog + "/Images/music.jpg"},
        {"scan.tiff", prog + "/Images/RAW.jpg"},
        {"DSC_1.NEF", prog + "/Images/RAW.jpg"},
        {"README", prog + "/Images/unknown.jpg"},  // no extension
        {"photo.jpg.", prog + "/Images/unknown.jpg"},
    };
    for (const Case& c : cases) EXPECT_EQ(PictureFor(folder, c.name, prog), c.picture) << c.name;
    EXPECT_EQ(GetExtensionName("a.b.mov"), "mov");
    EXPECT_EQ(GetExtensionName("README"), "");
}

TEST(ViewerPictures, ThePlaceholderFilesShipWithTheProgram) {
    for (const char* name : {"movie.jpg", "music.jpg", "RAW.jpg", "unknown.jpg"}) {
        // A missing file and an unreadable one both give a null image, so this covers a wrong
        // install path as well as a damaged picture.
        const QImage img(QString::fromStdString((binDir() / "Images" / name).string()));
        EXPECT_FALSE(img.isNull()) << name;
        EXPECT_GE(img.width(), 160) << name;
    }
}

// Two kinds of test share this fixture: those that drive ViewerLogic directly against a plain
// record, and those that open the real page through App.
class ViewerTest : public GuiTest {
protected:
    // The base fixture's own set-up comes first, since the steps after it use its folders and
    // settings. The destination is set before any viewer exists, because loading reads it.
    void SetUp() override {
        GuiTest::SetUp();
        LoadImageViewerTexts(texts, "English");
        base = setDestDir(tmp / "Pictures");
        fs::create_directories(tmp / "Pictures");
    }
    // One byte is enough where the name alone matters. Tests that decode a picture write a real
    // JPEG instead.
    void touch(const std::string& rel) {
        fs::create_directories(fs::path(base + rel).parent_path());
        std::ofstream(base + rel) << "x";
    }
    std::vector<std::string> captions() const {
        std::vector<std::string> c;
        for (const auto& i : view.items) c.push_back(i.caption);
        return c;
    }

    ImageViewerTexts texts;
    // The logic writes into this record what the page would show, so its tests read fields here in
    // place of widgets. Clearing it is left to the logic: it must be right after every switch, not
    // just after the first load.
    ViewerRecord view;
    // Ends with a slash, so names below the destination are appended to it directly.
    std::string base;
};

TEST_F(ViewerTest, DeepScanFolderShowsEachFileWithItsPicture) {
    for (const char* n : {"00001.jpg", "00002.avi", "00003.mp3", "00004.cr2", "00005.png"})
        touch(std::string("My Recovered Device/Deep Scan/") + n);
    fs::create_directories(base + "My Recovered Device/Deep Scan/sub");  // folders are not listed
    fs::create_directories(base + "My Recovered Device/Vudev Azoz");
    ViewerLogic logic(view, texts, binDir().string());
    // Load shows the Vudev Azoz folder first, which is empty here. The switch to Deep Scan then
    // has to replace its no-files status as well as its list.
    logic.load();
    logic.optionChanged(ViewKind::Deep, true);
    EXPECT_EQ(logic.shownFolder(), base + "My Recovered Device/Deep Scan/");
    // Five files and a subfolder were made. The items come in name order, which is why the checks
    // below can go by index.
    ASSERT_EQ(view.items.size(), 5u);
    const std::string img = binDir().string() + "/Images/";
    EXPECT_EQ(view.items[0].picture, base + "My Recovered Device/Deep Scan/00001.jpg");
    EXPECT_EQ(view.items[1].picture, img + "movie.jpg");
    EXPECT_EQ(view.items[2].picture, img + "music.jpg");
    EXPECT_EQ(view.items[3].picture, img + "RAW.jpg");
    EXPECT_EQ(view.items[4].picture, img + "unknown.jpg");
    EXPECT_EQ(view.status, "Loading thumbnails...");
    EXPECT_TRUE(view.statusVisible);
    // The count covers both the load, which met an empty folder, and the switch to a filled one.
    // It must be one start, not two.
    EXPECT_EQ(view.timerStarts, 1);
    // No real timer runs in the logic tests, so the test delivers the tick itself. A tick ends the
    // loading status, while a no-files status has to survive it.
    logic.timerTick();
    EXPECT_FALSE(view.statusVisible);
    EXPECT_TRUE(scripted.boxes.empty()) << boxList();
}

TEST_F(ViewerTest, EmptyFoldersNameBothViewsInTheirOrder) {
    fs::create_directories(base + "My Recovered Device/Vudev Azoz");
    fs::create_directories(base + "My Recovered Device/Deep Scan");
    ViewerLogic logic(view, texts, binDir().string());
    logic.load();
    EXPECT_EQ(view.status, "There are no files in the Vudev Azoz folder. Look in the Deep Scan folder.");
    EXPECT_TRUE(view.statusVisible);
    logic.timerTick();  // the no-files status stays
    EXPECT_TRUE(view.statusVisible);
    // The same sentence is built with the two folder names swapped: the one on show comes first
    // and the one to try next comes second.
    logic.optionChanged(ViewKind::Deep, true);
    EXPECT_EQ(view.status, "There are no files in the Deep Scan folder. Look in the Vudev Azoz folder.");
    EXPECT_EQ(view.selected, ViewKind::Deep);
}

TEST_F(ViewerTest, BeforeAnyRecoveryTheMissingFolderMessageComesOnce) {
    ViewerLogic logic(view, texts, binDir().string());
    // Nothing exists below the destination yet. That is a different case from an empty view
    // folder: the user gets a box, and the recovery folder is created but not the view folders in
    // it.
    logic.load();
    ASSERT_EQ(scripted.boxes.size(), 1u);
    EXPECT_EQ(scripted.boxes[0].text,
              "No recovered files were found, because no recovery has been run yet.\r\n\r\nTo start one, choose Recover "
              "files from a memory card in the main menu.");
    EXPECT_EQ(scripted.boxes[0].title, "No Recovered Files");
    EXPECT_EQ(scripted.boxes[0].icon, Icon::Information);
    EXPECT_TRUE(logic.folderMissing());
    EXPECT_TRUE(fs::is_directory(base + "My Recovered Device"));
    EXPECT_FALSE(fs::exists(base + "My Recovered Device/Vudev Azoz"));
    // Both views stay empty for the life of the page, with no second message.
    touch("My Recovered Device/Deep Scan/00001.jpg");
    // A file now exists, yet the list must stay empty. The missing folder was noted at load and is
    // not looked at again, so neither switch can fill the view or bring up the box a second time.
    logic.optionChanged(ViewKind::Deep, true);
    logic.optionChanged(ViewKind::Turbo, true);
    EXPECT_TRUE(view.items.empty());
    EXPECT_EQ(scripted.boxes.size(), 1u);
}

TEST_F(ViewerTest, AMissingViewFolderIsCreatedAndShowsTheNoFilesStatus) {
    // With the recovery folder in place a recovery counts as having been run. The missing view
    // folder is then created without a box, and the view behaves as if it had been empty all
    // along.
    fs::create_directories(base + "My Recovered Device");
    ViewerLogic logic(view, texts, binDir().string());
    logic.load();
    EXPECT_TRUE(scripted.boxes.empty()) << boxList();
    EXPECT_TRUE(fs::is_directory(base + "My Recovered Device/Vudev Azoz"));
    EXPECT_FALSE(logic.folderMissing());
    EXPECT_EQ(view.status, "There are no files in the Vudev Azoz folder. Look in the Deep Scan folder.");
}

TEST_F(ViewerTest, SelectingTheSelectedOptionShowsItsViewAgainAndEachSwitchReadsDestDir) {
    touch("My Recovered Device/Vudev Azoz/IMG_0001.JPG");
    fs::create_directories(base + "My Recovered Device/Deep Scan");
    ViewerLogic logic(view, texts, binDir().string());
    logic.load();
    EXPECT_EQ(captions(), std::vector<std::string>{"IMG_0001.JPG"});
    touch("My Recovered Device/Vudev Azoz/IMG_0002.JPG");
    // Choosing what is already chosen must read the folder again and not return early. The file
    // added after the load appears because of that.
    logic.optionChanged(ViewKind::Turbo, true);
    EXPECT_EQ(view.selected, ViewKind::Turbo);
    EXPECT_EQ(captions(), (std::vector<std::string>{"IMG_0001.JPG", "IMG_0002.JPG"}));
    // The changed option is no longer selected: the other one is.
    logic.optionChanged(ViewKind::Turbo, false);
    EXPECT_EQ(view.selected, ViewKind::Deep);
    EXPECT_TRUE(view.items.empty());
    // Another destination folder is picked up at the next switch.
    const std::string other = setDestDir(tmp / "Other");
    fs::create_directories(other + "My Recovered Device/Vudev Azoz");
    std::ofstream(other + "My Recovered Device/Vudev Azoz/X.JPG") << "x";
    // The destination is read at the switch and not kept from the load, so files come from the new
    // folder although the logic object is the same.
    logic.optionChanged(ViewKind::Turbo, true);
    EXPECT_EQ(logic.baseFolder(), other);
    EXPECT_EQ(captions(), std::vector<std::string>{"X.JPG"});
}

TEST_F(ViewerTest, OpeningAFileHandsItsFullPathToTheSystem) {
    touch("My Recovered Device/Vudev Azoz/IMG_0001.JPG");
    touch("My Recovered Device/Vudev Azoz/MVI_0002.MOV");
    ViewerLogic logic(view, texts, binDir().string());
    logic.load();
    // The index counts in the shown list, where names are in order: IMG_0001.JPG is 0 and
    // MVI_0002.MOV is 1.
    logic.openItem(1);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], base + "My Recovered Device/Vudev Azoz/MVI_0002.MOV");
    EXPECT_TRUE(scripted.boxes.empty());
    // From here the system refuses to open files. The viewer must report this in a box, as the
    // user would otherwise see nothing happen after the double-click.
    openSucceeds = false;
    logic.openItem(0);
    ASSERT_EQ(scripted.boxes.size(), 1u);
    EXPECT_EQ(scripted.boxes[0].text, "The file cannot be opened. No program is set up for this type of file.");
    EXPECT_EQ(scripted.boxes[0].title, "Cannot Open File");
    EXPECT_EQ(scripted.boxes[0].icon, Icon::Critical);
}

TEST_F(ViewerTest, PageDecodesPhotosOffTheUserInterfaceThread) {
    const std::string turbo = base + "My Recovered Device/Vudev Azoz/";
    for (int i = 1; i <= 3; ++i) writeJpeg(turbo + "IMG_000" + std::to_string(i) + ".JPG", 1600, 1200, i);
    touch("My Recovered Device/Vudev Azoz/MVI_0004.AVI");
    // A JPEG name with text inside reaches the decoder and fails there. Its row must still become
    // ready, or the view would wait for it without end.
    std::ofstream(turbo + "BROKEN.JPG") << "not a picture";
    ViewerPage* page = App::instance().openViewer();
    ThumbnailModel* m = page->model();
    ASSERT_EQ(m->rowCount(), 5);
    EXPECT_EQ(page->windowTitle().toStdString(), "camrescue - Recovered Files");
    EXPECT_EQ(plainText(page->xpTurbo), "Vudev Azoz results");
    EXPECT_TRUE(page->xpTurbo->isChecked());
    EXPECT_TRUE(page->lblStatus->isVisible());
    EXPECT_TRUE(page->Timer1->isActive());
    // The photos and the video's frame (here, for an empty file, its
    // placeholder) come from the workers.
    // Rows in name order: BROKEN.JPG, IMG_0001..3.JPG, MVI_0004.AVI.
    EXPECT_EQ(m->caption(0).toStdString(), "BROKEN.JPG");
    // Asking for the decoration is what queues a decode, so the results are dropped here. Going
    // through all rows makes the test independent of how many fit in the window.
    for (int row = 0; row < 5; ++row) m->data(m->index(row), Qt::DecorationRole);
    // The wait keeps the event loop running, which the finished pictures need to reach the model.
    // Ready means that the work on a row is over, not that the file could be decoded.
    QTRY_VERIFY_WITH_TIMEOUT(m->pictureReady(0) && m->pictureReady(1) && m->pictureReady(2) && m->pictureReady(3) &&
                                 m->pictureReady(4),
                             10000);
    // An empty video still shows its kind's placeholder, not the broken mark.
    EXPECT_FALSE(ThumbnailModel::decodeThumbnail(QString::fromStdString(turbo + "MVI_0004.AVI"), m->thumbSize()).isNull());
    // Row 1 is IMG_0001.JPG, as BROKEN.JPG sorts before it. The model gives out pixmaps of exactly
    // the thumbnail size, so that the items in the view line up.
    const QPixmap thumb = m->data(m->index(1), Qt::DecorationRole).value<QPixmap>();
    EXPECT_EQ(thumb.size(), m->thumbSize());
    // Scaled while decoding: the 1600x1200 photo fills the thumbnail's width.
    EXPECT_EQ(ThumbnailModel::decodeThumbnail(QString::fromStdString(turbo + "IMG_0001.JPG"), m->thumbSize()).width(),
              m->thumbSize().width());
    // Double-clicking opens the file.
    page->ImgThumb_ItemOpened(3);
    // Row 3 is IMG_0003.JPG and not the second photo, because the broken file takes row 0.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], turbo + "IMG_0003.JPG");
    // The timer hides the adding status.
    QTRY_VERIFY_WITH_TIMEOUT(!page->lblStatus->isVisible(), 6000);
}

TEST_F(ViewerTest, ALargeFolderDecodesOnlyWhatIsAskedFor) {
    const std::string turbo = base + "My Recovered Device/Vudev Azoz/";
    // One picture is encoded and then copied 5000 times, which is far cheaper than encoding each
    // one.
    writeJpeg(turbo + "seed.jpg", 800, 600, 1);
    for (int i = 0; i < 5000; ++i) {
        char name[32];
        // The five digits with leading zeros make name order and number order agree, so row 0 is
        // IMG_00000.JPG and row 2500 lies far down the list.
        std::snprintf(name, sizeof name, "IMG_%05d.JPG", i);
        fs::copy_file(turbo + "seed.jpg", turbo + name);
    }
    // The seed would otherwise count as a further row and break the check for 5000.
    fs::remove(turbo + "seed.jpg");
    ViewerPage* page = App::instance().openViewer();
    ThumbnailModel* m = page->model();
    ASSERT_EQ(m->rowCount(), 5000);
    // The view asks for pictures when it is painted, and that takes a pass of the event loop.
    // Without it no decode would have been requested yet.
    QCoreApplication::processEvents();
    // Only the items on screen were asked for; their pictures arrive.
    EXPECT_GT(m->decodeRequests(), 0);
    // A generous bound for what fits in a window. A model that asked for the whole folder would
    // reach 5000.
    EXPECT_LT(m->decodeRequests(), 200);
    QTRY_VERIFY_WITH_TIMEOUT(m->pictureReady(0), 10000);
    EXPECT_FALSE(m->pictureReady(2500));
    // Switching views empties the model and drops what is still queued.
    page->xpDeep->click();
    EXPECT_EQ(m->rowCount(), 0);
    // Decodes already under way cannot be taken back. The test lets them end and then handles
    // their events, so that a late result has its chance to disturb the emptied model.
    m->waitForDecoding();
    QCoreApplication::processEvents();
    EXPECT_EQ(m->rowCount(), 0);
}

// Which results and how they are laid out are two choices: choosing the list
// keeps the Deep Scan's results chosen, choosing results keeps the list.
TEST_F(ViewerTest, TheResultsChoiceAndTheLayoutChoiceAreApart) {
    ViewerPage* page = App::instance().openViewer();
    page->xpDeep->click();
    // If the two pairs of buttons formed one exclusive group, this click would clear the Deep Scan
    // choice.
    page->butList->click();
    EXPECT_TRUE(page->xpDeep->isChecked());
    EXPECT_TRUE(page->butList->isChecked());
    EXPECT_FALSE(page->butGrid->isChecked());
    page->xpTurbo->click();
    EXPECT_TRUE(page->butList->isChecked());
    EXPECT_FALSE(page->xpDeep->isChecked());
    page->butGrid->click();
    EXPECT_TRUE(page->xpTurbo->isChecked());
    EXPECT_FALSE(page->butList->isChecked());
}

// The preview shows a file of the folder on show: choosing the other results
// clears the one shown before.
TEST_F(ViewerTest, ThePreviewDoesNotKeepTheOtherFoldersFile) {
    const std::string turbo = base + "My Recovered Device/Vudev Azoz/", deep = base + "My Recovered Device/Deep Scan/";
    fs::create_directories(turbo);
    fs::create_directories(deep);
    // The names differ between the folders, so the caption alone tells which file the preview is
    // holding.
    writeJpeg(turbo + "IMG_0001.JPG", 64, 48, 10);
    writeJpeg(deep + "00001.JPG", 64, 48, 10);
    ViewerPage* page = App::instance().openViewer();
    page->butPreview->click();
    QCoreApplication::processEvents();
    // The index is taken from the view's own model, which need not be the page's thumbnail model:
    // an index of one model is not valid in another.
    page->ImgThumb->setCurrentIndex(page->ImgThumb->model()->index(0, 0));
    EXPECT_EQ(page->previewCaption->text().toStdString(), "IMG_0001.JPG");
    page->xpDeep->click();
    // Leaves open whether the caption is now empty or names a file of the new folder. Keeping the
    // old name is what must not happen.
    EXPECT_NE(page->previewCaption->text().toStdString(), "IMG_0001.JPG");
}

TEST_F(ViewerTest, CloseShowsTheMainMenu) {
    fs::create_directories(base + "My Recovered Device/Vudev Azoz");
    ViewerPage* page = App::instance().openViewer();
    EXPECT_TRUE(clippedTexts(page).empty()) << ::testing::PrintToString(clippedTexts(page));
    page->butClose->click();
    // The button goes dead with the first click, so a second one cannot close the page again.
    EXPECT_FALSE(page->butClose->isEnabled());
    ASSERT_NE(App::instance().mainMenu(), nullptr);
    EXPECT_TRUE(App::instance().mainMenu()->isVisible());
}

TEST_F(ViewerTest, ListModeSortingAndCopyToOfSeveralFiles) {
    // Three files of different sizes and dates.
    const std::string folder = base + "My Recovered Device/Vudev Azoz/";
    fs::create_directories(folder);
    const struct {
        const char* name;
        int kb;
        int ageHours;
    } files[] = {{"IMG_0002.JPG", 30, 1}, {"IMG_0010.JPG", 10, 3}, {"IMG_0001.JPG", 20, 2}};
    // The order of the three calls matters. The JPEG is brought to an exact size, so that 30 x
    // 1024 bytes reads "30 KB", and the date is set last, because resizing a file renews its
    // modification time.
    for (const auto& f : files) {
        writeJpeg(folder + f.name, 64, 48, f.kb);
        fs::resize_file(folder + f.name, static_cast<std::uintmax_t>(f.kb) * 1024);
        fs::last_write_time(folder + f.name, fs::file_time_type::clock::now() - std::chrono::hours(f.ageHours));
    }
    ViewerPage* page = App::instance().openViewer();
    ASSERT_EQ(page->model()->rowCount(), 3);
    // Reads the names through the sorting layer, whose rows are what the user sees, and not
    // through the model underneath.
    const auto order = [&] {
        std::vector<std::string> names;
        for (int r = 0; r < page->sorted()->rowCount(); ++r)
            names.push_back(QFileInfo(page->sorted()->pathAt(r)).fileName().toStdString());
        return names;
    };
    // By name as a person counts, newest first, largest first.
    EXPECT_EQ(order(), (std::vector<std::string>{"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0010.JPG"}));
    // The ages are 1, 3 and 2 hours for 0002, 0010 and 0001, so newest first gives 0002, 0001,
    // 0010.
    page->setOrder(FileOrder::Date);
    EXPECT_EQ(order(), (std::vector<std::string>{"IMG_0002.JPG", "IMG_0001.JPG", "IMG_0010.JPG"}));
    page->setOrder(FileOrder::Size);
    EXPECT_EQ(order(), (std::vector<std::string>{"IMG_0002.JPG", "IMG_0001.JPG", "IMG_0010.JPG"}));
    // Setting the order from code must also move the selector, or it would name an order that is
    // not in force.
    EXPECT_EQ(page->cmbSort->currentText().toStdString(), "Size");

    // The list shows name, size, date (and which date it is: these photos
    // carry no camera time) and the check.
    page->setListMode(true);
    EXPECT_TRUE(page->listMode());
    EXPECT_TRUE(page->FileList->isVisible());
    const QAbstractItemModel* m = page->FileList->model();
    ASSERT_EQ(m->columnCount(), 4);
    EXPECT_EQ(m->headerData(1, Qt::Horizontal).toString().toStdString(), "Size");
    EXPECT_EQ(m->headerData(3, Qt::Horizontal).toString().toStdString(), "Status");
    // The order by size is still in force in the list, so the largest file, of 30 KB, is in row 0.
    EXPECT_EQ(m->index(0, 0).data().toString().toStdString(), "IMG_0002.JPG");
    EXPECT_EQ(m->index(0, 1).data().toString().toStdString(), "30 KB");
    const std::string date = m->index(0, 2).data().toString().toStdString();
    EXPECT_NE(date.find(" (file date)"), std::string::npos) << date;
    EXPECT_EQ(m->index(0, 2).data(Qt::ToolTipRole).toString().toStdString().rfind("The date of the file's directory entry", 0), 0u);

    // Two files chosen, copied to a folder that has one of them already.
    const fs::path target = tmp / "Copies";
    fs::create_directories(target);
    // Four bytes, unlike any of the copied files, so a size check later tells whether this file
    // was replaced.
    std::ofstream(target / "IMG_0001.JPG") << "mine";
    auto* sel = page->FileList->selectionModel();
    // Adding whole rows without clearing lets the second call extend the first. Rows 0 and 1 are
    // IMG_0002.JPG and IMG_0001.JPG in the order by size.
    sel->select(m->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    sel->select(m->index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // The selection goes with the mode.
    page->setListMode(false);
    page->setListMode(true);
    // The files come back in the order shown, after a change to the grid and back. An entry lost
    // on the way would also be missing from the copy.
    EXPECT_EQ(page->selectedFiles(), (std::vector<std::string>{folder + "IMG_0002.JPG", folder + "IMG_0001.JPG"}));
    scripted.files = {target.string()};
    page->butCopy->click();
    ASSERT_EQ(scripted.fileChoices.size(), 1u);
    EXPECT_TRUE(scripted.fileChoices[0].folder);
    ASSERT_EQ(scripted.boxes.size(), 1u) << boxList();
    EXPECT_EQ(scripted.boxes[0].text, "2 file(s) copied to " + target.string());
    EXPECT_EQ(readFileBytes(target / "IMG_0002.JPG").size(), 30u * 1024);
    // The number goes before the extension, and the renamed copy counts as copied, which is why
    // the box says 2.
    EXPECT_EQ(readFileBytes(target / "IMG_0001 (2).JPG").size(), 20u * 1024);  // nothing overwritten
    EXPECT_EQ(readFileBytes(target / "IMG_0001.JPG").size(), 4u);

    // Opening an item in a sorted view opens that file.
    page->FileList->activated(m->index(2, 0));
    // Row 2 in the order by size is the 10 KB file, so the row must be traced back through the
    // sorting before a path is opened.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], folder + "IMG_0010.JPG");
}

TEST_F(ViewerTest, TheWindowComesBackAtTheSizeItWasLeftAt) {
    ViewerPage* page = App::instance().openViewer();
    const QSize drawn = page->size();
    // Growth is capped by the free screen area and never goes below the drawn size. For example, a
    // window 900 wide asks for 960 on a screen 1280 wide, for 920 on one 920 wide, and stays at
    // 900 on one 800 wide.
    const QRect room = QApplication::primaryScreen()->availableGeometry();
    // Larger than it was drawn, as far as the screen allows.
    const QSize wanted(std::max(drawn.width(), std::min(drawn.width() + 60, room.width())),
                       std::max(drawn.height(), std::min(drawn.height() + 40, room.height())));
    // If both sizes were equal, the later comparison would hold even with nothing remembered, so
    // the test stops here instead.
    ASSERT_NE(wanted, drawn) << "the screen leaves no room to grow";
    page->resize(wanted);
    page->closePage();
    // Lets the close run to its end before the viewer is opened again, so that the size comes from
    // the settings and not from the old window.
    QCoreApplication::processEvents();
    page = App::instance().openViewer();
    EXPECT_EQ(page->size(), wanted);
    // Maximized, it opens maximized.
    page->showMaximized();
    EXPECT_TRUE(page->isMaximized());
    page->closePage();
    // A word is stored in place of a size. It is read before any events are handled, so closePage
    // itself has to write it.
    EXPECT_EQ(ReadRegistryString(kSettingsKey, "ViewerSize"), "maximized");
    QCoreApplication::processEvents();
    page = App::instance().openViewer();
    // The state is a set of flags, so the maximized bit is tested by itself and others may be set
    // beside it.
    EXPECT_TRUE(page->windowState() & Qt::WindowMaximized);
}
