// The fault matrix: a whole recovery run (the file system pass and, when
// wanted, the Deep Scan) on the camera fixture card through the
// fault-injecting drive map - unreadable sectors in each structure of the
// card, the reader pulled at each stage, Stop pressed at each stage. For each
// case: which files come back and with which bytes (an unreadable sector is
// zeros in the file, every other byte the card's), the messages shown, that
// nothing lands outside the result folders, and that the card image is
// unchanged.

#include "ReliabilitySupport.h"

#include "camrescue/device/DriveMap.h"
#include "camrescue/output/OutputNames.h"
#include "camrescue/shell/LanguageStrings.h"
#include "camrescue/wizard/RecoveryRun.h"
#include "camrescue/wizard/filedet.h"

#include <regex>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <iostream>

using namespace camrescue;
using namespace camrescue::test;
namespace fs = std::filesystem;

namespace {

// Points in a run where a case presses Stop or pulls the reader.
enum class Stage {
    Never,
    PreScanStart,      // "Started Pre-Scan": before the boot sector is read
    TableRead,         // "Reading BootSector": boot sector and table are read next
    DirectoryWalk,     // the first folder listed
    SavingStart,       // "Saving files found": before the first file
    ThirdFileSaved,    // after the third file was saved
    DeepScanSecondFile // the Deep Scan recognised its second file
};

// Which files of the card the file system pass must report saved.
enum class Saved { All, AllBut, None, FirstThree, Unchecked };

struct FaultCase {
    const char* name;
    const char* faults;          // drive map fields after "E=<image>,removable"
    bool deepScan;               // the answer to the Deep Scan question
    Stage stopAt;
    Stage pullAt;                // the reader vanishes here: every later access fails
    Saved saved;
    std::vector<std::string> missing;   // Saved::AllBut: the files the pass cannot list
    std::vector<int> boxLines;   // [RecoveryWizard] lines some box must show
    std::int64_t deepScanFrom;   // first sector the Deep Scan examines (-1: the scan does not run)
    std::int64_t unreadable;     // sectors the Deep Scan reports skipped
    std::string errorBox;        // text an error box must hold ("" none; no engine error box then)
};

// Test names in the output: the case name.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

const std::vector<std::string> kCanonFolder = {
    "/DCIM/100CANON/IMG_0001.JPG", "/DCIM/100CANON/IMG_0002.JPG", "/DCIM/100CANON/IMG_0003.JPG",
    "/DCIM/100CANON/IMG_0004.JPG", "/DCIM/100CANON/IMG_0005.JPG", "/DCIM/100CANON/IMG_0006.JPG",
    "/DCIM/100CANON/MVI_0007.AVI", "/DCIM/100CANON/MVI_0007.THM", "/DCIM/100CANON/CRW_0008.CRW",
    "/DCIM/100CANON/CRW_0008.THM"};

// fat16_s4_camera: FAT 1 in sectors 4-67, root folder 132-163, data from 164
// (cluster c at 164 + 4 (c - 2)); 100CANON's entries in sector 168;
// IMG_0004.JPG in sectors 808-1139, IMG_0005.JPG in 1140-1859.
const std::vector<FaultCase> kCases = {
    {"NoFault", "", true, Stage::Never, Stage::Never, Saved::All, {}, {68}, 164, 0, ""},
    // The boot sector: a FAT16 card keeps no backup, so the pass falls back to
    // the default layout and finds nothing of this card; that layout is a
    // guess, so the Deep Scan covers the whole card (and skips sector 0).
    {"BootSectorUnreadable", ",bad=0-0", true, Stage::Never, Stage::Never, Saved::Unchecked, {}, {68}, 0, 1, ""},
    // The whole first FAT: chains read as free, so clusters are taken as
    // consecutive - every file of this card is, so every file comes back.
    {"FirstFatUnreadable", ",bad=4-67", false, Stage::Never, Stage::Never, Saved::All, {}, {}, -1, 0, ""},
    // A folder's entries: its files are not listed; the Deep Scan finds the photos.
    {"FolderSectorUnreadable", ",bad=168-168", true, Stage::Never, Stage::Never, Saved::AllBut, kCanonFolder, {68}, 164, 1, ""},
    // Inside a file: the file keeps its size, the unreadable sectors are zeros.
    {"FileSectorsUnreadable", ",bad=900-903", false, Stage::Never, Stage::Never, Saved::All, {}, {}, -1, 0, ""},
    // In the Deep Scan's way: skipped and counted in the summary.
    {"DeepScanSectorsUnreadable", ",bad=1500-1507", true, Stage::Never, Stage::Never, Saved::All, {}, {68, 54}, 164, 8, ""},
    // The reader gone after the boot sector: nothing to list; the run says so
    // once and ends (no Deep Scan of a card that is not there).
    {"ReaderGoneAfterBootSector", ",gone=1", true, Stage::Never, Stage::Never, Saved::None, {}, {}, -1, -1,
     "The drive stopped answering (the reader was pulled or the card failed)"},
    // The reader pulled while files are saved: what was saved stays, nothing
    // after it is passed off as saved. Files are saved in the order of their
    // clusters: the fourth is IMG_0004.JPG.
    {"ReaderPulledWhileSaving", "", false, Stage::Never, Stage::ThirdFileSaved, Saved::FirstThree, {}, {}, -1, 0,
     "IMG_0004.JPG could not be saved: the drive stopped answering"},
    // The reader pulled during the Deep Scan: the scan ends; the pass's files stay.
    {"ReaderPulledDuringDeepScan", "", true, Stage::Never, Stage::DeepScanSecondFile, Saved::All, {}, {68, 55}, 164, -1, ""},
    // Stop at each stage.
    {"StopBeforeBootSector", "", true, Stage::PreScanStart, Stage::Never, Saved::None, {}, {35}, -1, 0, ""},
    {"StopAfterTableRead", "", true, Stage::TableRead, Stage::Never, Saved::None, {}, {35}, -1, 0, ""},
    {"StopDuringDirectoryWalk", "", true, Stage::DirectoryWalk, Stage::Never, Saved::None, {}, {35}, -1, 0, ""},
    {"StopBeforeSaving", "", true, Stage::SavingStart, Stage::Never, Saved::None, {}, {35}, -1, 0, ""},
    {"StopAfterThreeFiles", "", true, Stage::ThirdFileSaved, Stage::Never, Saved::FirstThree, {}, {35}, -1, 0, ""},
    {"StopDuringDeepScan", "", true, Stage::DeepScanSecondFile, Stage::Never, Saved::All, {}, {68}, 164, 0, ""},
};

// The page's controls, watched for the moments a case acts at.
struct WatchingView : RecoveryView {
    std::function<void(const char*)> onChange;
    void changed(const char* control) override {
        if (onChange) onChange(control);
    }
};

class FaultMatrixTest : public FatEngineTest, public ::testing::WithParamInterface<FaultCase> {
protected:
    void SetUp() override {
        FatEngineTest::SetUp();
        if (IsSkipped()) return;
        if (!fs::exists(fixturesDir() / "fat16_s4_camera.img")) GTEST_SKIP() << "the fixture cards are not built";
        ReleaseFileTypes();
        LoadStoreTexts("English");
        LoadRecoveryWizardTexts(texts, "English");
    }

