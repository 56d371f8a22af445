// Rules of the FAT engine that need no card: entry classification, wildcard
// patterns, names, entry validity and the boot sector defaults.

#include "camrescue/fat/FATEngine.h"
#include "camrescue/output/OutputNames.h"
#include "camrescue/fat/WildcardMatch.h"
#include "support/TestSupport.h"

#include <cstring>
#include <fstream>

using namespace camrescue;

namespace {

// A short entry of 11 name bytes with its attributes, first cluster and size.
DirectoryEntry entry(const char* name, std::uint8_t attr, std::int32_t cluster, std::int32_t size) {
    DirectoryEntry e;
    // Copies exactly 11 bytes without a terminator, so name must hold at least that many, with
    // short parts padded by spaces.
    std::memcpy(e.Name, name, 11);
    e.Attributes = attr;
    // The first cluster is stored in two 16-bit halves: 0x12345 becomes low 0x2345 and high 1.
    e.FirstClusterLow = static_cast<std::int16_t>(cluster & 0xFFFF);
    e.FirstClusterHigh = static_cast<std::int16_t>(cluster >> 16);
    e.Size = size;
    return e;
}

}  // namespace

TEST(ClassifyFATEntry, ThresholdsPerType) {
    // The cases sit on the edges of each range: for type 1, 0xFF0 is still a link, 0xFF1 and 0xFF7
    // are bad, and 0xFF8 ends the chain. For type 0 even 0xFFFF is a link, and 0 is still free for
    // type 7.
    struct Case { std::int32_t type, value; std::uint8_t kind; } cases[] = {
        {1, 0x003, FatNext}, {1, 0xFF0, FatNext}, {1, 0xFF1, FatBad}, {1, 0xFF7, FatBad}, {1, 0xFF8, FatEnd},
        {1, 0xFFF, FatEnd},  {1, 0, FatFree},     {2, 0xFFFF, FatEnd}, {2, 0xFFF7, FatBad}, {2, 0xFFF0, FatNext},
        {2, 0, FatFree},     {3, 0x0FFFFFFF, FatEnd}, {3, 0x0FFFFFF7, FatBad}, {3, 0x0FFFFFF0, FatNext},
        {3, static_cast<std::int32_t>(0xF0000000), FatNext},  // top bits alone are a link, not free
        {0, 0xFFFF, FatNext}, {7, 0, FatFree},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClassifyFATEntry(c.type, c.value), c.kind) << "type " << c.type << " value " << std::hex << c.value;
}

TEST(WildcardMatch, PatternSyntax) {
    // # stands for one digit, ? for one character and * for a run that may be empty. [!A-C] takes
    // one character outside the range, and a [ that is never closed matches itself. The pattern
    // must cover the whole text, so "photo.jpeg" fails "*.jpg".
    struct Case { const char* text; const char* pattern; bool match; } cases[] = {
        {"MG_0001.JPG", "MG_####.JPG", true},   {"MG_00A1.JPG", "MG_####.JPG", false},
        {"CIM", "CIM", true},                   {"cim", "CIM", false},
        {"00CANON", "##CANON", true},           {"SC_1234.NEF", "SC_????.NEF", true},
        {"SC_123.NEF", "SC_????.NEF", false},   {"anything.jpg", "*", true},
        {"", "*", true},                        {"abc", "a*c", true},
        {"abbbc", "a*b*c", true},               {"abd", "a*c", false},
        {"B", "[A-C]", true},                   {"D", "[A-C]", false},
        {"D", "[!A-C]", true},                  {"B", "[!A-C]", false},
        {"x", "[xyz]", true},                   {"[", "[", true},
        {"photo.jpg", "*.jpg", true},           {"photo.jpeg", "*.jpg", false},
    };
    for (const auto& c : cases) EXPECT_EQ(WildcardMatch(c.text, c.pattern), c.match) << c.text << " ~ " << c.pattern;
}

