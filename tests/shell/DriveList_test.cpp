/*
 * Drives the recovery page's drive list against image files that stand in for drives, and checks
 * the helper functions behind it. A page test names its drives with useDrives, builds a DriveList
 * over a recording view, calls load, getAll, rescan or selectDrive, and then reads what reached
 * the view and which message boxes were shown. The drive map has to be set before the page lists,
 * because the listing is made from it. The plain TEST cases call the text and number helpers
 * directly with tables of inputs and results.
 */
#include "device/DeviceFixture.h"

#include "camrescue/shell/DriveList.h"
#include "camrescue/platform/RaisedError.h"

namespace camrescue::test {
namespace {

// The [RecoveryWizard] lines as a language file would give them.
std::vector<std::string> wizardLines() {
    // The filler lines carry their own number, so a text taken from the wrong position shows up as
    // "line N". Positions count from 1 and the vector from 0, hence the "- 1" below.
    std::vector<std::string> lines;
    for (int n = 1; n <= 70; ++n) lines.push_back("line " + std::to_string(n));
    lines[15 - 1] = "Error";
    lines[18 - 1] = "Ready.";
    lines[27 - 1] = "Recovery Wizard";
    lines[50 - 1] = "The drive cannot be opened.";
    lines[51 - 1] = "This drive cannot be used.";
    lines[59 - 1] = "No drives were found on this computer.";
    lines[60 - 1] = "No media";
    lines[61 - 1] = "Drive";
    lines[62 - 1] = "No removable drive with media was found.";
    lines[63 - 1] = "Insert a card and press Rescan.";
    lines[64 - 1] = "Found";
    lines[65 - 1] = "drive(s).";
    lines[66 - 1] = "Select the drive to recover from.";
    lines[67 - 1] = "Then press Start.";
    return lines;
}

class DriveListTest : public DeviceTest {
protected:
    // The test framework builds a new fixture object for each test, so a test may change these
    // texts or the view without touching the next one.
    DriveListTexts texts_ = DriveListTexts::fromSection(wizardLines());
    DriveListRecord view_;
    std::string foundStatus(int n) {
        // Written out in full instead of being joined from texts_, so a mix-up of the four lines
        // it uses makes the comparison fail.
        return "Found " + std::to_string(n) + " drive(s).\r\n\r\nSelect the drive to recover from.\r\n\r\nThen press Start.";
    }
    // The example system: floppy, fixed disk, CD-ROM, a reader with a card of
    // 2,000,000 KB and a reader without a card.
    void exampleSystem(const std::string& cardName = "card.img") {
        std::string floppy = sparseImage("floppy.img", 1474560);
        std::string fixed = sparseImage("c.img", 64 << 20);
        std::string cd = sparseImage("cd.iso", 1 << 20);
        std::string card = sparseImage(cardName, 2000000ULL * 1024);
        // Semicolons part the drives and commas part path and type. F has an empty path, which
        // makes it the reader without a card.
        useDrives("A=" + floppy + ",floppy;C=" + fixed + ",fixed;D=" + cd + ",cdrom;E=" + card + ",removable;F=,removable");
    }
};

// Of the five drives only E is both removable and filled, so load offers one entry and selects it
// at once. List indexes count from 0, while drive numbers count from A = 1, which makes E number
// 5.
TEST_F(DriveListTest, TheNormalListingOffersTheCardAndSelectsIt) {
    exampleSystem();
    DriveList page(view_, texts_, ".");
    page.load();
    EXPECT_EQ(view_.driveBox, std::vector<std::string>{"Drive E: (1.91 GB)"});
    EXPECT_EQ(view_.listBoxDrives, std::vector<std::string>{"E:"});
    EXPECT_EQ(page.listedCount(), 1);
    EXPECT_EQ(view_.searchStatus, foundStatus(1));
    EXPECT_EQ(view_.selectedIndex, 0);

    // The facts of the selected drive are ready without a click.
    EXPECT_EQ(page.driveNumber(), 5);
    EXPECT_EQ(view_.infoMedia, "Removable");
    EXPECT_EQ(view_.infoBytesPerSec, "512");
    // From the geometry: (4,000,000 \ 1024) * 512 KB.
    EXPECT_EQ(view_.infoCapacity, "1.91 GB");
    EXPECT_EQ(view_.infoStatus, "Ready.");
    // 4000 sectors of 512 bytes are 2,048,000 bytes. A hundredth of the card would be 40,000
    // sectors, so the maximum decides the value as well.
    EXPECT_EQ(view_.secAtOnceMaximum, 4000);
    EXPECT_EQ(view_.secAtOnce, 4000);
    EXPECT_EQ(view_.retryMinimum, 1);
    EXPECT_TRUE(view_.startButtonEnabled);
    EXPECT_TRUE(view_.startCommandEnabled);
    EXPECT_TRUE(view_.rescanEnabled);
    EXPECT_TRUE(view_.driveBoxVisible);
    EXPECT_EQ(page.geometry().TotalSectors, 4000000);
    EXPECT_FALSE(page.getAllFlag());
    EXPECT_TRUE(ui_.boxes.empty());

    // Rescan lists the same again, not twice.
    page.rescan();
    EXPECT_EQ(view_.driveBox, std::vector<std::string>{"Drive E: (1.91 GB)"});
    EXPECT_EQ(page.entries().size(), 1u);
}

TEST_F(DriveListTest, TheGetAllListingAddsReadersWithoutMedium) {
    exampleSystem();
    texts_.getAllPrefix = "Laufwerk";  // longer than five characters
    DriveList page(view_, texts_, ".");
    page.getAll();
    // F has no image at all and reads "0MB"; a medium that is there but holds zero bytes gets the
    // "No media" text instead.
    EXPECT_EQ(view_.driveBox, (std::vector<std::string>{"Laufwerk E: (1.91 GB)", "Laufwerk F: (0MB)"}));
    EXPECT_EQ(view_.listBoxDrives, (std::vector<std::string>{"E:", "F:"}));
    EXPECT_FALSE(page.getAllFlag());  // cleared at the end of the listing
    EXPECT_EQ(view_.searchStatus, foundStatus(2));

    // The selection takes the drive from the listing, whatever the entry text.
    page.selectDrive(1);
    EXPECT_EQ(page.driveNumber(), 6);
    EXPECT_EQ(view_.infoStatus, "The drive cannot be opened.");
    EXPECT_FALSE(view_.startButtonEnabled);
    EXPECT_FALSE(view_.startCommandEnabled);
    // Going back to the card has to undo what the failed selection left behind: the status text
    // and both start switches.
    page.selectDrive(0);
    EXPECT_EQ(page.driveNumber(), 5);
    EXPECT_EQ(view_.infoStatus, "Ready.");
    EXPECT_TRUE(view_.startButtonEnabled);
    EXPECT_TRUE(view_.startCommandEnabled);
    EXPECT_TRUE(ui_.boxes.empty());
}

TEST_F(DriveListTest, AnEmptyCardIsListedAsNoMediaInTheGetAllListing) {
    std::string empty = sparseImage("empty.img", 0);
    useDrives("E=" + empty + ",removable");
    DriveList page(view_, texts_, ".");
    // The normal listing leaves the zero-byte card out, so the entry checked below can only come
    // from getAll.
    page.load();
    EXPECT_TRUE(view_.driveBox.empty());
    page.getAll();
    EXPECT_EQ(view_.driveBox, std::vector<std::string>{"Drive E: (No media)"});
}

TEST_F(DriveListTest, CapacityTextsOfTheListing) {
    struct Case { std::uint64_t bytes; const char* entry; };
    // 1,474,560 bytes are 1440 KB or 1.40625 MB, shown as 1.41. 3584 bytes are 3.5 KB, and
    // rounding half to even gives 4, while 2.5 KB goes down to 2.
    const Case cases[] = {
        {2000000ULL * 1024, "Drive E: (1.91 GB)"},
        {524288ULL * 1024, "Drive E: (512.00 MB)"},
        {1000ULL * 1024, "Drive E: (1000. KB)"},
        {1474560, "Drive E: (1.41 MB)"},
        {1536, "Drive E: (2. KB)"},   // 1.5 KB rounds half to even
        {2560, "Drive E: (2. KB)"},   // 2.5 KB too
        {3584, "Drive E: (4. KB)"},
    };
    for (const Case& c : cases) {
        std::string img = sparseImage("card.img", c.bytes);
        useDrives("E=" + img + ",removable");
        // A new view for each size keeps an entry of the case before from being taken for this
        // one.
        DriveListRecord view;
        DriveList page(view, texts_, ".");
        page.load();
        EXPECT_EQ(view.driveBox, std::vector<std::string>{c.entry}) << c.bytes;
    }
}

TEST(FormatCapacityText, PatternsAndSeparator) {
    struct Case { std::int32_t k; const char* sep; const char* text; };
    // The unit is chosen before rounding: 1,048,575 KB is still below 1 GB and so reads "1024.00
    // MB". KB values keep the separator but have no decimals, and 0 leaves nothing in front of it.
    // 1029 KB is 1.0049 MB and shows 1.00; 1034 KB is 1.0098 MB and shows 1.01.
    const Case cases[] = {
        {0, ".", ". KB"},          {1, ".", "1. KB"},          {1000, ".", "1000. KB"},
        {1023, ".", "1023. KB"},   {1024, ".", "1.00 MB"},     {524288, ".", "512.00 MB"},
        {1048575, ".", "1024.00 MB"}, {1048576, ".", "1.00 GB"}, {2000000, ".", "1.91 GB"},
        {2000000, ",", "1,91 GB"}, {0, ",", ", KB"},           {2147483647, ".", "2048.00 GB"},
        {1536, ".", "1.50 MB"},    {1029, ".", "1.00 MB"},     {1034, ".", "1.01 MB"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatCapacityText(c.k, c.sep), c.text) << c.k;
}

TEST(FormatCapacityText, LocaleSeparatorOfThePlainLocale) {
    // LC_ALL takes precedence over LC_NUMERIC and LANG, so the settings of the machine running the
    // test do not decide the result.
    ScopedEnv all("LC_ALL", "C");
    EXPECT_EQ(LocaleDecimalSeparator(), ".");
}

TEST(ComputeSectorSettings, SmallerOfTwoMegabytesAndAHundredthNeverZero) {
    struct Case { std::int32_t bps, total, maximum, value; };
    // The maximum is 2,048,000 bytes divided by the sector size: 4000 at 512, 1000 at 2048, 500 at
    // 4096. The value is the total divided by 100 with the remainder dropped, held between 1 and
    // that maximum: 399,999 gives 3999, and 99 gives 0, which is raised to 1.
    const Case cases[] = {
        {512, 3000000, 4000, 4000},
        {512, 100000, 4000, 1000},
        {512, 400000, 4000, 4000},  // a hundredth equal to the maximum
        {512, 399999, 4000, 3999},
        {4096, 3000000, 500, 500},
        {2048, 1000, 1000, 10},
        {512, 99, 4000, 1},         // under 100 sectors: still one at a time
        {512, 0, 4000, 1},
    };
    for (const Case& c : cases) {
        SectorSettings s = ComputeSectorSettings(c.bps, c.total);
        EXPECT_EQ(s.secAtOnceMaximum, c.maximum) << c.total;
        EXPECT_EQ(s.secAtOnce, c.value) << c.total;
    }
}

TEST_F(DriveListTest, SectorsAtOnceOfTheSelectedDrive) {
    struct Case { std::uint64_t sectors; int value; };
    // The same rule seen through the whole page: 30,000 is capped at 4000, 1000 stays, and 50
    // sectors give 0, which becomes 1.
    for (Case c : {Case{3000000, 4000}, Case{100000, 1000}, Case{50, 1}}) {
        std::string img = sparseImage("card.img", c.sectors * 512);
        useDrives("E=" + img + ",removable");
        DriveListRecord view;
        DriveList page(view, texts_, ".");
        page.load();
        ASSERT_EQ(view.driveBox.size(), 1u);
        EXPECT_EQ(view.secAtOnce, c.value) << c.sectors;
        EXPECT_EQ(page.secAtOnce(), c.value);
    }
}

TEST_F(DriveListTest, NoRemovableDriveWithMedia) {
    std::string fixed = sparseImage("c.img", 1 << 20);
    std::string later = (dir_ / "inserted-later.img").string();
    // F names an image that does not exist yet, so it counts as a reader without a card. Once the
    // file is created, the same drive map finds it.
    useDrives("A=,floppy;C=" + fixed + ",fixed;F=" + later + ",removable");
    DriveList page(view_, texts_, ".");
    // Set beforehand so that the check below proves load switches the button off, not merely that
    // it started off.
    view_.startButtonEnabled = true;
    page.load();
    EXPECT_TRUE(view_.driveBox.empty());
    EXPECT_EQ(view_.searchStatus, "No removable drive with media was found.\r\n\r\nInsert a card and press Rescan.");
    EXPECT_FALSE(view_.driveBoxVisible);
    EXPECT_FALSE(view_.selectLabelVisible);
    EXPECT_FALSE(view_.startButtonEnabled);
    // Rescan has to stay usable, since the status text tells the user to press it.
    EXPECT_TRUE(view_.rescanEnabled);
    EXPECT_EQ(view_.selectedIndex, -1);
    EXPECT_TRUE(ui_.boxes.empty());

    // A card arrives: Rescan offers it and shows the box and label again.
    sparseImage("inserted-later.img", 1 << 20);
    page.rescan();
    EXPECT_EQ(view_.driveBox, std::vector<std::string>{"Drive F: (1.00 MB)"});
    EXPECT_TRUE(view_.driveBoxVisible);
    EXPECT_TRUE(view_.selectLabelVisible);
    EXPECT_EQ(view_.infoStatus, "Ready.");
}

// With no drive of any kind a message box appears. When drives exist but none can be offered, as
// in the test before, the status text alone says so.
TEST_F(DriveListTest, NoDrivesAtAll) {
    useDrives("");
    DriveList page(view_, texts_, ".");
    view_.startButtonEnabled = true;   // as a drive listed before left it
    page.load();
    // The lines below read boxes[0], so the test must stop here if there is no box.
    ASSERT_EQ(ui_.boxes.size(), 1u);
    EXPECT_EQ(ui_.boxes[0].text, "No drives were found on this computer.");
    EXPECT_EQ(ui_.boxes[0].title, "Recovery Wizard");
    // No drive is no failure: an information, and no Start that would do nothing.
    EXPECT_EQ(ui_.boxes[0].icon, Icon::Information);
    EXPECT_TRUE(view_.driveBox.empty());
    EXPECT_FALSE(view_.driveBoxVisible);
    EXPECT_FALSE(view_.startButtonEnabled);
    EXPECT_FALSE(view_.searchStatus.empty());
}

TEST_F(DriveListTest, ACardPastTwoToThe31SectorsIsListedWithItsSize) {
    // 2^32 sectors of 512 bytes, a 2 TiB card: sector counts are 64-bit.
    std::string huge = sparseImage("huge.img", (std::uint64_t{1} << 32) * 512);
    std::string card = sparseImage("card.img", 1 << 20);
    useDrives("E=" + huge + ",removable;F=" + card + ",removable");
    DriveList page(view_, texts_, ".");
    page.load();
    EXPECT_TRUE(ui_.boxes.empty());
    // 2^32 sectors of 512 bytes are 2^31 KB, one more than a signed 32-bit number holds. The small
    // card behind it shows that the listing goes on after the huge one.
    EXPECT_EQ(view_.driveBox, (std::vector<std::string>{"Drive E: (2048.00 GB)", "Drive F: (1.00 MB)"}));
    // Cut to 32 bits, this count would be 0.
    EXPECT_EQ(page.geometry().TotalSectors, std::int64_t{1} << 32);
    EXPECT_EQ(view_.infoCapacity, "2048.00 GB");
    EXPECT_EQ(view_.secAtOnce, 4000);
}

TEST_F(DriveListTest, SelectingADriveThatIsGoneShowsTheCannotOpenStatus) {
    std::string card = sparseImage("card.img", 1 << 20);
    useDrives("E=" + card + ",removable");
    DriveList page(view_, texts_, ".");
    page.load();
    ASSERT_EQ(view_.infoStatus, "Ready.");
    DriveGeometry before = page.geometry();
    // The image goes away after the listing, so the entry is still there to select but its drive
    // no longer opens.
    std::filesystem::remove(card);
    page.selectDrive(0);
    EXPECT_EQ(view_.infoStatus, "The drive cannot be opened.");
    EXPECT_FALSE(view_.startButtonEnabled);
    EXPECT_FALSE(view_.startCommandEnabled);
    EXPECT_TRUE(view_.infoMedia.empty());
    EXPECT_TRUE(view_.infoCapacity.empty());
    // Media and capacity texts are cleared but the geometry is not, so a filled geometry does not
    // prove that the selected drive opened.
    EXPECT_EQ(page.geometry().TotalSectors, before.TotalSectors);  // the previous geometry stays
    page.selectDrive(7);  // no such entry: nothing happens
    // The index is still that of the drive that failed to open: a failed opening keeps the
    // selection, and an index out of range does not move it.
    EXPECT_EQ(page.selectedIndex(), 0);
}

// A spin control that refuses values out of its range, as the page's does.
class StrictSpinView : public DriveListRecord {
public:
    // Throws before the base class records anything, so a refused value leaves the recorded one as
    // it was.
    void setSecAtOnce(int value) override {
        if (value > limit) throw RaisedError(errnum::InvalidPropertyValue, "UpDown", "Invalid property value");
        DriveListRecord::setSecAtOnce(value);
    }
    int limit = 100;
};

TEST_F(DriveListTest, ASpinControlRefusingTheValueMakesTheDriveUnusable) {
    // 100,000 sectors ask for 1000 at once, which is above the view's limit of 100 and is refused.
    std::string card = sparseImage("card.img", 100000 * 512);
    useDrives("E=" + card + ",removable");
    StrictSpinView view;
    DriveList page(view, texts_, ".");
    // The error raised by the view does not leave load; it comes out as one message box and the
    // status for a drive that cannot be opened.
    page.load();
    ASSERT_EQ(ui_.boxes.size(), 1u);
    EXPECT_EQ(ui_.boxes[0].text, "This drive cannot be used.");
    EXPECT_EQ(ui_.boxes[0].title, "Recovery Wizard");
    EXPECT_EQ(view.infoStatus, "The drive cannot be opened.");
    EXPECT_FALSE(view.startButtonEnabled);

    // While listing everything the refusal is passed over.
    ui_.boxes.clear();
    // Same card and same limit, but a new view and page, so nothing from the refused load carries
    // over.
    StrictSpinView quiet;
    DriveList all(quiet, texts_, ".");
    all.getAll();
    EXPECT_TRUE(ui_.boxes.empty());
    EXPECT_EQ(quiet.infoStatus, "Ready.");
}

// The start position counts from 1, so 7 in "Drive E:" is the E, and one past the end gives an
// empty text. The marker is left out of the result; if it is not found, the rest of the text comes
// back.
TEST(GetString, StopsAtTheMarkerOutsideQuotesAndParentheses) {
    struct Case { int start; const char* text; const char* marker; const char* result; };
    // An opening parenthesis can itself be the marker. Parentheses nest: in "a((b:c):d):e" the
    // second colon is still one level deep, so the third one ends the text. A quote that is never
    // closed hides every marker after it.
    const Case cases[] = {
        {7, "Drive E: (1.91 GB)", ":", "E"},
        {1, "Drive E: (1.91 GB)", "(", "Drive E: "},
        {1, "a(b:c):d", ":", "a(b:c)"},
        {1, "a\"b:c\":d", ":", "a\"b:c\""},
        {1, "a((b:c):d):e", ":", "a((b:c):d)"},
        {1, "no marker here", ":", "no marker here"},
        {3, "abc", ":", "c"},
        {4, "abc", ":", ""},
        {1, "x--y--z", "--", "x"},
        {1, "\"unclosed: quote", ":", "\"unclosed: quote"},
    };
    for (const Case& c : cases) EXPECT_EQ(GetString(c.start, c.text, c.marker), c.result) << c.text;
}

TEST(DriveListTexts, TakesTheLinesByPosition) {
    DriveListTexts t = DriveListTexts::fromSection(wizardLines());
    EXPECT_EQ(t.errorWord, "Error");
    EXPECT_EQ(t.getAllPrefix, "Drive");
    EXPECT_EQ(t.found4, "Then press Start.");
    // A section with too few lines is accepted, and the texts it lacks stay empty.
    DriveListTexts shortSection = DriveListTexts::fromSection({"only one line"});
    EXPECT_TRUE(shortSection.found4.empty());
    // The numbers are the drive types of the Windows GetDriveType call; 1, a path without a root
    // directory, has no word.
    EXPECT_EQ(DriveTypeWord(2), "Removable");
    EXPECT_EQ(DriveTypeWord(5), "CD-ROM");
    EXPECT_EQ(DriveTypeWord(6), "RAMdisk");
    EXPECT_EQ(DriveTypeWord(1), "");
}

}  // namespace
}  // namespace camrescue::test
