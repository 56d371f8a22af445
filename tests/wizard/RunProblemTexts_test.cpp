// The desktop program's sentences about a damaged card's run, from the
// shipped language files: in English they say what the command line says,
// and in German no English sentence and no unfilled placeholder is left.

#include "support/TestSupport.h"

#include "camrescue/shell/LanguageStrings.h"
#include "camrescue/shell/TextStore.h"
#include "camrescue/wizard/RunProblemTexts.h"

using namespace camrescue;

namespace {

// Each load passes through the program-wide texts, so the result is returned as a copy: that lets
// a test hold English and German side by side. The resets before and after keep the data path set
// here from reaching other tests. A failed load is only recorded, because ASSERT_EQ cannot be used
// in a function that returns a value.
DesktopTexts shippedTexts(const std::string& language) {
    frmPasser().reset();
    frmPasser().setAppPath((test::sourceDir() / "data").string());
    EXPECT_EQ(LoadDesktopTexts(language), LoadResult::Loaded) << language;
    DesktopTexts texts = desktopTexts();
    frmPasser().reset();
    return texts;
}

// Numbers start at 1 without padding: names(2) gives IMG_1.JPG and IMG_2.JPG, and names(0) gives
// an empty list.
std::vector<std::string> names(int n) {
    std::vector<std::string> v;
    for (int i = 1; i <= n; ++i) v.push_back("IMG_" + std::to_string(i) + ".JPG");
    return v;
}

struct Case {
    const char* what;
    PassProblems problems;
};

// The vector's size is fixed up front and the entries are filled by index, so a further case needs
// a larger size as well; otherwise it is written past the end.
std::vector<Case> cases() {
    std::vector<Case> c(16);
    c[0].what = "boot sector unreadable, backup used";
    c[0].problems.bootSectorUnreadable = c[0].problems.backupBootSectorUsed = true;
    c[0].problems.backupBootSector = 6;
    c[1].what = "boot sector unreadable, no backup fits";
    c[1].problems.bootSectorUnreadable = c[1].problems.noCredibleBootSector = true;
    c[2].what = "boot sector unreadable alone";
    c[2].problems.bootSectorUnreadable = true;
    c[3].what = "boot sector not valid with why, backup used";
    c[3].problems.bootSectorInvalid = c[3].problems.backupBootSectorUsed = true;
    c[3].problems.bootSectorWhy = "clusters of 64 KiB";
    c[3].problems.backupBootSector = 6;
    c[4].what = "boot sector not valid without why, no backup fits";
    c[4].problems.bootSectorInvalid = c[4].problems.noCredibleBootSector = true;
    c[5].what = "boot sector not valid with why alone";
    c[5].problems.bootSectorInvalid = true;
    c[5].problems.bootSectorWhy = "a root folder outside the volume";
    c[6].what = "volume from the backup boot region";
    c[6].problems.backupBootSectorUsed = true;
    c[6].problems.backupBootSector = 12;
    c[7].what = "a volume that does not fit";
    c[7].problems.noCredibleBootSector = true;
    c[8].what = "allocation table sectors";
    c[8].problems.tableSectorsUnreadable = 3;
    c[8].problems.tableSectorsFromCopy = 5;
    c[9].what = "root and one folder unreadable";
    // The empty name stands for the root folder.
    c[9].problems.folderUnreadable("", 2);
    c[9].problems.folderUnreadable("DCIM/100CANON", 1);
    c[10].what = "eleven folders unreadable";
    for (const std::string& n : names(11)) c[10].problems.folderUnreadable(n, 1);
    c[11].what = "files cut short and not saved";
    c[11].problems.cutShortFiles = names(12);
    c[11].problems.filesNotSaved = {"A.JPG (the destination is full)"};
    c[12].what = "entries already saved";
    c[12].problems.entriesAlreadySaved = 5000;
    c[13].what = "output limit";
    // The LL makes the shift 64 bits wide: 2 << 30 is 2147483648, one more than a 32-bit int can
    // hold. The bytes written are then set 700000 above that limit.
    c[13].problems.outputLimitBytes = 2LL << 30;
    c[13].problems.outputWritten = (2LL << 30) + 700000;
    c[13].problems.filesOverOutputLimit = 4;
    c[14].what = "no problems";
    c[15].what = "everything at once";
    // Copies both flags and backup sector 6 from the first case, so that case must be filled in
    // before this line.
    c[15].problems = c[0].problems;
    c[15].problems.tableSectorsFromCopy = 1;
    c[15].problems.folderUnreadable("DCIM", 1);
    c[15].problems.entriesAlreadySaved = 2;
    c[15].problems.filesOverOutputLimit = 1;
    return c;
}

// None is left out because it yields an empty sentence, which the checks over this list would
// reject.
const WholeCardReason kReasons[] = {WholeCardReason::NoCredibleBootSector, WholeCardReason::DataAreaPastEnd,
                                    WholeCardReason::NoFilesFound};

}  // namespace

