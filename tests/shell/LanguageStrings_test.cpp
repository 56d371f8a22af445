// The language file reader and the section loaders, on small files written
// by the tests in both encodings, and the shipped language files.
#include "camrescue/shell/LanguageStrings.h"
#include "camrescue/shell/TextStore.h"
#include "camrescue/platform/UserInterface.h"
#include "support/TestSupport.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace camrescue;
using camrescue::test::ScopedEnv;
using camrescue::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Decodes UTF-8 by its lead bytes. The text must be well formed: the loop checks neither the
// continuation bytes nor whether a full sequence is left. The test literals meet this.
std::u32string toUtf32(const std::string& s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        // The mask keeps the lead byte's payload bits, and each following byte adds six more. C3
        // A9 gives 3, then (3 << 6) | 0x29 = 0xE9, which is é.
        char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out += cp;
        i += static_cast<std::size_t>(len);
    }
    return out;
}

// UTF-8 text as Windows-1252 bytes (the test texts use only characters the
// code page has).
std::vector<std::uint8_t> toCp1252(const std::string& text) {
    // Bytes 0x80 to 0x9F of Windows-1252 do not match the Unicode numbers, so characters coded
    // there need a table. A test text with another such character needs a new entry here.
    static const std::map<char32_t, std::uint8_t> specials = {
        {0x20AC, 0x80}, {0x201E, 0x84}, {0x201C, 0x93}, {0x2019, 0x92}, {0x2026, 0x85}};
    std::vector<std::uint8_t> out;
    for (char32_t cp : toUtf32(text)) {
        // ASCII and U+00A0 to U+00FF have the same number in Windows-1252, so ä (U+00E4) becomes
        // byte E4. U+0080 to U+009F are left out on purpose and go to the lookup.
        if (cp < 0x80 || (cp >= 0xA0 && cp < 0x100)) {
            out.push_back(static_cast<std::uint8_t>(cp));
        } else {
            auto it = specials.find(cp);
            // This check marks the test as failed but does not stop it, so the next line must
            // still cope with a missing entry and writes '?' instead of using the end iterator.
            EXPECT_NE(it, specials.end()) << "no Windows-1252 code for U+" << std::hex << static_cast<unsigned>(cp);
            out.push_back(it == specials.end() ? '?' : it->second);
        }
    }
    return out;
}

// Writes little-endian UTF-16 behind the mark FF FE. The mark is there even for an empty text,
// because the reader tells the encodings apart by it.
std::vector<std::uint8_t> toUtf16(const std::string& text) {
    std::vector<std::uint8_t> out = {0xFF, 0xFE};
    auto unit = [&](char16_t u) {
        out.push_back(static_cast<std::uint8_t>(u & 0xFF));
        out.push_back(static_cast<std::uint8_t>(u >> 8));
    };
    for (char32_t cp : toUtf32(text)) {
        if (cp >= 0x10000) {
            // Characters above U+FFFF take two units. For U+1F4F7 the rest is 0xF4F7: its upper
            // bits 0x3D give D83D and its lower ten bits 0x0F7 give DCF7.
            unit(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            unit(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            unit(static_cast<char16_t>(cp));
        }
    }
    return out;
}

// Takes the bytes as they are, without conversion or mark, so a case can spell out its control
// bytes exactly.
std::vector<std::uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

// Collects lines until the reader reports its end. The end has to be asked for, since a read past
// it returns an empty text that looks just like a blank line.
std::vector<std::string> readAllLines(const std::vector<std::uint8_t>& bytes) {
    LanguageFile f(bytes);
    std::vector<std::string> lines;
    while (!f.atEnd()) lines.push_back(ReadTextLine(f));
    return lines;
}

// A section of value lines "LineNNN  =" + text.
std::string section(const std::string& name, const std::vector<std::string>& texts) {
    std::string out = "[" + name + "]\r\n";
    char key[32];
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // Four letters, three digits, two blanks and '=' make exactly the ten characters that
        // ValueOfLine skips. This holds for up to 999 lines; a four-digit number would shift the
        // value.
        std::snprintf(key, sizeof key, "Line%03d  =", static_cast<int>(i + 1));
        out += key + texts[i] + "\r\n";
    }
    return out;
}

// Each text carries its own line number, counted from 1 like the keys, so a loader that is off by
// one shows up at once: entry 5 of "V" is "V5".
std::vector<std::string> numbered(const std::string& prefix, int count) {
    std::vector<std::string> v;
    for (int i = 1; i <= count; ++i) v.push_back(prefix + std::to_string(i));
    return v;
}

enum class Enc { SingleByte, Utf16 };

// A program folder with language files written by the test.
class LanguageFolder : public ::testing::Test {
protected:
    // The text store is shared by the whole test program, so slots filled by an earlier test are
    // cleared before the folder is set. Several tests rely on untouched slots.
    void SetUp() override {
        frmPasser().reset();
        frmPasser().setAppPath(dir.path().string());
        setUi(&ui);
    }
    // The scripted interface is a member of the fixture and dies with it, so the global pointer to
    // it is dropped here first.
    void TearDown() override {
        setUi(nullptr);
        frmPasser().reset();
    }
    // The content is UTF-8 and is converted to the chosen encoding here. The caller supplies the
    // line ends and the two lines that precede the first section.
    void write(const std::string& language, const std::string& content, Enc enc = Enc::SingleByte) {
        fs::create_directories(dir / "Language" / language);
        test::writeFileBytes(dir / "Language" / language / "Language.ini",
                             enc == Enc::Utf16 ? toUtf16(content) : toCp1252(content));
    }
    TempDir dir;
    ScriptedUserInterface ui;
};

}  // namespace