TEST(OutputNames, SanitisedNamesStayInsideTheFolder) {
    // Separators, wildcards and control bytes are replaced one for one by _. A bare "." or ".."
    // would still mean a folder, so it gets a _ in front, and an empty name becomes "_".
    struct Case { std::string in, out; } cases[] = {
        {"IMG_0001.JPG", "IMG_0001.JPG"},
        {"..\\x.jpg", ".._x.jpg"},
        {"../../etc/passwd", ".._.._etc_passwd"},
        {"a:b*c?d\"e<f>g|h", "a_b_c_d_e_f_g_h"},
        {std::string("tab\there\x01"), "tab_here_"},
        {"..", "_.."},
        {".", "_."},
        {"", "_"},
    };
    for (const auto& c : cases) EXPECT_EQ(SanitiseFileName(c.in), c.out) << c.in;
    const std::string longName = std::string(300, 'a') + ".jpg";
    const std::string cut = SanitiseFileName(longName);
    EXPECT_EQ(cut.size(), 255u);
    EXPECT_EQ(cut.substr(cut.size() - 4), ".jpg");
}

TEST(OutputNames, LaterFileOfTheSameNameGetsADistinctName) {
    camrescue::test::TempDir dir;
    const std::string folder = dir.path().string() + "/";
    EXPECT_EQ(UniqueOutputPath(folder, "IMG_0001.JPG"), folder + "IMG_0001.JPG");
    // A name counts as taken only once a file exists, so the test creates one before asking again.
    // Counting starts at 2, before the extension.
    std::ofstream(folder + "IMG_0001.JPG") << "a";
    EXPECT_EQ(UniqueOutputPath(folder, "IMG_0001.JPG"), folder + "IMG_0001 (2).JPG");
    std::ofstream(folder + "IMG_0001 (2).JPG") << "b";
    EXPECT_EQ(UniqueOutputPath(folder, "IMG_0001.JPG"), folder + "IMG_0001 (3).JPG");
    // A name at the length limit keeps its counter.
    const std::string longName = std::string(251, 'b') + ".jpg";
    // 251 letters and ".jpg" already make 255, so " (2)" would bring the name to 259. The counter
    // must survive any shortening, or the second name could equal the first again.
    std::ofstream(folder + longName) << "c";
    const std::string second = UniqueOutputPath(folder, longName);
    EXPECT_NE(second, folder + longName);
    EXPECT_NE(second.find(" (2).jpg"), std::string::npos);
}

TEST(ShortName, NameBytesGiveTheDisplayedName) {
    // Eight name bytes, then three extension bytes, padded with spaces. Spaces are dropped even
    // inside the name, so "AB CD" gives "ABCD", and the dot is added only when the extension is
    // not blank.
    struct Case { const char* bytes; const char* name; } cases[] = {
        {"IMG_0001JPG", "IMG_0001.JPG"}, {"README  TXT", "README.TXT"}, {"AB CD   TXT", "ABCD.TXT"},
        {"ABCDEFGH   ", "ABCDEFGH"},     {".          ", "."},            {"..         ", ".."},
    };
    for (const auto& c : cases) {
        DirectoryEntry e;
        std::memcpy(e.Name, c.bytes, 11);
        EXPECT_EQ(ShortName(e), c.name);
    }
    DirectoryEntry deleted;
    std::memcpy(deleted.Name, "\xE5MG_0001JPG", 11);
    EXPECT_EQ(FATEngine::ReplaceDeletedMark(ShortName(deleted)), "_MG_0001.JPG");
}

TEST(FATEngineRules, EntryValidity) {
    FATEngine engine;
    // No volume is opened, so the geometry is set by hand. Clusters count from 2, so 250 clusters
    // run from 2 to 251, and 1000 sectors of 512 bytes cap a file at 512000 bytes.
    engine.bootSector().BytesPerSector = 512;
    engine.volume().DataSectors = 1000;
    engine.volume().CountOfClusters = 250;
    // A FAT directory stores size 0, so a cluster with no size is normal for it but not for a
    // file. 0x05 as first byte stands for a real 0xE5, which would otherwise read as deleted.
    struct Case { DirectoryEntry e; bool valid; const char* why; } cases[] = {
        {entry("DIR        ", 0x10, 5, 0), true, "directory of size 0 with a cluster"},
        {entry("FILE    TXT", 0x20, 5, 0), false, "empty file with a cluster"},
        {entry("FILE    TXT", 0x20, 0, 0), true, "empty file without a cluster"},
        {entry("FILE    TXT", 0x20, 1, 1000), false, "cluster 1"},
        {entry("FILE    TXT", 0x20, 251, 1000), true, "last cluster"},
        {entry("FILE    TXT", 0x20, 252, 1000), false, "past the last cluster"},
        {entry("FILE    TXT", 0x20, 5, 1001 * 512), false, "larger than the data area"},
        {entry("\x05ILE    TXT", 0x20, 5, 10), true, "0x05 as first byte"},
        {entry("FI\x05E    TXT", 0x20, 5, 10), false, "0x05 inside"},
        {entry(" ILE    TXT", 0x20, 5, 10), false, "leading space"},
        {entry("FI*E    TXT", 0x20, 5, 10), false, "asterisk"},
        {entry("LABEL      ", 0x08, 0, 0), true, "volume label"},
        {entry("LABEL      ", 0x08, 3, 0), false, "volume label with a cluster"},
        {entry(".          ", 0x10, 5, 0), false, "dot entry"},
    };
    for (const auto& c : cases) EXPECT_EQ(engine.IsValidEntry(c.e), c.valid) << c.why;
}

