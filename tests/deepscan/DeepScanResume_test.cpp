// A Deep Scan stopped, cut off by a vanished reader or killed, continued from
// the position it kept: the files at the end are those of one uninterrupted
// scan, numbered alike, none twice; a position of another drive or catalogue
// is refused with the reason.

#include "support/FatTestSupport.h"
#include "support/DriveCard.h"

#include "camrescue/shell/LanguageStrings.h"
#include "camrescue/deepscan/DeepScan.h"
#include "camrescue/deepscan/DeepScanPosition.h"
#include "camrescue/wizard/filedet.h"

#include <filesystem>
#include <map>

using namespace camrescue;
using namespace camrescue::test;
namespace fs = std::filesystem;

namespace {

// Each fixture test starts by building a synthetic 3000-sector card image and scanning it once to
// the end, and the files of that scan become the reference. The tests then interrupt other scans
// of the same image in separate folders, read back the position file, resume from it and compare
// folder contents with the reference by name and bytes. The helpers share the image, the list of
// passed-over extents and the scripted drive table, which has to be set again before each use
// because an earlier run may have left a fault in it. The last test needs no card and checks only
// the text form of a position.
constexpr std::size_t S = 512;
constexpr std::int64_t kSectors = 3000;

// JPEG-like bytes without a structure the readers measure: the catalogue's
// end sequence ends them, or (without one) the next start.
std::vector<std::uint8_t> jpeg(std::size_t size, bool withEnd, std::uint8_t fill) {
    std::vector<std::uint8_t> b(size);
    // The filler never reaches 0xFF: the largest fill used here is 0x20 + 39 = 0x47, and 0x47 + 89
    // = 0xA0. The only start and end markers are therefore the ones written below, so a file
    // cannot be cut inside its own filler.
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(fill + i % 90);
    b[0] = 0xFF; b[1] = 0xD8; b[2] = 0xFF; b[3] = 0xE0;
    if (withEnd) { b[size - 2] = 0xFF; b[size - 1] = 0xD9; }
    return b;
}

// Files of many sizes, some without an end, some across chunk edges, with
// blank gaps; one of them stands for a file the file system pass saved.
std::vector<std::uint8_t> cardBytes(std::vector<SavedExtent>& passedOver) {
    std::vector<std::uint8_t> bytes(kSectors * S, 0);
    std::size_t sector = 1;
    // Sector 0 stays free of files. Stopping 100 sectors early keeps the last copy inside the
    // image: the largest possible size is below 30700 bytes, or 60 sectors, so a file starting at
    // sector 2899 ends before 2960.
    for (unsigned i = 0; sector < kSectors - 100; ++i) {
        // The multiplier scatters the sizes while keeping them repeatable: i = 0 gives 700 bytes,
        // i = 1 gives 8619, and i = 4 gives 700 + 31676 % 30000 = 2376.
        const std::size_t size = 700 + (i * 7919) % 30000;
        const auto f = jpeg(size, i % 3 != 1, static_cast<std::uint8_t>(0x20 + i % 40));
        std::copy(f.begin(), f.end(), bytes.begin() + static_cast<std::ptrdiff_t>(sector * S));
        // File 5 starts at sector 112 with 10295 bytes and has an end marker. It is entered as a
        // live file, and the reference scan gets the same list as the resumed ones, so both treat
        // it alike.
        if (i == 5) passedOver.push_back({static_cast<std::int64_t>(sector), static_cast<std::int64_t>(size), true});
        // Rounds the size up to whole sectors and adds a gap of 0 to 3. File 1 at sector 3 takes
        // 17 sectors plus a gap of 1, so file 2 starts at 21; after every fourth file the next one
        // follows with no gap, which is what ends a file without a marker there.
        sector += (size + S - 1) / S + i % 4;
    }
    bytes[7] = 0x42;   // the first sector tells this card from another
    return bytes;
}

using Files = std::map<std::string, std::vector<std::uint8_t>>;

std::string readFileText(const std::string& path) {
    const std::vector<std::uint8_t> b = readFileBytes(path);
    return std::string(b.begin(), b.end());
}

void writeFileText(const std::string& path, const std::string& text) {
    writeFileBytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

}  // namespace

// Fixture holding the card, its reference files and the helpers that run, interrupt and inspect a
// scan. GoogleTest makes a new instance for each test, so passedOver is empty when the card is
// built and the reference is scanned afresh.
class DeepScanResumeTest : public FatEngineTest {
protected:
    void SetUp() override {
        FatEngineTest::SetUp();
        // A skip raised in the base SetUp only returns from that function, so without this check
        // the setup would carry on regardless.
        if (IsSkipped()) return;
        ReleaseFileTypes();
        LoadFileTypes(binDir().string());
        LoadRecoveryWizardTexts(texts, "English");
        image = (tmp / "card.img").string();
        writeFileBytes(image, cardBytes(passedOver));
        reference = scanToEnd(dest + "reference/");
        // A fatal failure here keeps the test body from running. The later tests need many files,
        // so that stops at different points fall between and inside them.
        ASSERT_GT(reference.size(), 60u);
    }