TEST(ReadTextLine, SplitsDecodesAndJoinsAsTheFileFormatSays) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"CR LF ends lines", bytesOf("AB\r\nCD\r\n"), {"AB", "CD"}},
        {"a last line without end mark", bytesOf("AB\r\nCD"), {"AB", "CD"}},
        {"a lone line feed does not end the line", bytesOf("ab\ncd\r\nef\r\n"), {"abcd", "ef"}},
        {"a lone CR ends the line", bytesOf("ab\rcd\r"), {"ab", "cd"}},
        {"the first two bytes belong to line 1 even as CR LF", bytesOf("\r\nxy\r\nz\r\n"), {"\r\nxy", "z"}},
        {"first two bytes of a short file", bytesOf("\r"), {"\r"}},
        {"Windows-1252 becomes UTF-8", {'a', 0xE4, 0x80, 0x84, 0x93, '\r'},
         {"a\xC3\xA4\xE2\x82\xAC\xE2\x80\x9E\xE2\x80\x9C"}},
        {"UTF-16 with FF FE", toUtf16("ab\r\nc\xC3\xA9\r\n"), {"ab", "c\xC3\xA9"}},
        {"UTF-16 lone line feed", toUtf16("ab\ncd\r\n"), {"abcd"}},
        {"UTF-16 surrogate pair", toUtf16("x\xF0\x9F\x93\xB7y\r\n"), {"x\xF0\x9F\x93\xB7y"}},
        {"UTF-16 unpaired surrogate", {0xFF, 0xFE, 0x00, 0xD8, 'a', 0, '\r', 0}, {"\xEF\xBF\xBD" "a"}},
        {"UTF-16 odd last byte is ignored", {0xFF, 0xFE, 'a', 0, 'b'}, {"a"}},
        {"FE FF is not a mark", {0xFE, 0xFF, 'a', '\r'}, {"\xC3\xBE\xC3\xBF" "a"}},
    };
    for (const auto& c : cases) EXPECT_EQ(readAllLines(c.bytes), c.lines) << c.what;

    // Reading an empty file is allowed and gives an empty text, as does each further read after
    // the last line. The section loaders depend on this when a section is too short.
    LanguageFile empty({});
    EXPECT_EQ(ReadTextLine(empty), "");
    EXPECT_TRUE(empty.atEnd());
    LanguageFile one(bytesOf("AB\r\n"));
    EXPECT_EQ(ReadTextLine(one), "AB");
    EXPECT_EQ(ReadTextLine(one), "") << "empty text at end of file";
    EXPECT_EQ(ReadTextLine(one), "");
    EXPECT_EQ(one.encoding(), LineEncoding::SingleByte);
}

