// Hostile names: a card whose directory entries name files with every
// character a file name may not hold, "." and "..", separators, control
// characters, names too long for the destination, names that differ only in
// case and names that become equal once made safe. mtools writes placeholder
// long names of the right length; patch_names.py then puts the hostile code
// units (and short-name bytes) into the entries. Every file must land inside
// the destination folder, directly, under a sane name of its own.

#include "ReliabilitySupport.h"
#include "support/DriveCard.h"

#include "camrescue/output/OutputNames.h"
#include "camrescue/platform/RaisedError.h"
#include "camrescue/platform/TextEncoding.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

using namespace camrescue;
using namespace camrescue::test;
namespace fs = std::filesystem;

namespace {

struct HostileName {
    const char* label;
    std::u16string longName;   // empty: a short-name case
    std::string shortBytes;    // 11 bytes of the short entry (short-name cases)
    std::string expected;      // the saved name; "" when only sanity and distinctness are checked
};

std::u16string repeat(char16_t c, int n) { return std::u16string(static_cast<std::size_t>(n), c); }

std::string repeatUtf8(const char* s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

const std::vector<HostileName> kNames = {
    {"dot dot", u"..", "", "_.."},
    {"dot", u".", "", "_."},
    {"slash", u"/", "", "_"},
    {"backslash", u"\\", "", "_ (2)"},
    {"climbing up with slashes", u"../../escape.jpg", "", ".._.._escape.jpg"},
    {"climbing up with a backslash", u"..\\x.jpg", "", ".._x.jpg"},
    {"an absolute path", u"/etc/passwd", "", "_etc_passwd"},
    {"every forbidden character", u"a\\b/c:d*e?f\"g<h>i|j.jpg", "", "a_b_c_d_e_f_g_h_i_j.jpg"},
    {"C0 controls and DEL", u"\x01\x02\t\n\r\x1b[31mred\x7f.jpg", "", "______[31mred_.jpg"},
    {"C1 controls", u"\u0085next\u009bline.jpg", "", "_next_line.jpg"},
    {"right-to-left override", u"photo\u202Egpj.exe", "", "photo_gpj.exe"},
    {"empty long name", std::u16string{0, u'a', u'b', u'c'}, "", "_ (3)"},
    {"unpaired surrogate", std::u16string{0xD800, u'x', u'.', u'j', u'p', u'g'}, "", "\xEF\xBF\xBDx.jpg"},
    {"600 bytes of UTF-8", repeat(u'\u65E5', 200) + u".jpg", "", repeatUtf8("\xE6\x97\xA5", 83) + ".jpg"},
    {"the same once shortened (1)", repeat(u'\u65E5', 200) + u"A.jpg", "", ""},
    {"the same once shortened (2)", repeat(u'\u65E5', 200) + u"B.jpg", "", ""},
    {"more than 234 characters", repeat(u'N', 246) + u".jpg", "", ""},
    {"mixed case", u"Photo.JPG", "", "Photo.JPG"},
    {"upper case", u"PHOTO.JPG", "", "PHOTO.JPG"},
    {"lower case", u"photo.jpg", "", "photo.jpg"},
    {"colon made safe", u"a:b.jpg", "", "a_b.jpg"},
    {"question mark made safe", u"a?b.jpg", "", "a_b (2).jpg"},
    {"a name used twice (1)", u"Same name.jpg", "", "Same name.jpg"},
    {"a name used twice (2)", u"Same name.jpg", "", "Same name (2).jpg"},
    {"short name with an undefined code page byte", u"", std::string("A\x81" "B     JPG", 11), "A_B.JPG"},
    {"short name with DEL", u"", std::string("A\x7F" "B     JPG", 11), "A_B (2).JPG"},
    {"short name in lower case", u"", std::string("lower   jpg", 11), "lower.jpg"},
    {"short name climbing up", u"", std::string("../../ABJPG", 11), ".._.._AB.JPG"},
    {"short name with a slash and a colon", u"", std::string("A/B:C   JPG", 11), "A_B_C.JPG"},
};

std::string hexUnits(const std::u16string& s) {
    std::string out;
    char buf[8];
    for (char16_t u : s) {
        std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(u));
        out += buf;
    }
    return out;
}

std::string hexBytes(const std::string& s) {
    std::string out;
    char buf[4];
    for (unsigned char c : s) {
        std::snprintf(buf, sizeof buf, "%02X", c);
        out += buf;
    }
    return out;
}

// A name mtools writes as a long name of exactly n units, different for each
// index (the characters are ones an 8.3 name may not hold, so a long name is
// written).
std::string placeholder(std::size_t n, std::size_t index) {
    if (n == 1) return std::string(1, "+,;=[]"[index % 6]);
    std::string p = "+" + std::to_string(index);
    if (p.size() > n) p = std::string(1, "+,;=[]"[index % 6]);
    return p + std::string(n - p.size(), 'x');
}

}  // namespace