TEST(FATEngineRules, AnEntryIsRejectedWithItsReason) {
    FatVolume volume;
    volume.boot.BytesPerSector = 512;
    volume.DataSectors = 1000;
    volume.CountOfClusters = 250;
    VolumeReader reader(volume);
    AllocationTable table(volume, reader);
    const DirectoryReader folders(volume, reader, table);
    // The label also has size 0 and a cluster, yet the expected reason is the label's own, so that
    // check takes precedence. "IMG\x01" is a separate literal because a hex escape would swallow
    // the digits after it.
    struct Case { DirectoryEntry e; EntryRejection why; } cases[] = {
        {entry("IMG_0001JPG", 0x20, 5, 1000), EntryRejection::None},
        {entry(" MG_0001JPG", 0x20, 5, 1000), EntryRejection::LeadingSpace},
        {entry("IMG\x01" "0001JPG", 0x20, 5, 1000), EntryRejection::ControlCharacter},
        {entry("IMG?0001JPG", 0x20, 5, 1000), EntryRejection::ForbiddenCharacter},
        {entry("IMG_0001JPG", 0x20, 5, 1001 * 512), EntryRejection::LargerThanDataArea},
        {entry("LABEL      ", 0x08, 3, 0), EntryRejection::LabelWithCluster},
        {entry("EMPTY   TXT", 0x20, 5, 0), EntryRejection::EmptyFileWithCluster},
        {entry("IMG_0001JPG", 0x20, 252, 1000), EntryRejection::ClusterOutsideVolume},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(folders.whyRejected(c.e), c.why) << std::string(reinterpret_cast<const char*>(c.e.Name), 11);
        EXPECT_EQ(folders.IsValidEntry(c.e), c.why == EntryRejection::None);
    }
}

TEST(FATEngineRules, ExtensionAndStandardNames) {
    FATEngine engine;
    // A deleted name has lost its first letter, and the pattern supplies it: "_MG_0001.JPG" fits
    // "IMG_####.JPG" from the second character on and takes the I. The flag picks the list, true
    // for files and false for folders; a name like "_OTES.TXT" that fits no pattern comes back
    // unchanged.
    engine.standardFileNames() = {"IMG_####.JPG", "DSC_####.NEF"};
    engine.standardDirNames() = {"DCIM", "1##CANON"};
    EXPECT_EQ(engine.MatchStandardName("_MG_0001.JPG", true), "IMG_0001.JPG");
    EXPECT_EQ(engine.MatchStandardName("_SC_0002.NEF", true), "DSC_0002.NEF");
    EXPECT_EQ(engine.MatchStandardName("_OTES.TXT", true), "_OTES.TXT");
    EXPECT_EQ(engine.MatchStandardName("_CIM", false), "DCIM");
    EXPECT_EQ(engine.MatchStandardName("_00CANON", false), "100CANON");
    EXPECT_EQ(engine.MatchStandardName("  ", false), "");
    // Outer spaces are trimmed and only the last dot counts, so ".final" stays part of the name.
    EXPECT_EQ(FATEngine::GetExtension(" photo.final.JPG "), "JPG");
    EXPECT_EQ(FATEngine::GetExtension("README"), "");
}