    // One run into folder; stopAtPump > 0 presses Stop at that hand-off point.
    DeepScanResult run(const std::string& folder, const std::optional<DeepScanPosition>& from, int stopAtPump = 0,
                       const std::string& faults = "") {
        useDrives("E=" + image + ",removable" + faults);
        // The folder name ends in a slash, so the first parent_path only drops that slash and the
        // second gives the enclosing folder. For "stops0/Deep Scan/" this creates "stops0" and
        // leaves "Deep Scan" to the scan.
        fs::create_directories(fs::path(folder).parent_path().parent_path());
        DeepScanSettings s;
        s.drive = 5;
        s.device = DriveCard();
        s.bytesPerSector = S;
        s.totalSectors = kSectors;
        s.firstSector = 1;
        // Chunks of 16 sectors are 8 KiB, while files reach nearly 30 KB. Many files therefore
        // span several chunks, which gives a stop the chance to land inside one.
        s.sectorsAtOnce = 16;
        s.deepScanFolder = folder;
        s.alreadySaved = passedOver;
        s.resumeFrom = from;
        bool stop = false;
        std::int64_t counter = 0;
        view.setFileCount(0);
        int pumps = 0;
        scripted.onPump = [&](int) {
            // The count is raised before the comparison, so it starts at 1 and the default
            // stopAtPump of 0 never matches: such a run is not stopped.
            if (++pumps == stopAtPump) stop = true;
        };
        DeepScan scan(s, FileTypesCatalogue(), texts, view, stop, counter);
        std::int32_t found = 0;
        const DeepScanResult r = scan.RunDeepScan(found);
        // The callback refers to the local variables stop and pumps, so it must be removed before
        // they go out of scope.
        scripted.onPump = nullptr;
        return r;
    }

    // Also records the number of reads, from which the pulled-reader test works out where to cut a
    // scan. The check is an EXPECT because GoogleTest's ASSERT macros cannot be used in a function
    // that returns a value.
    Files scanToEnd(const std::string& folder) {
        const DeepScanResult r = run(folder, std::nullopt);
        EXPECT_TRUE(r.completed);
        wholeReads = static_cast<int>(r.reads);
        return files(folder);
    }

    // Sets the drive up again without faults, so that the position can be checked against a reader
    // that answers even after a run in which it vanished. The result may be empty if the check
    // fails; a caller that dereferences it relies on the expectations here.
    std::optional<DeepScanPosition> kept(const std::string& folder) {
        useDrives("E=" + image + ",removable");
        const DeepScanResumeCheck c = CheckDeepScanResume(folder, *DriveCard(), S, kSectors, FileTypesCatalogue());
        EXPECT_TRUE(c.found);
        EXPECT_EQ(c.refusal, "");
        return c.position;
    }

    // Every file in the folder (partial ones too) but the kept position.
    static Files files(const std::string& folder) {
        Files f;
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().filename() != kDeepScanPositionName) f[e.path().filename().string()] = readFileBytes(e.path());
        return f;
    }

