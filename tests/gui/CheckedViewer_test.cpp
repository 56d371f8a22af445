// The viewer with the saved files' checks: pictures of raws and videos, a
// badge on damaged files, the whole/damaged filter and duplicates shown once.

#include "CheckedResults.h"
#include "GuiTestSupport.h"

#include "camrescue/shell/qt/App.h"
#include "camrescue/viewer/qt/ThumbnailSources.h"
#include "camrescue/viewer/qt/ViewerPage.h"

#include <QTest>

using namespace camrescue;
using namespace camrescue::test;
namespace fs = std::filesystem;

namespace {

class CheckedViewerTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        base = setDestDir(tmp / "Pictures");
        deep = fs::path(base) / "My Recovered Device" / "Deep Scan";
        fs::create_directories(fs::path(base) / "My Recovered Device" / "Vudev Azoz");
    }
    static std::vector<std::string> captions(ThumbnailModel* m) {
        std::vector<std::string> c;
        for (int row = 0; row < m->rowCount(); ++row) c.push_back(m->caption(row).toStdString());
        return c;
    }
    std::string base;
    fs::path deep;
};

TEST_F(CheckedViewerTest, DamagedFilesWearABadgeAndTheFilterPicksWholeOrDamaged) {
    if (!MakeCheckedDeepScanFolder(deep)) GTEST_SKIP() << "shared test data not found at " << testDataDir();
    ViewerPage* page = App::instance().openViewer();
    page->xpDeep->click();
    ThumbnailModel* m = page->model();
    // 00002.JPG has 00001.JPG's bytes: shown once.
    EXPECT_EQ(captions(m), (std::vector<std::string>{"00001.JPG", "00003.JPG", "00004.CRW", "00005.AVI", "00005.THM",
                                                     "00006.MOV", "00007.WAV", "00008.JPG"}));
    for (int row = 0; row < m->rowCount(); ++row)
        EXPECT_EQ(m->damaged(row), m->caption(row) == "00003.JPG") << m->caption(row).toStdString();
    const QString tip = m->data(m->index(1), Qt::ToolTipRole).toString();
    EXPECT_TRUE(tip.contains("Damaged: the file ends inside the picture")) << tip.toStdString();
    // The list says each file's check in a column of its own, and the camera's date where a photo has one.
    page->setListMode(true);
    const QAbstractItemModel* list = page->FileList->model();
    for (int row = 0; row < list->rowCount(); ++row) {
        const std::string name = list->index(row, 0).data().toString().toStdString();
        EXPECT_EQ(list->index(row, 3).data().toString().toStdString(), name == "00003.JPG" ? "Damaged" : "Whole") << name;
        if (name == "00001.JPG") {
            EXPECT_NE(list->index(row, 2).data().toString().toStdString().find(" (taken)"), std::string::npos)
                << list->index(row, 2).data().toString().toStdString();
        }
    }
    page->setListMode(false);

    page->cboFilter->setCurrentIndex(page->cboFilter->findData(static_cast<int>(ViewFilter::DamagedOnly)));
    EXPECT_EQ(captions(m), std::vector<std::string>{"00003.JPG"});
    page->cboFilter->setCurrentIndex(page->cboFilter->findData(static_cast<int>(ViewFilter::WholeOnly)));
    EXPECT_EQ(m->rowCount(), 7);
    for (int row = 0; row < m->rowCount(); ++row) EXPECT_FALSE(m->damaged(row));
    // Opening still opens the file shown in that place.
    page->ImgThumb_ItemOpened(1);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], (deep / "00004.CRW").string());
}

TEST_F(CheckedViewerTest, APhotoPutBackTogetherSaysSoInItsTooltip) {
    if (!MakeCheckedDeepScanFolder(deep)) GTEST_SKIP() << "shared test data not found at " << testDataDir();
    // The run's check of a photo put back together from three pieces.
    verify::FileCheck put = verify::CheckFile((deep / "00008.JPG").string());
    put.pieces = 3;
    ASSERT_EQ(verify::WriteCheckIndexes({{(deep / "00008.JPG").string(), put}}), "");
    ViewerPage* page = App::instance().openViewer();
    page->xpDeep->click();
    ThumbnailModel* m = page->model();
    for (int row = 0; row < m->rowCount(); ++row) {
        const QString tip = m->data(m->index(row), Qt::ToolTipRole).toString();
        EXPECT_EQ(tip.contains("Put back together from 3 pieces found on the card"), m->caption(row) == "00008.JPG")
            << tip.toStdString();
    }
}

TEST_F(CheckedViewerTest, RawsAndVideosShowTheirOwnPictureAndAudioItsLength) {
    if (!MakeCheckedDeepScanFolder(deep)) GTEST_SKIP() << "shared test data not found at " << testDataDir();
    const QSize box(160, 120);
    const auto placeholder = [&](const char* name) {
        return ReadScaledImage(QString::fromStdString((binDir() / "Images" / name).string()), box);
    };
    struct {
        const char* file;
        const char* placeholder;
    } cases[] = {{"00004.CRW", "RAW.jpg"},  {"00005.AVI", "movie.jpg"}, {"00006.MOV", "movie.jpg"},
                 {"00007.WAV", "music.jpg"}, {"00005.THM", "unknown.jpg"}, {"00010.MP4", "movie.jpg"},
                 {"00011.HEIC", "unknown.jpg"}, {"00012.MP4", "movie.jpg"}};
    // A container the viewer's own list of movies does not name.
    fs::copy_file(testDataDir() / "video" / "mei__with-gps.mp4", deep / "00010.MP4");
    // A phone's photo, decoded by libheif (heif-enc makes it from a camera's JPEG).
    ASSERT_EQ(runCommand("heif-enc -q 50 '" + (testDataDir() / "jpeg" / "Kodak_DC210__DCP15614.JPG").string() + "' -o '" +
                         (deep / "00011.HEIC").string() + "' >/dev/null"),
              0);
    // An action camera's H.265 clip (ffmpeg makes it from its test pattern).
    ASSERT_EQ(runCommand("ffmpeg -loglevel error -f lavfi -i testsrc=size=320x240:rate=25 -t 1 -c:v libx265 "
                         "-x265-params log-level=error -tag:v hvc1 '" + (deep / "00012.MP4").string() + "'"),
              0);
    for (const auto& c : cases) {
        const QImage image = LoadThumbnailImage(QString::fromStdString((deep / c.file).string()), box);
        ASSERT_FALSE(image.isNull()) << c.file;
        EXPECT_LE(image.width(), box.width()) << c.file;
        EXPECT_LE(image.height(), box.height()) << c.file;
        // Not the kind's placeholder as it ships: a preview, a frame, or the
        // icon with the playing time written on it.
        EXPECT_NE(image.convertToFormat(QImage::Format_RGB32),
                  placeholder(c.placeholder).convertToFormat(QImage::Format_RGB32))
            << c.file;
    }
    // A file of a kind whose picture cannot be read falls back to the placeholder.
    writeFileBytes(deep / "00009.MOV", std::vector<std::uint8_t>(4096, 0));
    EXPECT_EQ(LoadThumbnailImage(QString::fromStdString((deep / "00009.MOV").string()), box)
                  .convertToFormat(QImage::Format_RGB32),
              placeholder("movie.jpg").convertToFormat(QImage::Format_RGB32));
}

}  // namespace