TEST_F(FatEngineTest, HostileNamesLandInsideTheDestinationUnderSaneDistinctNames) {
    if (!haveTool("python3")) GTEST_SKIP() << "python3 is needed to write the names";
    const fs::path image = tmp / "hostile.img";
    // Clusters of 4 KiB: each folder holds its entries in one cluster, so
    // every long-name sequence lies in one piece on the card.
    ASSERT_NO_FATAL_FAILURE(makeFatImage(image, 16384, 16, "-s 8"));

    // One folder per name, so each placeholder is alone in its folder.
    std::ofstream edits(tmp / "edits.tsv");
    std::vector<std::vector<std::uint8_t>> contents;
    std::string folders;
    for (std::size_t i = 0; i < kNames.size(); ++i) folders += " ::D" + std::to_string(i);
    ASSERT_NO_FATAL_FAILURE(mtools(image, "mmd", folders));
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        const HostileName& h = kNames[i];
        contents.push_back(makeContent(3000 + 17 * i, 500 + static_cast<unsigned>(i)));
        const fs::path src = tmp / ("src" + std::to_string(i));
        writeFileBytes(src, contents.back());
        std::string target;
        if (h.longName.empty()) {
            char shortName[16];
            std::snprintf(shortName, sizeof shortName, "SHORT%03zu.JPG", i);
            target = shortName;
            std::string oldBytes = std::string("SHORT") + (shortName + 5);
            oldBytes = oldBytes.substr(0, 8) + "JPG";
            edits << "short\t" << hexBytes(oldBytes) << "\t" << hexBytes(h.shortBytes) << "\n";
        } else {
            target = placeholder(h.longName.size(), i);
            edits << "long\t" << target << "\t" << hexUnits(h.longName) << "\n";
        }
        ASSERT_NO_FATAL_FAILURE(mtools(image, "mcopy", "'" + src.string() + "' '::D" + std::to_string(i) + "/" + target + "'"));
    }
    edits.close();
    ASSERT_NO_FATAL_FAILURE(mustRun("python3 '" + (sourceDir() / "tests/reliability/patch_names.py").string() + "' '" + image.string() + "' '" +
            (tmp / "edits.tsv").string() + "'"));
    const std::string shaBefore = sha256File(image);

    // The destination two levels down, so a name climbing up would show.
    const fs::path outer = tmp / "a";
    const std::string destination = (outer / "b" / "out").string() + "/";
    useDrives("E=" + image.string() + ",removable");
    RecordingListener listener;
    FATEngine engine(&listener);
    engine.setSearchAllowed([](const std::string&) { return true; });
    engine.SetDestFolder(destination);
    engine.SetSectorsAtOnce(64);
    ASSERT_NO_THROW(ScanDriveNumbered(engine, 'E'));
    EXPECT_TRUE(listener.errors.empty()) << listener.errors.front();

    EXPECT_EQ(sha256File(image), shaBefore);
    for (const std::string& p : treeBelow(outer))
        EXPECT_TRUE(p == "b" || p == "b/out" || (p.rfind("b/out/", 0) == 0 && p.find('/', 6) == std::string::npos))
            << "outside the destination: " << p;
    for (const std::string& p : treeBelow(tmp.path()))
        if (p.find("escape") != std::string::npos) EXPECT_EQ(p.rfind("a/b/out/", 0), 0u) << "escaped: " << p;
    // Every file directly in the destination, under a sane name.
    const auto saved = filesIn(destination);
    for (const auto& [name, bytes] : saved) {
        std::string why;
        EXPECT_TRUE(saneFileName(name, &why)) << "\"" << name << "\": " << why;
    }
    // Each card file once, under a name of its own: nothing lost, nothing replaced.
    ASSERT_EQ(saved.size(), kNames.size());
    ASSERT_EQ(listener.saved.size(), kNames.size());
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        std::string savedAs;
        for (const auto& [name, bytes] : saved)
            if (bytes == contents[i]) savedAs = name;
        EXPECT_FALSE(savedAs.empty()) << kNames[i].label << ": not saved";
        if (!kNames[i].expected.empty()) EXPECT_EQ(savedAs, kNames[i].expected) << kNames[i].label;
    }
}

// The name rules on their own, for names a card can hold but the file system
// pass above does not reach.
TEST(OutputNames, EveryControlCharacterIsReplaced) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"a\x7f" "b", "a_b"},
        {"a\xC2\x80" "b", "a_b"},          // U+0080
        {"a\xC2\x9B" "31m", "a_31m"},      // U+009B, the one-byte control sequence introducer
        {"a\xC2\x9F" "b", "a_b"},          // U+009F
        {"a\xC2\xA0" "b", "a\xC2\xA0" "b"}, // U+00A0 is no control character
        {"a\xE2\x80\xAE" "gpj.exe", "a_gpj.exe"},  // U+202E, right-to-left override
        {"\xE2\x80\x8E" "a\xE2\x80\x8F", "_a_"},   // U+200E, U+200F
        {"\xE2\x80\xAA" "\xE2\x80\xAD" "b", "__b"},  // U+202A, U+202D
        {"\xE2\x81\xA6" "a\xE2\x81\xA9", "_a_"},   // U+2066, U+2069
        {"a\xD8\x9C" "b", "a_b"},                     // U+061C, Arabic letter mark
        {"a\xE2\x80\x90" "b\xE2\x81\xA5", "a\xE2\x80\x90" "b\xE2\x81\xA5"},  // U+2010, U+2065 are none
        {"\xC3\xA9t\xC3\xA9.jpg", "\xC3\xA9t\xC3\xA9.jpg"},
    };
    for (const auto& c : cases) EXPECT_EQ(SanitiseFileName(c.in), c.out) << c.in;
}