    RecoveryWizardTexts texts;
    RecoveryView view;
    std::string image;
    std::vector<SavedExtent> passedOver;
    Files reference;
    int wholeReads = 0;   // the read commands of a whole scan of the card
};

TEST_F(DeepScanResumeTest, StoppedAndContinuedAgainAndAgainEndsWithTheFilesOfOneScan) {
    // Stop at these hand-off points of successive runs; the last run goes to the end.
    const std::vector<std::vector<int>> cases = {{2}, {45}, {150, 1, 30}, {9, 9, 9, 9}};
    int cutShort = 0;   // stops that left a file partial
    for (std::size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE("case " + std::to_string(c));
        const std::string folder = dest + "stops" + std::to_string(c) + "/Deep Scan/";
        std::int64_t found = 0;
        std::optional<DeepScanPosition> from;
        for (const int pump : cases[c]) {
            const DeepScanResult r = run(folder, from, pump);
            ASSERT_TRUE(r.stopped);
            // Equality is allowed because a run stopped at its first hand-off point, like the
            // second one of {150, 1, 30}, may not get any further. What must not happen is that
            // the position moves back.
            EXPECT_GE(r.positionKept, from ? from->nextSector : 1);
            found += r.found;
            // Looks at the folder after every stop, before the next run can finish or replace the
            // partial file. The total shows that the cases really exercise files cut in the
            // middle.
            for (const auto& [name, bytes] : files(folder)) cutShort += name.find(".partial.") != std::string::npos;
            from = kept(folder);
            ASSERT_TRUE(from);
            // The kept count covers all runs so far, whereas r.found counts one run only, hence
            // the running sum.
            EXPECT_EQ(from->filesSaved, found);
        }
        const DeepScanResult last = run(folder, from);
        EXPECT_TRUE(last.completed);
        EXPECT_EQ(last.resumedAt, from->nextSector);
        EXPECT_EQ(found + last.found, static_cast<std::int64_t>(reference.size())) << "each file counted once";
        // Comparing whole maps also rules out leftovers: a partial file still in the folder would
        // be an extra name and fail the test.
        EXPECT_TRUE(files(folder) == reference) << "the same names and bytes as one scan";
        EXPECT_FALSE(fs::exists(folder + kDeepScanPositionName)) << "a scan that reached the end keeps no position";
    }
    EXPECT_GT(cutShort, 2) << "the stops are to fall inside files";
}

TEST_F(DeepScanResumeTest, AReaderPulledMidScanIsContinuedWhereItWent) {
    // Early, a quarter of the way, and near the end of the card.
    ASSERT_GT(wholeReads, 40);
    // With more than 40 reads in a whole scan, the three values differ and rise: 41 reads would
    // give 3, 10 and 36. Each value also names its own folder, so the cases do not mix.
    for (const int accesses : {3, wholeReads / 4, wholeReads * 9 / 10}) {
        SCOPED_TRACE("gone=" + std::to_string(accesses));
        const std::string folder = dest + "gone" + std::to_string(accesses) + "/Deep Scan/";
        const DeepScanResult r = run(folder, std::nullopt, 0, ",gone=" + std::to_string(accesses));
        ASSERT_TRUE(r.readerGone);
        ASSERT_GE(r.positionKept, 1);
        const DeepScanResult again = run(folder, kept(folder));
        EXPECT_TRUE(again.completed);
        EXPECT_EQ(r.found + again.found, static_cast<std::int64_t>(reference.size()));
        EXPECT_TRUE(files(folder) == reference);
    }
}