    RecoveryWizardTexts texts;
};

bool startsWith(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& prefix) {
    return a.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), a.begin());
}

}  // namespace

TEST_P(FaultMatrixTest, Outcome) {
    const FaultCase& c = GetParam();
    const FixtureCard card = FixtureCard::load("fat16_s4_camera").copyTo(tmp / "card.img");
    const std::string shaBefore = sha256File(card.image);
    const std::set<std::int64_t> bad = badSectorsOf(c.faults);
    useDrives("E=" + card.image.string() + ",removable" + c.faults);

    WatchingView view;
    RecoveryRun run(view, texts);
    run.loadFileTypes = [] { LoadFileTypes(binDir().string()); };
    run.catalogue = [] { return FileTypesCatalogue(); };
    run.baseFolderOverride = dest;
    run.askFinalQuestion = false;
    // The matrix checks what the Deep Scan makes of every file on a faulty
    // card, so it carves again what the file system pass saved.
    run.keepDuplicates = true;
    scripted.answers = {c.deepScan ? Answer::Yes : Answer::No};

    std::vector<std::string> reported;   // files the pass reported saved
    int foldersListed = 0;
    int deepStarts = 0;
    std::string lastFound;
    const auto act = [&](Stage s) {
        if (c.stopAt == s) run.Stop();
        if (c.pullAt == s) {
            DriveEntry e = *DriveMap::instance().entry('E');
            e.goneAfter = 0;
            DriveMap::instance().setEntry(e);
        }
    };
    run.onLogInfo = [&](const std::string& line) {
        if (line == "Started Pre-Scan") act(Stage::PreScanStart);
        if (line == "Reading BootSector") act(Stage::TableRead);
        if (line == "Saving files found") act(Stage::SavingStart);
        if (line.rfind("FAT Directory : ", 0) == 0 && ++foldersListed == 1) act(Stage::DirectoryWalk);
    };
    view.onChange = [&](const char* control) {
        const std::string what = control;
        // "IMG_0001.JPG (1 of 19)": a file the pass begins to save (while
        // the folders are read, the line names the folder).
        static const std::regex saving(R"((.*) \(\d+ of \d+\))");
        std::smatch m;
        if (what == "lblCurrent" && run.turboRunning() && std::regex_match(view.lblCurrent, m, saving)) {
            reported.push_back(m[1]);
            if (reported.size() == 3) act(Stage::ThirdFileSaved);
        }
        if (what == "lblFileFound" && !run.turboRunning() && view.lblFileFound != lastFound && !view.lblFileFound.empty()) {
            lastFound = view.lblFileFound;
            if (++deepStarts == 2) act(Stage::DeepScanSecondFile);
        }
    };

    SelectedDrive d;
    d.letter = 'E';
    d.mediaType = "Removable";
    ASSERT_TRUE(QueryGeometry(5, d.geometry));
    d.sectorsAtOnce = 4000;
    d.retryCount = 2;
    const RecoveryOutcome r = run.Start(d);
    std::string shown;
    for (const auto& b : scripted.boxes) shown += "  [" + b.title + "] " + b.text + "\n";
    if (std::getenv("CAMRESCUE_TEST_VERBOSE")) std::cout << "boxes:\n" << shown;
    SCOPED_TRACE("boxes:\n" + shown + "deep scan: found " + std::to_string(r.deepScan.found) + ", unreadable " +
                 std::to_string(r.deepScan.unreadableSectors) + ", read errors " + std::to_string(r.deepScan.readErrors));

    // The card is never written.
    EXPECT_EQ(sha256File(card.image), shaBefore);

    // Nothing outside the two result folders, every name sane.
    const std::string turboRel = "My Recovered Device/Vudev Azoz";
    const std::string deepRel = "My Recovered Device/Deep Scan";
    for (const std::string& p : treeBelow(dest)) {
        const bool inside = p == "My Recovered Device" || p == turboRel || p == deepRel ||
                            p.rfind(turboRel + "/", 0) == 0 || p.rfind(deepRel + "/", 0) == 0;
        EXPECT_TRUE(inside) << "written outside the result folders: " << p;
        std::string why;
        const std::string leaf = fs::path(p).filename().string();
        EXPECT_TRUE(saneFileName(leaf, &why)) << p << ": " << why;
    }

    // The file system pass: what it reported saved is on disk with the card's
    // bytes (zeros for unreadable sectors).
    const auto turbo = filesIn(dest + turboRel);
    for (const std::string& n : reported) EXPECT_TRUE(turbo.count(n)) << "reported saved, not on disk: " << n;
    // Anything else in the folder (what was read of a file before the reader
    // went) has a partial name and is named in an error box, so it does not
    // pass for a rescued file.
    for (const auto& kv : turbo) {
        const std::string& n = kv.first;
        if (std::find(reported.begin(), reported.end(), n) != reported.end()) continue;
        EXPECT_TRUE(IsPartialName(n)) << "on disk under a whole file's name, not reported saved: " << n;
        std::string own = n;
        if (const auto at = own.rfind(".partial"); at != std::string::npos) own.erase(at, 8);
        const bool named = std::any_of(scripted.boxes.begin(), scripted.boxes.end(), [&](const auto& b) {
            return b.text.find(own + " could not be saved: ") != std::string::npos;
        });
        EXPECT_TRUE(named) << "on disk, neither reported saved nor named in an error: " << n;
    }
    std::vector<std::string> expected;
    for (const TruthFile& f : card.files) {
        const bool wanted = c.saved == Saved::All ||
                            (c.saved == Saved::AllBut && std::find(c.missing.begin(), c.missing.end(), f.path) == c.missing.end());
        if (wanted) expected.push_back(f.name);
    }
    if (c.saved == Saved::FirstThree) expected.assign(reported.begin(), reported.begin() + std::min<std::size_t>(3, reported.size()));
    if (c.saved != Saved::Unchecked) {
        std::vector<std::string> got = reported;
        std::sort(got.begin(), got.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(got, expected);
        if (c.saved == Saved::FirstThree) EXPECT_EQ(reported.size(), 3u);
        for (const TruthFile& f : card.files) {
            if (std::find(reported.begin(), reported.end(), f.name) == reported.end()) continue;
            ASSERT_TRUE(turbo.count(f.name));
            EXPECT_TRUE(turbo.at(f.name) == card.contentWithout(f, bad)) << f.path << " does not hold the card's bytes";
            if (bad.empty()) EXPECT_EQ(sha256File(dest + turboRel + "/" + f.name), f.sha256) << f.path;
        }
    }
    EXPECT_EQ(r.turboStopped, c.stopAt != Stage::Never && c.stopAt != Stage::DeepScanSecondFile);
    EXPECT_FALSE(r.turboFailed);

    // The Deep Scan.
    EXPECT_EQ(r.deepScanRan, c.deepScanFrom >= 0);
    if (c.deepScanFrom >= 0) {
        auto deep = filesIn(dest + deepRel);
        // A file cut short by Stop or a pulled reader keeps a partial name
        // and is not counted; the count is the whole files on disk.
        std::size_t partial = 0;
        for (auto it = deep.begin(); it != deep.end();)
            if (IsPartialName(it->first)) {
                ++partial;
                it = deep.erase(it);
            } else {
                ++it;
            }
        EXPECT_LE(partial, 1u);
        EXPECT_EQ(static_cast<std::int64_t>(deep.size()), r.deepScan.found);
        if (c.unreadable >= 0) EXPECT_EQ(r.deepScan.unreadableSectors, c.unreadable);
        EXPECT_EQ(r.deepScan.stopped, c.stopAt == Stage::DeepScanSecondFile);
        if (c.stopAt == Stage::Never && c.pullAt == Stage::Never && c.unreadable >= 0) {
            EXPECT_TRUE(r.deepScan.completed);
            // Every photo from where the scan starts comes back: a carved
            // file begins with its first bytes.
            for (const TruthFile& f : card.files) {
                if (fs::path(f.name).extension() != ".JPG" && fs::path(f.name).extension() != ".jpg") continue;
                if (card.clusterSector(f.firstCluster) < c.deepScanFrom) continue;
                std::vector<std::uint8_t> head = card.contentWithout(f, bad);
                head.resize(std::min<std::size_t>(head.size(), 4096));
                const bool carved = std::any_of(deep.begin(), deep.end(), [&](const auto& kv) { return startsWith(kv.second, head); });
                EXPECT_TRUE(carved) << f.path << " was not carved";
            }
        }
        // Stop is tested before every sector: no file is recognised after
        // it, and the second, open when it came, is left partial.
        if (c.stopAt == Stage::DeepScanSecondFile) {
            EXPECT_EQ(r.deepScan.found, 1);
            EXPECT_EQ(partial, 1u);
        }
        // A pulled reader ends the scan at its next read.
        if (c.pullAt == Stage::DeepScanSecondFile) EXPECT_FALSE(r.deepScan.completed);
    }

    // Messages.
    for (int line : c.boxLines) {
        const bool shown = std::any_of(scripted.boxes.begin(), scripted.boxes.end(),
                                       [&](const auto& b) { return b.text.find(texts.line(line)) != std::string::npos; });
        EXPECT_TRUE(shown) << "no box shows [RecoveryWizard] line " << line << " (" << texts.line(line) << ")";
    }
    std::vector<std::string> errors;
    for (const auto& b : scripted.boxes)
        if (b.icon == Icon::Exclamation && (b.title == "camrescue" || b.title == "Drive Stopped Answering"))
            errors.push_back(b.text);
    if (c.errorBox.empty()) {
        EXPECT_TRUE(errors.empty()) << "unexpected error box: " << errors.front();
    } else {
        const bool named = std::any_of(errors.begin(), errors.end(),
                                       [&](const std::string& t) { return t.find(c.errorBox) != std::string::npos; });
        EXPECT_TRUE(named) << "no error box names " << c.errorBox;
    }
    // A run never shows a flood of boxes, whatever the card does.
    EXPECT_LT(scripted.boxes.size(), 20u);
}

INSTANTIATE_TEST_SUITE_P(Cases, FaultMatrixTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });
