// A whole recovery run as the recovery page drives it: the questions, the
// counts of both passes, Stop, the refusals and the failed file system pass.

#include "support/FatTestSupport.h"

#include "camrescue/device/ForeignFileSystem.h"
#include "camrescue/platform/RaisedError.h"
#include "camrescue/shell/LanguageStrings.h"
#include "camrescue/deepscan/DeepScanPosition.h"
#include "camrescue/verify/CheckIndex.h"
#include "camrescue/wizard/RecoveryRun.h"
#include "camrescue/wizard/filedet.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

using namespace camrescue;
using namespace camrescue::test;
namespace fs = std::filesystem;

namespace {
// The files a run saved into a result folder (its check index is not one of them).
long savedIn(const std::string& folder) {
    // The listing does not descend into subfolders, and a subfolder would count as one entry. The
    // iterator throws when the folder does not exist, so a test that expects a pass to have made
    // no folder asks fs::exists instead.
    return static_cast<long>(std::count_if(fs::directory_iterator(folder), fs::directory_iterator(),
                                           [](const fs::directory_entry& e) {
                                               return e.path().filename() != verify::kCheckIndexName;
                                           }));
}
}  // namespace

class RecoveryRunTest : public FatEngineTest {
protected:
    void SetUp() override {
        FatEngineTest::SetUp();
        // A skip raised in the base SetUp only returns from that function, so without this test
        // the rest would still run.
        if (IsSkipped()) return;
        // The file type catalogue belongs to the process and is loaded once; releasing it makes
        // the next run load it afresh, whatever an earlier test left behind.
        ReleaseFileTypes();
        LoadStoreTexts("English");
        LoadRecoveryWizardTexts(texts, "English");
    }