// A kill leaves the position of a few seconds before: the files saved after
// it are there whole (and one partial). They are made again and kept once.
TEST_F(DeepScanResumeTest, FilesSavedAfterTheKeptPositionAreNotSavedTwice) {
    for (const int firstStop : {0, 50}) {
        SCOPED_TRACE("first stop at " + std::to_string(firstStop));
        const std::string folder = dest + "killed" + std::to_string(firstStop) + "/Deep Scan/";
        std::optional<DeepScanPosition> from;
        if (firstStop > 0) {
            run(folder, std::nullopt, firstStop);
            from = kept(folder);
        }
        // The run the kill ends: its position as kept at its start, and the
        // files it went on to save, the last one cut short.
        ASSERT_TRUE(run(folder, from, 100).stopped);
        // A stopped run keeps its latest position, while a kill would leave an older one, so the
        // file is put back by hand. Only the progress fields are rewound; the drive and catalogue
        // hashes stay as they were, or the position would be refused.
        if (firstStop == 0) {
            DeepScanPosition start = *kept(folder);
            start.nextSector = 1;
            start.nextFileNumber = 1;
            start.filesSaved = 0;
            ASSERT_EQ(SaveDeepScanPosition(folder, start), 0);
        } else {
            ASSERT_EQ(SaveDeepScanPosition(folder, *from), 0);
        }
        const Files before = files(folder);
        const std::int64_t keptNumber = kept(folder)->nextFileNumber;
        // The premise of the test: files numbered at or above the kept number already exist when
        // the scan resumes. With the rewound start the number is 1, so more than 6 files must be
        // there.
        ASSERT_GT(static_cast<std::int64_t>(before.size()), keptNumber + 5) << "whole files past the kept position";
        const DeepScanResult again = run(folder, kept(folder));
        EXPECT_TRUE(again.completed);
        EXPECT_TRUE(files(folder) == reference) << "numbers continue, nothing twice, the partial one whole";
    }
}

