/*
 * Checks how a locale text becomes a language name and a native country name, which environment
 * variable supplies that text, and how the documents and program folders are found. Variables are
 * set through ScopedEnv and folders are made under a temporary directory. The order of steps
 * matters, because later expectations in a test build on the variables and folders set up above
 * them.
 */
#include "camrescue/platform/Folders.h"
#include "camrescue/platform/Locale.h"
#include "support/TestSupport.h"

#include <filesystem>
#include <fstream>

using namespace camrescue;
using camrescue::test::ScopedEnv;
using camrescue::test::TempDir;
namespace fs = std::filesystem;

TEST(Locale, LanguageAndCountryFromTheLocaleText) {
    // The codeset after the dot and the modifier after @ do not change the result. An unknown
    // language falls back to English, while an unknown country keeps its code, so xx_QQ gives
    // English and QQ.
    struct Case { const char* text; const char* language; const char* country; } cases[] = {
        {"en_US.UTF-8", "English", "United States"},
        {"en_GB.UTF-8", "English", "United Kingdom"},
        {"de_DE.UTF-8", "German", "Deutschland"},
        {"de_AT.ISO-8859-15@euro", "German", "\xC3\x96sterreich"},
        {"fr_FR", "French", "France"},
        {"pt_BR.utf8", "Portuguese", "Brasil"},
        {"nb_NO.UTF-8", "Norwegian", "Norge"},
        {"en", "English", ""},
        {"C", "English", ""},
        {"C.UTF-8", "English", ""},
        {"POSIX", "English", ""},
        {"", "English", ""},
        {"xx_QQ", "English", "QQ"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(locale::languageNameOf(c.text), c.language) << c.text;
        EXPECT_EQ(locale::nativeCountryNameOf(c.text), c.country) << c.text;
    }
}

TEST(Locale, EnvironmentOrder) {
    ScopedEnv all("LC_ALL", ""), messages("LC_MESSAGES", nullptr), lang("LANG", "de_DE.UTF-8");
    EXPECT_EQ(locale::LanguageName(), "German") << "an empty LC_ALL does not count";
    // LC_MESSAGES outranks LANG, which still says de_DE here; a non-empty LC_ALL, set next,
    // outranks both.
    ScopedEnv m("LC_MESSAGES", "fr_FR.UTF-8");
    EXPECT_EQ(locale::LanguageName(), "French");
    ScopedEnv a("LC_ALL", "en_US.UTF-8");
    EXPECT_EQ(locale::LanguageName(), "English");
    EXPECT_EQ(locale::NativeCountryName(), "United States");
}

TEST(Folders, DocumentsFolderFallsBackStepByStep) {
    TempDir dir;
    fs::path home = dir / "home";
    fs::create_directories(home);
    // HOME ends in a slash here, yet the expected path has none.
    ScopedEnv h("HOME", (home.string() + "/").c_str());
    ScopedEnv x("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ(documentsFolder(), home.string()) << "no Documents folder: home itself";
    fs::create_directories(home / "Documents");
    EXPECT_EQ(documentsFolder(), (home / "Documents").string());

    // user-dirs.dirs in XDG_CONFIG_HOME, an absolute path, the last line counting.
    fs::path cfg = dir / "cfg";
    fs::create_directories(cfg);
    fs::create_directories(dir / "docs here");
    {
        // The inner scope closes the stream, so the text is written out before documentsFolder
        // reads the file.
        std::ofstream out(cfg / "user-dirs.dirs");
        out << "XDG_DOCUMENTS_DIR=\"$HOME/nowhere\"\n  XDG_DOCUMENTS_DIR=\"" << (dir / "docs here").string() << "/\"\n";
    }
    ScopedEnv x2("XDG_CONFIG_HOME", cfg.c_str());
    EXPECT_EQ(documentsFolder(), (dir / "docs here").string());
    // A folder named there that does not exist is passed over.
    {
        // Opening the stream again empties the file, so neither earlier line can still supply a
        // folder.
        std::ofstream out(cfg / "user-dirs.dirs");
        out << "XDG_DOCUMENTS_DIR=\"$HOME/missing\"\n";
    }
    EXPECT_EQ(documentsFolder(), (home / "Documents").string());
}

TEST(Folders, ProgramFolderIsTheBuildFolderHoldingLanguage) {
    EXPECT_EQ(fs::path(programFolder()), test::binDir());
    EXPECT_TRUE(fs::is_directory(fs::path(programFolder()) / "Language"));
}