    // A FAT16 card with 3 photos in DCIM/100CANON and 2 more photos in free
    // space that no directory lists any more.
    void makeCard() {
        image = tmp / "card.img";
        makeFatImage(image, 16384, 16, "-s 4");
        mtools(image, "mmd", "::DCIM ::DCIM/100CANON");
        // The three sizes are 21000, 22000 and 23000 bytes, and the second argument differs for
        // each photo, so no two files on the card are the same.
        for (int i = 1; i <= 3; ++i) {
            const fs::path src = tmp / ("IMG_000" + std::to_string(i) + ".JPG");
            writeFileBytes(src, makeContent(20000 + 1000 * i, i));
            mtools(image, "mcopy", "'" + src.string() + "' ::DCIM/100CANON/");
        }
        // Opening with both in and out keeps the existing image; out alone would truncate it and
        // lose the file system just made.
        std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
        // The photos go to sectors 30000 and 30100. One of 15000 bytes covers 30 sectors, so the
        // first ends well before the second begins.
        for (int i = 0; i < 2; ++i) {
            const auto bytes = makeContent(15000, 100 + i);
            f.seekp(static_cast<std::streamoff>(30000 + 100 * i) * 512);
            f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
        // Closing flushes the buffered bytes, so the image is complete on disk before it is used
        // as a drive.
        f.close();
        useDrives("E=" + image.string() + ",removable");
    }

    SelectedDrive selected(const std::string& media = "Removable") {
        SelectedDrive d;
        d.letter = 'E';
        d.mediaType = media;
        EXPECT_TRUE(QueryGeometry(5, d.geometry));
        d.sectorsAtOnce = 4000;
        d.retryCount = 2;
        return d;
    }

    // The run is a local, so it is gone when the outcome is returned; a hook that captured it in
    // onRun must not be called after that. The destination is read here, which lets a test change
    // dest between two runs.
    RecoveryOutcome start(const SelectedDrive& d) {
        RecoveryRun run(view, texts);
        run.loadFileTypes = [] { LoadFileTypes(binDir().string()); };
        run.catalogue = [] { return FileTypesCatalogue(); };
        run.baseFolderOverride = dest;
        // Called after the defaults are set, so that a test can override any of them, and before
        // Start, so that hooks are in place from the first step.
        if (onRun) onRun(run);
        return run.Start(d);
    }

    // Holds the text of every box shown, plain messages as well as questions, in the order they
    // appeared.
    std::vector<std::string> questionTexts() const {
        std::vector<std::string> q;
        for (const auto& b : scripted.boxes) q.push_back(b.text);
        return q;
    }

    // Both strings must match in full; where the box came in the sequence is not looked at. Tests
    // that care about order index scripted.boxes themselves.
    bool hasBox(const std::string& text, const std::string& title) const {
        for (const auto& b : scripted.boxes)
            if (b.text == text && b.title == title) return true;
        return false;
    }

    RecoveryWizardTexts texts;
    RecoveryView view;
    fs::path image;
    // Left empty, start() skips it. Once set it applies to each later start() in the same test
    // until it is cleared.
    std::function<void(RecoveryRun&)> onRun;
};

TEST_F(RecoveryRunTest, BothPassesAddUp) {
    makeCard();
    scripted.answers = {Answer::Yes, Answer::Yes};   // run the Deep Scan; open the viewer
    const RecoveryOutcome r = start(selected());
    // Each file once: the Deep Scan passes over the three photos the file
    // system pass saved and saves the two that no folder lists.
    EXPECT_EQ(r.turboCount, 3);
    EXPECT_EQ(r.deepCount, 2);
    EXPECT_EQ(r.deepScan.alreadySaved, 3);
    EXPECT_EQ(r.total, 5);
    EXPECT_EQ(r.choice, FinalChoice::ShowViewer);
    // The count is of the listed files: the old folders are looked for after it.
    EXPECT_TRUE(hasBox(texts.line(53) + " 3 " + texts.line(69) + " " + desktopTexts().line(DesktopLine::OldFoldersNext) +
                           "\r\n\r\n" + texts.line(38),
                       texts.line(39)));
    EXPECT_TRUE(hasBox(texts.line(68) + " 2 " + texts.line(69) + "\r\n\r\n3 " + texts.line(56), texts.line(49)));
    EXPECT_TRUE(hasBox("5 " + texts.line(21), texts.line(22)));
    EXPECT_EQ(view.LabelInfoStatus, texts.line(18));
    EXPECT_TRUE(view.xpbutBackEnabled);
    EXPECT_FALSE(view.xpbutStopEnabled);
    EXPECT_EQ(savedIn(dest + "My Recovered Device/Vudev Azoz"), 3);
    EXPECT_EQ(savedIn(dest + "My Recovered Device/Deep Scan"), 2);
    // Each folder's files were checked; the index beside them says so.
    EXPECT_EQ(r.checks.size(), 5u);
    EXPECT_EQ(verify::ReadCheckIndex(dest + "My Recovered Device/Deep Scan").size(), 2u);

    // A second run: the folders exist; Yes deletes the results before the
    // scans. The question names the folder and defaults to No.
    scripted.boxes.clear();
    scripted.answers = {Answer::Yes, Answer::No, Answer::No};
    const RecoveryOutcome again = start(selected());
    EXPECT_EQ(scripted.boxes.front().text, texts.line(31) + "\r\n\r\n" + dest + "My Recovered Device");
    EXPECT_EQ(scripted.boxes.front().defaultButton, Answer::No);
    EXPECT_EQ(again.total, 3);
    EXPECT_FALSE(fs::exists(dest + "My Recovered Device/Deep Scan"));
    EXPECT_EQ(savedIn(dest + "My Recovered Device/Vudev Azoz"), 3);
}

TEST_F(RecoveryRunTest, NoToTheDeepScanKeepsTheFileSystemCount) {
    makeCard();
    scripted.answers = {Answer::No, Answer::No};
    const RecoveryOutcome r = start(selected());
    EXPECT_FALSE(r.deepScanRan);
    EXPECT_EQ(r.total, 3);
    EXPECT_TRUE(hasBox("3 " + texts.line(21), texts.line(22)));
    EXPECT_EQ(r.choice, FinalChoice::ShowMainMenu);
}

TEST_F(RecoveryRunTest, StopDuringTheFileSystemPass) {
    makeCard();
    onRun = [this](RecoveryRun& run) {
        // Stop is called from inside the message pump, while Start is still on the stack, as a
        // click on the button would arrive. The turboRunning test keeps the call from landing
        // outside the file system pass.
        scripted.onPump = [&run](int n) {
            if (n == 3 && run.turboRunning()) run.Stop();
        };
    };
    const RecoveryOutcome r = start(selected());
    // Stopped and failed are separate results: a stopped pass does not lead to the Deep Scan
    // question, a failed one does.
    EXPECT_TRUE(r.turboStopped);
    EXPECT_FALSE(r.turboFailed);
    EXPECT_FALSE(r.deepScanRan);
    EXPECT_TRUE(hasBox(texts.line(35), texts.line(32)));
    for (const auto& t : questionTexts()) EXPECT_EQ(t.find(texts.line(38)), std::string::npos) << "no Deep Scan question";
    // Stopped before any file was counted: the no-files question.
    EXPECT_TRUE(hasBox(texts.line(19), texts.line(20)));
}

TEST_F(RecoveryRunTest, ACdRomDriveIsRefused) {
    makeCard();
    // The image is the same good card as elsewhere; only the media type differs, so the refusal
    // rests on that text alone.
    const RecoveryOutcome r = start(selected("CD-ROM"));
    EXPECT_TRUE(r.refused);
    ASSERT_GE(scripted.boxes.size(), 2u);
    EXPECT_EQ(scripted.boxes[0].text, "You have selected a CD-ROM drive. It is not possible to recover data from CD.");
    EXPECT_EQ(scripted.boxes[0].title, "CD-ROM Drive Selected");
    EXPECT_EQ(scripted.boxes[1].text, texts.line(19));
    // The refusal comes before the result folder is made, so nothing is left at the destination.
    EXPECT_FALSE(fs::exists(dest + "My Recovered Device"));
}

TEST_F(RecoveryRunTest, TheRunSaysWhichStandardNameListItCouldNotRead) {
    makeCard();
    // One of the two name lists is present, so the message can only be due to the other. It is a
    // notice: the pass still finds all three photos.
    const fs::path folder = tmp.path() / "program";
    fs::create_directories(folder);
    std::ofstream(folder / "stddirs.lis") << "DCIM\n";   // no stdfiles.lis
    fs::create_symlink(binDir() / "settings.kqz", folder / "settings.kqz");
    frmPasser().setAppPath(folder.string());
    scripted.answers = {Answer::No, Answer::No};
    const RecoveryOutcome r = start(selected());
    EXPECT_EQ(r.total, 3) << "the pass runs all the same";
    EXPECT_TRUE(hasBox(frmPasser().text("LANG380") + "\r\n" + frmPasser().text("LANG381"), frmPasser().text("LANG379")));
}

TEST_F(RecoveryRunTest, AFailedFileSystemPassOffersTheDeepScan) {
    // 64 KiB clusters: the boot sector reading refuses the volume.
    image = tmp / "big-clusters.img";
    makeFatImage(image, 8192, 12, "-s 128");
    std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
    const auto photo = makeContent(9000, 7);
    f.seekp(8000 * 512);
    f.write(reinterpret_cast<const char*>(photo.data()), static_cast<std::streamsize>(photo.size()));
    f.close();
    useDrives("E=" + image.string() + ",removable");
    scripted.answers = {Answer::Yes, Answer::No};   // run the Deep Scan after the failure; main menu
    const RecoveryOutcome r = start(selected());
    EXPECT_TRUE(r.turboFailed);
    EXPECT_TRUE(hasBox("BytesPerCluster > 32768", "camrescue"));
    // The sector was read: the box says what is wrong with it, not that it could not be read.
    EXPECT_TRUE(hasBox("The boot sector was read, but it does not describe a volume that can be read: its clusters of "
                       "65536 bytes are larger than 32768.\r\n\r\n" + frmPasser().text("LANG386"),
                       "camrescue"));
    EXPECT_TRUE(hasBox(texts.line(40) + "\r\n\r\n" + texts.line(41), texts.line(42)));
    EXPECT_TRUE(r.deepScanRan);
    EXPECT_GE(r.deepCount, 1);
}

TEST_F(RecoveryRunTest, ADriveThatCannotBeOpenedIsSaidOnceByEachPass) {
    // The image is gone between choosing the drive and starting the run.
    makeCard();
    // The geometry has to be read while the image still exists; the run then starts with a drive
    // description that was valid when it was chosen.
    const SelectedDrive drive = selected();
    fs::remove(image);
    scripted.answers = {Answer::Yes, Answer::No};   // run the Deep Scan after the failure; main menu
    const RecoveryOutcome r = start(drive);
    EXPECT_TRUE(r.turboFailed);
    const std::string cannotOpen = frmPasser().text("LANG384") + " " + std::to_string(ENOENT);
    // The positions are kept, not just a count, because the checks below also look at which box
    // follows each message.
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < scripted.boxes.size(); ++i)
        if (scripted.boxes[i].text == cannotOpen) {
            EXPECT_EQ(scripted.boxes[i].title, frmPasser().text("LANG379"));
            at.push_back(i);
        }
    ASSERT_EQ(at.size(), 2u) << "once by the file system pass, once by the Deep Scan";
    // The file system pass says it before its own failure, the Deep Scan before its unreadable data area.
    EXPECT_TRUE(hasBox(frmPasser().text("LANG387") + "\r\n\r\n" + frmPasser().text("LANG386"), "camrescue"));
    // at[0] is smaller than at[1], so this one guard covers both of the lookups that follow.
    ASSERT_GT(scripted.boxes.size(), at[1] + 1);
    EXPECT_EQ(scripted.boxes[at[0] + 1].text, frmPasser().text("LANG387") + "\r\n\r\n" + frmPasser().text("LANG386"));
    EXPECT_EQ(scripted.boxes[at[1] + 1].text, texts.line(RecoveryLine::DataAreaUnreadable));
}