TEST(ValueOfLine, SkipsTheTenCharacterKeyField) {
    EXPECT_EQ(ValueOfLine("Line001  =Start"), "Start");
    EXPECT_EQ(ValueOfLine("Line001  =  blanks kept  "), "  blanks kept  ");
    EXPECT_EQ(ValueOfLine("Line001  ="), "") << "exactly ten characters";
    EXPECT_EQ(ValueOfLine("Line1=x"), "") << "shorter than ten";
    // "Käy000001=" is ten characters but eleven bytes. Cutting by bytes would leave the '=' in
    // front of "Wert".
    EXPECT_EQ(ValueOfLine("K\xC3\xA4y000001=Wert"), "Wert") << "characters, not bytes";
    EXPECT_EQ(ValueOfLine("0123456789\xC3\xBC" "ber"), "\xC3\xBC" "ber");
    // The first ten characters here are "Line001 = " with its trailing blank, so the second '='
    // already belongs to the value. The cut goes by position and does not look for '='.
    EXPECT_EQ(ValueOfLine("Line001 = =x"), "=x") << "the key field is not parsed";
}

TEST(ChooseLanguage, EnglishUsGetsItsOwnFolder) {
    EXPECT_EQ(ChooseLanguageFor("English", "United States"), "English - US");
    EXPECT_EQ(ChooseLanguageFor("English", "United Kingdom"), "English");
    EXPECT_EQ(ChooseLanguageFor("English", ""), "English");
    EXPECT_EQ(ChooseLanguageFor("German", "United States"), "German");
    EXPECT_EQ(ChooseLanguageFor("French", "France"), "French");

    // Both variables outrank LANG, so they are taken out of the way first. Otherwise the settings
    // of the machine running the test would decide the results of the loop.
    ScopedEnv lcAll("LC_ALL", nullptr), lcMessages("LC_MESSAGES", nullptr);
    struct Case { const char* lang; const char* expected; } cases[] = {
        {"en_US.UTF-8", "English - US"}, {"en_GB.UTF-8", "English"}, {"de_DE.UTF-8", "German"},
        {"de_AT@euro", "German"},        {"C", "English"},           {"fr_CA", "French"},
    };
    for (const auto& c : cases) {
        ScopedEnv lang("LANG", c.lang);
        EXPECT_EQ(ChooseLanguage(), c.expected) << c.lang;
    }
    // From here the variables are stacked: LANG says German, LC_MESSAGES then English - US, and
    // LC_ALL at last French. Each new one must win over those already set, so their order matters.
    ScopedEnv lang("LANG", "de_DE.UTF-8");
    ScopedEnv messages("LC_MESSAGES", "en_US.UTF-8");
    EXPECT_EQ(ChooseLanguage(), "English - US") << "LC_MESSAGES before LANG";
    ScopedEnv all("LC_ALL", "fr_FR.UTF-8");
    EXPECT_EQ(ChooseLanguage(), "French") << "LC_ALL before all";
}