TEST(RunProblemTexts, InEnglishTheBoxSaysWhatTheCommandLineSays) {
    const DesktopTexts english = shippedTexts("English");
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        // Whole lists are compared, so the number and order of the sentences must agree as well as
        // their wording.
        EXPECT_EQ(PassProblemBoxLines(c.problems, english), PassProblemLines(c.problems, "the setting NoOutputLimit=1"));
    }
    for (WholeCardReason why : kReasons)
        EXPECT_EQ(WholeCardBoxLine(why, english),
                  "The Deep Scan covered the whole card from sector 0: " + WholeCardReasonWords(why) + ".");
    EXPECT_EQ(WholeCardBoxLine(WholeCardReason::None, english), "");
    EXPECT_EQ(WholeCardReasonWords(WholeCardReason::None), "");
}

TEST(RunProblemTexts, InGermanEverySentenceIsGermanAndComplete) {
    const DesktopTexts english = shippedTexts("English");
    const DesktopTexts german = shippedTexts("German");
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        const std::vector<std::string> en = PassProblemBoxLines(c.problems, english);
        const std::vector<std::string> de = PassProblemBoxLines(c.problems, german);
        // Must stop the test on a mismatch, since the loop below uses the German count to index
        // the English list.
        ASSERT_EQ(de.size(), en.size());
        for (std::size_t i = 0; i < de.size(); ++i) {
            EXPECT_NE(de[i], en[i]);
            EXPECT_EQ(de[i].find('%'), std::string::npos) << de[i];
            // The facts are in the German sentence as in the English one.
            for (const std::string& fact : {c.problems.bootSectorWhy, std::string("DCIM/100CANON")}) {
                // Only a fact that the English sentence at the same position mentions is demanded
                // of the German one. An empty reason is skipped, as an empty string is found in
                // every sentence.
                if (!fact.empty() && en[i].find(fact) != std::string::npos) {
                    EXPECT_NE(de[i].find(fact), std::string::npos) << de[i];
                }
            }
        }
    }
    // Two flags are set in this case, yet they must give a single sentence that names both the
    // failed sector 0 and the backup sector 6.
    const std::vector<std::string> boot = PassProblemBoxLines(cases()[0].problems, german);
    ASSERT_EQ(boot.size(), 1u);
    EXPECT_NE(boot[0].find("Bootsektor (Sektor 0)"), std::string::npos) << boot[0];
    EXPECT_NE(boot[0].find("Sektor 6"), std::string::npos) << boot[0];
    for (WholeCardReason why : kReasons) {
        const std::string de = WholeCardBoxLine(why, german);
        EXPECT_NE(de.find("ab Sektor 0"), std::string::npos) << de;
        // The reason's words are the English ones, so finding them here would mean a German
        // sentence with an English reason inside it.
        EXPECT_EQ(de.find(WholeCardReasonWords(why)), std::string::npos) << de;
    }
}