TEST_F(RecoveryRunTest, TheDeepScanNeverStartsWhereAnEarlierCardsDataAreaWas) {
    // One long-running program: a good card first (its data area lies past
    // sector 10), then a card whose boot sector gives no geometry at all.
    makeCard();
    scripted.answers = {Answer::No, Answer::No};
    start(selected());
    FATEngine probe;
    ASSERT_TRUE(probe.ReadDeviceBootSector(std::make_shared<DriveDevice>(5)));
    ASSERT_GT(probe.firstDataSector(), 10);

    std::vector<std::uint8_t> img(1 << 20, 0);
    img[13] = 1;                       // bytes per sector 0, FAT16 size 9: no layout can be computed
    img[16] = 2;
    img[22] = 9;
    const auto photo = makeContent(3000, 9);
    std::copy(photo.begin(), photo.end(), img.begin() + 10 * 512);
    image = tmp / "no-geometry.img";
    writeFileBytes(image, img);
    useDrives("E=" + image.string() + ",removable");
    scripted.boxes.clear();
    // Keep the earlier results; run the Deep Scan after the failed pass; main menu.
    scripted.answers = {Answer::No, Answer::Yes, Answer::No};
    const RecoveryOutcome r = start(selected());
    EXPECT_TRUE(r.deepScanRan);
    EXPECT_EQ(r.deepCount, 1) << "the photo at sector 10 lies before the earlier card's data area";
}