TEST_F(LanguageFolder, BothEncodingsLoadTheSameTexts) {
    std::vector<std::string> texts = numbered("Caption ", 26);
    // Mixes characters that keep their number in Windows-1252 (ü, ö, ß) with ones that need the
    // table (the quotes and the euro sign), so both ways of decoding are covered.
    texts[0] = "Hauptmen\xC3\xBC \xE2\x80\x9E" "Gr\xC3\xB6\xC3\x9F" "e\xE2\x80\x9C \xE2\x82\xAC";
    texts[1] = "  leading and trailing blanks  ";
    texts[2] = "";
    // '=', brackets and ';' have no meaning inside a value; a reader that parsed them would cut
    // this text or take it for a header or comment.
    texts[3] = "caf\xC3\xA9 = [x] ; not a comment";
    std::string content = "; header\r\nversion line\r\n" + section("MainMenu", texts);
    write("Single", content, Enc::SingleByte);
    write("Wide", content, Enc::Utf16);

    MainMenuTexts single, wide;
    EXPECT_EQ(LoadMainMenuTexts(single, "Single"), LoadResult::Loaded);
    EXPECT_EQ(LoadMainMenuTexts(wide, "Wide"), LoadResult::Loaded);
    for (int n = 1; n <= 26; ++n) {
        EXPECT_EQ(single.line(n), texts[static_cast<std::size_t>(n - 1)]) << n;
        EXPECT_EQ(wide.line(n), single.line(n)) << n;
    }
    EXPECT_EQ(single.caption(), texts[0]);
    EXPECT_EQ(single.optUpdates(), "Caption 24") << "line 22 is replaced by line 24";
    EXPECT_EQ(single.errorWord(), "Caption 21");
    EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(LanguageFolder, SectionsInAnyOrderAndOnlyExactHeaders) {
    // [FATMisc] comes first, a look-alike header with a trailing blank and a
    // lower-case one come before the real [MainMenu].
    std::string content = "x\r\ny\r\n" + section("FATMisc", numbered("F", 11)) + "[MainMenu] \r\n" +
                          section("mainmenu", numbered("wrong", 26)) + section("MainMenu", numbered("M", 26));
    write("English", content);
    MainMenuTexts m;
    FATMiscTexts f;
    EXPECT_EQ(LoadMainMenuTexts(m, "English"), LoadResult::Loaded);
    EXPECT_EQ(LoadFATMiscTexts(f, "English"), LoadResult::Loaded);
    EXPECT_EQ(m.line(1), "M1");
    EXPECT_EQ(m.line(26), "M26");
    EXPECT_EQ(f.errorWord, "F6");
    EXPECT_EQ(frmPasser().text("LANG377"), "F1");
    EXPECT_EQ(frmPasser().text("LANG381"), "F5");
    EXPECT_EQ(frmPasser().text("LANG383"), "F7");
    EXPECT_EQ(frmPasser().text("LANG387"), "F11");
}

TEST_F(LanguageFolder, MissingHeaderStopsAtEndAndLeavesTargetsUnchanged) {
    // The only [FATMisc] header has a trailing blank and so does not count. It is the last line,
    // which makes the search run to the end of the file.
    write("English", "a\r\nb\r\n" + section("MainMenu", numbered("M", 26)) + "[FATMisc] \r\n");
    FATMiscTexts f;
    f.errorWord = "before";
    frmPasser().setText("LANG377", "before");
    EXPECT_EQ(LoadFATMiscTexts(f, "English"), LoadResult::MissingSection);
    EXPECT_EQ(f.errorWord, "before");
    EXPECT_EQ(frmPasser().text("LANG377"), "before");
    // A slot that was not filled returns its own name instead of an empty text. Other tests here
    // use this to see whether a loader has written a slot.
    EXPECT_EQ(frmPasser().text("LANG378"), "LANG378");
    // This section is absent altogether, unlike the look-alike above. The outcome is the same:
    // MissingSection, old texts kept and no message box.
    AdvancedToolsTexts t;
    t.lines[1] = "kept";
    EXPECT_EQ(LoadAdvancedToolsTexts(t, "English"), LoadResult::MissingSection);
    EXPECT_EQ(t.caption(), "kept");
    EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(LanguageFolder, ShortSectionEmptiesTheRemainingTargets) {
    write("English", "a\r\nb\r\n" + section("ImageViewer", numbered("V", 5)));
    ImageViewerTexts v;
    // Old values in all lines show the difference between a line that was overwritten with an
    // empty text and one that was not touched.
    for (auto& l : v.lines) l = "old";
    EXPECT_EQ(LoadImageViewerTexts(v, "English"), LoadResult::Loaded);
    EXPECT_EQ(v.line(5), "V5");
    EXPECT_EQ(v.line(6), "");
    EXPECT_EQ(v.line(19), "");
}

TEST_F(LanguageFolder, StoreSlotsFromAdvToolsMiscAndFATMisc) {
    write("English", "a\r\nb\r\n" + section("AdvToolsMisc", numbered("T", 39)) + section("FATMisc", numbered("F", 11)));
    EXPECT_EQ(LoadAdvToolsMiscTexts("Error", "English"), LoadResult::Loaded);
    // Line n is stored in slot 230 + n, so T1 is LANG231 and T39 is LANG269.
    for (int n = 1; n <= 39; ++n) EXPECT_EQ(frmPasser().text("LANG" + std::to_string(230 + n)), "T" + std::to_string(n));
    FATMiscTexts f;
    EXPECT_EQ(LoadFATMiscTexts(f, "English"), LoadResult::Loaded);
    EXPECT_EQ(frmPasser().text("LANG382"), "LANG382");
    // The text alone cannot tell an unset slot from one that holds its own name, so the slot's
    // existence is asked for as well.
    EXPECT_FALSE(frmPasser().hasSlot("LANG382"));
}

TEST_F(LanguageFolder, HelpandSupportTakesTheFileVersionLineWhole) {
    write("English", "; first line\r\nLanguage file v2.5, whole line\r\n" + section("HelpandSupport", numbered("H", 18)));
    HelpandSupportTexts h;
    EXPECT_EQ(LoadHelpandSupportTexts(h, "English"), LoadResult::Loaded);
    // The second line of the file has no key field. Passing it through ValueOfLine would cut off
    // "Language f" and leave "ile v2.5, whole line".
    EXPECT_EQ(h.lblLangVer, "Language file v2.5, whole line");
    EXPECT_EQ(h.versionWord(), "H15");
    EXPECT_EQ(h.lblWeb(), "H18");
}

TEST_F(LanguageFolder, MissingLanguageFallsBackToEnglish) {
    write("English", "a\r\nb\r\n" + section("RecoveryWizard", numbered("E", 70)) + section("MainMenu", numbered("M", 26)));
    RecoveryWizardTexts r;
    // The result tells a fallback from a normal load, so a caller can see that the texts are not
    // in the language it asked for.
    EXPECT_EQ(LoadRecoveryWizardTexts(r, "Klingon"), LoadResult::LoadedEnglish);
    EXPECT_EQ(r.line(70), "E70");
    MainMenuTexts m;
    // The US folder gets no special treatment when it is missing: it falls back to "English" like
    // an unknown language.
    EXPECT_EQ(LoadMainMenuTexts(m, "English - US"), LoadResult::LoadedEnglish);
    EXPECT_EQ(m.line(1), "M1");
    // A folder named Language.ini is no file.
    fs::create_directories(dir / "Language" / "Dutch" / "Language.ini");
    EXPECT_EQ(LoadRecoveryWizardTexts(r, "Dutch"), LoadResult::LoadedEnglish);
    EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(LanguageFolder, WithoutEnglishTheMainMenuEndsWithTheFatalMessage) {
    // German is the only language present, so French finds neither its own file nor English to
    // fall back on.
    write("German", "a\r\nb\r\n" + section("ImageViewer", numbered("G", 19)));
    MainMenuTexts m;
    EXPECT_EQ(LoadMainMenuTexts(m, "French"), LoadResult::Fatal);
    // This one must stop the test, because the next lines index the first box.
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text,
              "Fatal Error: Calmora - Vavuz Erezuva is attempting to default to English and cannot find the English "
              "language file!\r\n\r\nCalmora - Vavuz Erezuva cannot contine and will now close!\r\n\r\nPlease "
              "re-install the application to resolve this problem!");
    EXPECT_EQ(ui.boxes[0].title, "Calmora - Vavuz Erezuva Error");
    EXPECT_EQ(ui.boxes[0].icon, Icon::Critical);
    // English itself missing: the main menu cannot show anything either.
    EXPECT_EQ(LoadMainMenuTexts(m, "English"), LoadResult::Fatal);
    EXPECT_EQ(ui.boxes.size(), 2u);
    // Other loaders say nothing and load nothing.
    ImageViewerTexts v;
    // With the same files missing, this loader returns NoFile where the main menu returns Fatal,
    // and it adds no box. The box count at the end of the test confirms that.
    EXPECT_EQ(LoadImageViewerTexts(v, "English"), LoadResult::NoFile);
    EXPECT_EQ(LoadImageViewerTexts(v, "French"), LoadResult::NoFile);
    EXPECT_EQ(v.caption(), "");
    // A language that has its own file loads without English being present; English matters just
    // for the fallback.
    EXPECT_EQ(LoadImageViewerTexts(v, "German"), LoadResult::Loaded);
    EXPECT_EQ(ui.boxes.size(), 2u);
}

TEST_F(LanguageFolder, ReadErrorShowsTheLoadersErrorBox) {
    // Reading /proc/self/mem from its start fails with EIO.
    fs::create_directories(dir / "Language" / "English");
    // The link can be opened, so the file counts as present and the error comes from the read.
    // That is a different path from a missing file, which would lead to NoFile here.
    fs::create_symlink("/proc/self/mem", dir / "Language" / "English" / "Language.ini");
    AdvancedToolsTexts t;
    t.lines[1] = "kept";
    EXPECT_EQ(LoadAdvancedToolsTexts(t, "English"), LoadResult::Failed);
    EXPECT_EQ(LoadAdvToolsMiscTexts("Fehler", "English"), LoadResult::Failed);
    EXPECT_EQ(t.caption(), "kept");
    // The slot still returns its own name, so the failed load has written nothing to the store.
    EXPECT_EQ(frmPasser().text("LANG231"), "LANG231");
    ASSERT_EQ(ui.boxes.size(), 2u);
    // Before its error line was read the loader's error word is empty.
    EXPECT_EQ(ui.boxes[0].text, " 5. Input/output error.");
    // The title is the error word, a blank and the number. With an empty word the blank stays in
    // front, while "Fehler" gives "Fehler 5".
    EXPECT_EQ(ui.boxes[0].title, " 5");
    EXPECT_EQ(ui.boxes[0].icon, Icon::Critical);
    // [AdvToolsMisc] uses the tools page's error word.
    EXPECT_EQ(ui.boxes[1].text, "Fehler 5. Input/output error.");
    EXPECT_EQ(ui.boxes[1].title, "Fehler 5");
}

TEST_F(LanguageFolder, UnreadableFileIsReportedWithPermissionDenied) {
    // Root can read the file whatever its permissions say, so the load would succeed and the test
    // would fail for no reason.
    if (geteuid() == 0) GTEST_SKIP() << "file permissions do not bind root";
    write("English", "a\r\nb\r\n" + section("ImageViewer", numbered("V", 19)));
    fs::permissions(dir / "Language" / "English" / "Language.ini", fs::perms::none);
    ImageViewerTexts v;
    // A file that exists but cannot be opened is a failure with a message, not a missing file, and
    // here it has the number 70 instead of 5.
    EXPECT_EQ(LoadImageViewerTexts(v, "English"), LoadResult::Failed);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, " 70. Permission denied.");
}

TEST_F(LanguageFolder, ProgramFolderDefaultsToTheBuildFolder) {
    // An empty program folder makes the loader use the folder of the running program. The test
    // therefore needs Language/English beside the test program.
    frmPasser().setAppPath("");
    MainMenuTexts m;
    EXPECT_EQ(LoadMainMenuTexts(m, "English"), LoadResult::Loaded) << "the test program lies beside Language/";
    EXPECT_FALSE(m.caption().empty());
}

// ---------------------------------------------------------------------------
// The shipped language files

namespace {

// Each section with the number of value lines it must have, no more and no fewer. A line added to
// a shipped file needs its count changed here. [Desktop] is checked for layout alone, as
// loadEverything does not load it.
const std::vector<std::pair<std::string, int>> kSections = {
    {"MainMenu", 26},    {"FATMisc", 11},      {"RecoveryWizard", 70}, {"ImageViewer", 19},
    {"AdvancedTools", 27}, {"AdvToolsMisc", 39}, {"HelpandSupport", 18}, {"Desktop", DesktopTexts::kLineCount},
};
const char* const kShipped[] = {"English", "English - US", "German"};

// Every text a program loads from a language file, by a readable name.
std::map<std::string, std::string> loadEverything(const std::string& language) {
    std::map<std::string, std::string> all;
    // Starts at 1 because index 0 of the line arrays does not stand for a line of the file. The
    // keys match the numbers in the file, such as "MainMenu.26".
    auto keep = [&](const std::string& sec, const auto& lines) {
        for (std::size_t n = 1; n < lines.size(); ++n) all[sec + "." + std::to_string(n)] = lines[n];
    };
    MainMenuTexts m;
    RecoveryWizardTexts r;
    ImageViewerTexts v;
    AdvancedToolsTexts a;
    HelpandSupportTexts h;
    FATMiscTexts f;
    // Asking for Loaded and not just any success matters: LoadedEnglish would mean that the
    // language's own file was not found and English texts were compared in its place.
    EXPECT_EQ(LoadMainMenuTexts(m, language), LoadResult::Loaded) << language;
    EXPECT_EQ(LoadRecoveryWizardTexts(r, language), LoadResult::Loaded) << language;
    EXPECT_EQ(LoadImageViewerTexts(v, language), LoadResult::Loaded) << language;
    EXPECT_EQ(LoadAdvancedToolsTexts(a, language), LoadResult::Loaded) << language;
    EXPECT_EQ(LoadHelpandSupportTexts(h, language), LoadResult::Loaded) << language;
    EXPECT_EQ(LoadFATMiscTexts(f, language), LoadResult::Loaded) << language;
    // Must come after LoadAdvancedToolsTexts, since it takes the error word which that call has
    // just read.
    EXPECT_EQ(LoadAdvToolsMiscTexts(a.errorWord(), language), LoadResult::Loaded) << language;
    keep("MainMenu", m.lines);
    keep("RecoveryWizard", r.lines);
    keep("ImageViewer", v.lines);
    keep("AdvancedTools", a.lines);
    keep("HelpandSupport", h.lines);
    all["HelpandSupport.lblLangVer"] = h.lblLangVer;
    all["FATMisc.6"] = f.errorWord;
    for (int n = 231; n <= 269; ++n) all["LANG" + std::to_string(n)] = frmPasser().text("LANG" + std::to_string(n));
    for (int n = 377; n <= 387; ++n)
        if (n != 382) all["LANG" + std::to_string(n)] = frmPasser().text("LANG" + std::to_string(n));
    return all;
}

std::vector<std::string> shippedLines(const std::string& language) {
    return readAllLines(test::readFileBytes(test::sourceDir() / "data" / "Language" / language / "Language.ini"));
}

}  // namespace

TEST(ShippedLanguageFiles, EverySectionWithItsLineCountAndKeyFields) {
    for (const char* language : kShipped) {
        SCOPED_TRACE(language);
        auto bytes = test::readFileBytes(test::sourceDir() / "data" / "Language" / language / "Language.ini");
        ASSERT_FALSE(bytes.empty());
        bool utf16 = bytes.size() > 2 && bytes[0] == 0xFF && bytes[1] == 0xFE;
        EXPECT_EQ(utf16, std::string(language) == "German") << "German ships as UTF-16";
        // Every line ends with CR LF.
        std::size_t step = utf16 ? 2 : 1, start = utf16 ? 2 : 0;
        // In UTF-16 the index moves over the low bytes, starting after the mark. The high byte
        // must be zero too, or a character such as U+010A would be taken for a line feed.
        for (std::size_t i = start; i < bytes.size(); i += step) {
            if (bytes[i] == '\n' && (!utf16 || bytes[i + 1] == 0)) {
                EXPECT_TRUE(i >= step && bytes[i - step] == '\r') << "lone line feed at " << i;
            }
            if (bytes[i] == '\r' && (!utf16 || bytes[i + 1] == 0)) {
                EXPECT_TRUE(i + step < bytes.size() && bytes[i + step] == '\n') << "lone CR at " << i;
            }
        }
        EXPECT_EQ(bytes[bytes.size() - step], '\n');

        std::vector<std::string> lines = shippedLines(language);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_FALSE(lines[1].empty()) << "line 2 is the language file's version text";
        for (const auto& [name, count] : kSections) {
            SCOPED_TRACE(name);
            std::string header = "[" + name + "]";
            // A second header of the same name would leave open which one is loaded, so exactly
            // one is allowed.
            ASSERT_EQ(std::count(lines.begin(), lines.end(), header), 1);
            auto at = std::find(lines.begin(), lines.end(), header) - lines.begin();
            for (int n = 1; n <= count; ++n) {
                // Stops the test before a truncated section leads to an index past the last line.
                ASSERT_LT(static_cast<std::size_t>(at + n), lines.size());
                const std::string& l = lines[static_cast<std::size_t>(at + n)];
                char key[32];
                std::snprintf(key, sizeof key, "Line%03d  =", n);
                EXPECT_EQ(l.substr(0, 10), key);
                EXPECT_FALSE(ValueOfLine(l).empty()) << n;
                // ValueOfLine counts characters and substr counts bytes. They agree when the first
                // ten characters take one byte each.
                EXPECT_EQ(ValueOfLine(l), l.substr(10)) << "key field is plain ASCII";
            }
            std::size_t after = static_cast<std::size_t>(at + count + 1);
            // With the header at index 3 and 26 lines, the values are at 4 to 29 and index 30 must
            // be blank or past the end. An extra value line there would be ignored by the loader.
            EXPECT_TRUE(after >= lines.size() || lines[after].empty()) << "no extra value line";
        }
    }
}

TEST(ShippedLanguageFiles, LoadCompletelyAndReadTheSameInBothEncodings) {
    ScriptedUserInterface ui;
    setUi(&ui);
    TempDir dir;
    for (const char* language : kShipped) {
        SCOPED_TRACE(language);
        // Without this, slots left from the previous language would hide a line that the current
        // one fails to load.
        frmPasser().reset();
        frmPasser().setAppPath((test::sourceDir() / "data").string());
        auto shipped = loadEverything(language);
        for (const auto& [name, text] : shipped) {
            EXPECT_FALSE(text.empty()) << name;
            // Catches unfilled slots, which the check above cannot: they return "LANG231" and the
            // like, which is not empty but equals the key.
            EXPECT_NE(text, name) << "store slot still holds its own name";
        }
        // Composed texts rely on these.
        EXPECT_EQ(toUtf32(shipped["RecoveryWizard.61"]).size(), 5u) << "the drive letter is the 7th character";
        EXPECT_EQ(shipped["ImageViewer.14"].back(), ' ');
        EXPECT_EQ(shipped["ImageViewer.15"].front(), ' ');

        // The same file in the other encoding gives the same texts.
        std::string text;
        // The reader has removed the line ends, so they are put back before the text is encoded
        // again.
        for (const auto& l : shippedLines(language)) text += l + "\r\n";
        auto bytes = test::readFileBytes(test::sourceDir() / "data" / "Language" / language / "Language.ini");
        bool utf16 = bytes[0] == 0xFF && bytes[1] == 0xFE;
        fs::create_directories(dir / "Language" / language);
        // Writes the opposite of what ships: German goes from UTF-16 to Windows-1252, the two
        // English files the other way. toUtf16 adds the mark the reader needs.
        test::writeFileBytes(dir / "Language" / language / "Language.ini", utf16 ? toCp1252(text) : toUtf16(text));
        // The store must be emptied between the two loads. Otherwise a second load that wrote
        // nothing would still compare equal with the slots of the first.
        frmPasser().reset();
        frmPasser().setAppPath(dir.path().string());
        EXPECT_EQ(loadEverything(language), shipped);
    }
    EXPECT_TRUE(ui.boxes.empty());
    // The interface is a local variable, so the global pointer has to go before the test returns.
    setUi(nullptr);
    frmPasser().reset();
}