TEST_F(DeepScanResumeTest, AnotherCardOrCatalogueIsNotContinuedAndSaysWhy) {
    const std::string folder = dest + "other/Deep Scan/";
    run(folder, std::nullopt, 60);
    const std::string positionText = readFileText(folder + kDeepScanPositionName);
    const std::string shown = dest + "other/Deep Scan/";

    std::vector<std::uint8_t> otherCard = readFileBytes(image);
    otherCard[7] = 0x43;
    const std::string other = (tmp / "other.img").string();
    writeFileBytes(other, otherCard);
    const std::string larger = (tmp / "larger.img").string();
    // Puts the first sector's byte back, so that the larger card differs from the original in its
    // size alone and the refusal has to name the size.
    otherCard[7] = 0x42;
    otherCard.resize(otherCard.size() + S, 0);
    writeFileBytes(larger, otherCard);

    // Each case changes one thing against the stopped scan: the card, its size, the catalogue or
    // the position file. The refusal is the middle part of the message, which is put together in
    // the loop below.
    struct Case {
        const char* what;
        std::string drive;
        std::int64_t sectors;
        bool catalogue;
        std::string positionFile;
        std::string refusal;
    } cases[] = {
        {"another card of the same size", other, kSectors, true, positionText,
         "this drive's first sector differs from the one it read (another card, or this card was written since)"},
        {"a drive of another size", larger, kSectors + 1, true, positionText,
         "it read a drive of 3000 sectors of 512 bytes, this drive has 3001 sectors of 512 bytes"},
        {"another catalogue", image, kSectors, false, positionText,
         "the file type catalogue has changed since (it looked for other file types)"},
        {"a position file cut short", image, kSectors, true, positionText.substr(0, positionText.size() - 4),
         "its position file " + shown + kDeepScanPositionName + " cannot be read: it is incomplete"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Written anew for every case, so that no case depends on what the one before left in the
        // folder.
        writeFileText(folder + kDeepScanPositionName, c.positionFile);
        useDrives("E=" + c.drive + ",removable");
        scripted.boxes.clear();
        const std::optional<DeepScanPosition> p =
            OfferDeepScanResume(folder, *DriveCard(), S, c.sectors, c.catalogue ? FileTypesCatalogue() : nullptr);
        EXPECT_FALSE(p);
        ASSERT_EQ(scripted.boxes.size(), 1u);
        EXPECT_FALSE(scripted.boxes[0].question);
        EXPECT_EQ(scripted.boxes[0].title, ResumeTitle());
        EXPECT_EQ(scripted.boxes[0].text, "The Deep Scan that stopped earlier in " + shown + " cannot be continued: " +
                                              c.refusal + ". A new Deep Scan starts from the beginning; the files saved "
                                                          "so far stay.");
    }

    // The same card: asked, Yes by default; No leaves it to a new scan.
    writeFileText(folder + kDeepScanPositionName, positionText);
    useDrives("E=" + image + ",removable");
    // No comes first and the position file is not written again before Yes, so the second round
    // also shows that declining leaves the position available.
    for (const Answer answer : {Answer::No, Answer::Yes}) {
        scripted.boxes.clear();
        scripted.answers = {answer};
        const std::optional<DeepScanPosition> p = OfferDeepScanResume(folder, *DriveCard(), S, kSectors, FileTypesCatalogue());
        ASSERT_EQ(scripted.boxes.size(), 1u);
        const auto& box = scripted.boxes[0];
        EXPECT_TRUE(box.question);
        EXPECT_TRUE(box.defaultButton == Answer::Yes);
        ASSERT_EQ(p.has_value(), answer == Answer::Yes);
        if (p) {
            // The percentage counts from sector 1, where the scan starts, over 3000 - 1 = 2999
            // sectors, and rounds down. A next sector of 1500 gives 1499 * 100 / 2999 = 49.
            EXPECT_EQ(box.text, "A Deep Scan of this drive into " + shown + " stopped at sector " +
                                    std::to_string(p->nextSector) + " of 3000 (" +
                                    std::to_string((p->nextSector - 1) * 100 / 2999) + "% done, " +
                                    std::to_string(p->filesSaved) +
                                    " files saved).\r\n\r\nContinue it from there? Yes continues the Deep Scan (the "
                                    "file system pass is not run again) and numbers the new files after those saved; No "
                                    "starts a new recovery. The files saved so far stay either way.");
        }
    }
}

TEST(DeepScanPositionText, ReadsBackWhatItWroteAndRefusesDamage) {
    DeepScanPosition p;
    p.totalSectors = 62333952;
    p.bytesPerSector = 512;
    p.driveHash = "0123456789abcdef";
    p.catalogueHash = "fedcba9876543210";
    p.firstSector = 32768;
    p.sectorsAtOnce = 4000;
    p.nextSector = 1000000;
    p.nextFileNumber = 213;
    p.filesSaved = 212;
    p.passedOver = {{40000, 5000000, true}, {52000, 12, false}};
    const std::string text = FormatDeepScanPosition(p);
    DeepScanPosition back;
    std::string error;
    ASSERT_TRUE(ParseDeepScanPosition(text, back, error)) << error;
    // Compares the two texts instead of each field, so a field that was parsed wrongly shows up as
    // soon as it is written out again.
    EXPECT_EQ(FormatDeepScanPosition(back), text);

    // Changes only the first occurrence. The text searched for must be present: otherwise find
    // returns npos and replace throws std::out_of_range.
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string t = text;
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    struct Case {
        const char* what;
        std::string text;
        std::string error;
    } cases[] = {
        {"another file", "hello\n", "it is not a Deep Scan position file"},
        {"cut short", text.substr(0, text.find("passed_over")), "it is incomplete"},
        {"a word for a number", replaced("next_sector 1000000", "next_sector lots"),
         "line 8 (next_sector lots) is damaged"},
        {"a negative size", replaced("52000 12 0", "52000 -12 0"), "line 12 (passed_over 52000 -12 0) is damaged"},
        {"a hash of the wrong length", replaced("0123456789abcdef", "0123"), "line 4 (drive_hash 0123) is damaged"},
        {"past the drive's end", replaced("next_sector 1000000", "next_sector 62333953"),
         "its next sector 62333953 lies outside the scanned sectors"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(ParseDeepScanPosition(c.text, back, error));
        EXPECT_EQ(error, c.error);
    }
}