TEST_F(RecoveryRunTest, ALinkedResultFolderIsReportedNotAskedAbout) {
    makeCard();
    fs::create_directories(tmp / "elsewhere/Vudev Azoz");
    // The name is that of the first photo on the card, so the last check also shows that the run
    // did not write over a file behind the link.
    writeFileBytes(tmp / "elsewhere/Vudev Azoz/IMG_0001.JPG", {1, 2, 3});
    fs::create_directories(dest);
    fs::create_symlink(tmp / "elsewhere", dest + "My Recovered Device");
    scripted.answers = {Answer::No, Answer::No};   // no Deep Scan; main menu
    const RecoveryOutcome r = start(selected());
    EXPECT_FALSE(r.refused);
    EXPECT_EQ(r.turboCount, 3) << "the run goes on";
    ASSERT_FALSE(scripted.boxes.empty());
    // The box is a plain message and takes no answer, which is why only two answers are queued.
    EXPECT_FALSE(scripted.boxes.front().question);
    EXPECT_EQ(scripted.boxes.front().text, dest + "My Recovered Device is a symbolic link. Nothing is deleted through it; "
                                                  "the files it leads to are kept.");
    EXPECT_EQ(scripted.boxes.front().title, texts.line(32));
    for (const auto& t : questionTexts()) EXPECT_EQ(t.find(texts.line(31)), std::string::npos);
    EXPECT_EQ(readFileBytes(tmp / "elsewhere/Vudev Azoz/IMG_0001.JPG"), (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST_F(RecoveryRunTest, AnUnusableDestinationRefusesTheRunBeforeAnyPass) {
    makeCard();
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::string refusal;
    };
    // Declared outside the loop because the lock must still be held while start() runs; closing
    // the descriptor at the end releases it.
    int lockFd = -1;
    const Case cases[] = {
        {"a file", [&] { writeFileBytes(fs::path(dest).parent_path(), {'x'}); },
         "The destination folder " + fs::path(dest).parent_path().string() +
             " cannot be used: Not a directory. Choose another destination folder."},
        {"another run writing there",
         [&] {
             fs::create_directories(dest + "My Recovered Device");
             // An flock lock belongs to the open file description, so a second open of the same
             // file conflicts even within one process. That lets the test play the other run by
             // itself.
             lockFd = ::open((dest + "My Recovered Device/.camrescue.lock").c_str(), O_RDWR | O_CREAT, 0644);
             ASSERT_EQ(::flock(lockFd, LOCK_EX), 0);
         },
         "Another recovery is writing into " + dest +
             "My Recovered Device. Wait until it has finished, or choose another destination folder."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // dest ends in a slash, so parent_path() only drops the slash: for "a/b/" it gives "a/b",
        // the destination itself and not the folder above it. Each case thus starts with no
        // destination at all.
        fs::remove_all(fs::path(dest).parent_path());
        c.prepare();
        scripted.boxes.clear();
        const RecoveryOutcome r = start(selected());
        EXPECT_TRUE(r.refused);
        EXPECT_EQ(r.refusal, c.refusal);
        ASSERT_EQ(scripted.boxes.size(), 2u);
        EXPECT_EQ(scripted.boxes[0].text, c.refusal);
        EXPECT_EQ(scripted.boxes[0].title, texts.line(27));
        EXPECT_EQ(scripted.boxes[1].text, texts.line(19)) << "no pass ran: nothing found";
        // Holds in the first case too: exists answers false for a path that runs through a plain
        // file.
        EXPECT_FALSE(fs::exists(dest + "My Recovered Device/Vudev Azoz"));
    }
    ::close(lockFd);
}

TEST_F(RecoveryRunTest, KeepingDuplicatesCarvesEverySavedFileAgain) {
    makeCard();
    onRun = [](RecoveryRun& run) { run.keepDuplicates = true; };
    scripted.answers = {Answer::Yes, Answer::No};
    const RecoveryOutcome r = start(selected());
    // The three photos already saved are carved again along with the two unlisted ones, giving 5;
    // with the 3 from the file system pass the total is 8.
    EXPECT_EQ(r.deepCount, 5);
    EXPECT_EQ(r.deepScan.alreadySaved, 0);
    EXPECT_EQ(r.total, 8);
}

TEST_F(RecoveryRunTest, ACardWithAnotherFileSystemIsNamedAndTheDeepScanOffered) {
    if (!haveTool("mkfs.ext4")) GTEST_SKIP() << "mkfs.ext4 is not installed";
    image = tmp / "ext4.img";
    mustRun("truncate -s 8M '" + image.string() + "' && mkfs.ext4 -q -F '" + image.string() + "'");
    {
        // The photo is written after mkfs so that formatting cannot overwrite it, and the block
        // closes the stream before the run reads the image. Sector 6000 is byte 3072000, inside
        // the 8 MiB.
        std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
        const auto photo = makeContent(9000, 5);
        f.seekp(6000 * 512);
        f.write(reinterpret_cast<const char*>(photo.data()), static_cast<std::streamsize>(photo.size()));
    }
    useDrives("E=" + image.string() + ",removable");
    scripted.answers = {Answer::Yes, Answer::No};   // run the Deep Scan; main menu
    const RecoveryOutcome r = start(selected());
    EXPECT_EQ(r.foreignFileSystem, "ext2/3/4");
    // A foreign file system counts as a failed pass, so the same Deep Scan question follows as
    // after any other failure.
    EXPECT_TRUE(r.turboFailed);
    EXPECT_TRUE(hasBox("This card holds an ext2/3/4 file system. The Vudev Azoz reads FAT12, FAT16, FAT32 and exFAT only; the "
                       "Deep Scan searches the card's raw sectors for photos, video and audio.",
                       "camrescue"));
    EXPECT_TRUE(hasBox(texts.line(40) + "\r\n\r\n" + texts.line(41), texts.line(42)));
    EXPECT_TRUE(r.deepScanRan);
    EXPECT_GE(r.deepCount, 1);
}

// Each case puts one mark at its offset in an otherwise zero buffer. An empty name means that no
// foreign file system is reported, which covers both the kinds the program reads itself and a
// buffer too short to tell.
TEST(ForeignFileSystem, TheMarksOfOtherFileSystems) {
    struct Case {
        std::size_t at;
        std::string mark;
        std::optional<std::string> name;
    } cases[] = {
        {3, "EXFAT   ", std::nullopt},   // read by the exFAT pass
        {3, "NTFS    ", "NTFS"},
        {1024, "H+", "HFS+"},
        {1080, std::string("\x53\xEF", 2), "ext2/3/4"},
        {3, "MSDOS5.0", std::nullopt},   // a FAT boot sector's name
    };
    for (const Case& c : cases) {
        // 4096 bytes reach past the furthest mark, whose two bytes sit at 1080 and 1081: the ext
        // superblock starts at 1024 and holds its magic number 56 bytes in, low byte first.
        std::vector<std::uint8_t> start(4096, 0);
        std::copy(c.mark.begin(), c.mark.end(), start.begin() + static_cast<std::ptrdiff_t>(c.at));
        EXPECT_EQ(ForeignFileSystemName(start), c.name) << c.mark;
    }
    EXPECT_EQ(ForeignFileSystemName(std::vector<std::uint8_t>(100, 0)), std::nullopt) << "too short: nothing known";
}

TEST_F(RecoveryRunTest, ADeepScanStoppedInOneRunIsContinuedByTheNext) {
    makeCard();
    const auto filesIn = [](const std::string& folder) {
        std::map<std::string, std::vector<std::uint8_t>> f;
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().filename() != kDeepScanPositionName && e.path().filename() != verify::kCheckIndexName)
                f[e.path().filename().string()] = readFileBytes(e.path());
        return f;
    };
    const std::string base = dest;
    dest = base + "reference/";
    scripted.answers = {Answer::Yes, Answer::No};
    start(selected());
    const auto reference = filesIn(dest + "My Recovered Device/Deep Scan");
    ASSERT_EQ(reference.size(), 2u);

    // Stopped inside the Deep Scan, before the two files it finds.
    dest = base + "stopped/";
    scripted.answers = {Answer::Yes, Answer::No};
    onRun = [this](RecoveryRun& run) {
        scripted.onPump = [&run, deepPumps = 0](int) mutable {
            if (!run.turboRunning() && ++deepPumps == 900) run.Stop();
        };
    };
    const RecoveryOutcome stopped = start(selected());
    scripted.onPump = nullptr;
    onRun = nullptr;
    ASSERT_TRUE(stopped.deepScan.stopped);
    ASSERT_GE(stopped.deepScan.positionKept, 0);

    // The next run on the same card asks first; Yes continues the Deep Scan
    // without the file system pass or its questions.
    scripted.boxes.clear();
    scripted.answers = {Answer::Yes, Answer::No};
    const RecoveryOutcome again = start(selected());
    ASSERT_FALSE(scripted.boxes.empty());
    EXPECT_EQ(scripted.boxes.front().title, ResumeTitle());
    EXPECT_TRUE(again.deepScanResumed);
    EXPECT_TRUE(again.deepScan.completed);
    EXPECT_EQ(again.deepScan.resumedAt, stopped.deepScan.positionKept);
    EXPECT_EQ(stopped.deepCount + again.deepCount, 2);
    for (const auto& t : questionTexts()) {
        EXPECT_EQ(t.find(texts.line(38)), std::string::npos) << "no file system pass";
        EXPECT_EQ(t.find(texts.line(31)), std::string::npos) << "no question about earlier results";
    }
    EXPECT_TRUE(filesIn(dest + "My Recovered Device/Deep Scan") == reference);
    // The file system pass's three files (and their check index) stay as the first run left them.
    EXPECT_EQ(std::count_if(fs::directory_iterator(dest + "My Recovered Device/Vudev Azoz"), fs::directory_iterator(),
                            [](const fs::directory_entry& e) { return e.path().filename() != verify::kCheckIndexName; }),
              3);
}
