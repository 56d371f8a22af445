// The settings routines and the destination folder rule over a store in a
// temporary folder.
#include "camrescue/shell/Settings.h"
#include "camrescue/platform/RegistryStore.h"
#include "camrescue/platform/UserInterface.h"
#include "support/TestSupport.h"

#include <filesystem>
#include <fstream>

using namespace camrescue;
using camrescue::test::ScopedEnv;
using camrescue::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Each test gets its own registry store and home folder, both below a temporary folder, so the
// user's real settings are not involved. Message boxes go to a scripted interface whose list of
// boxes the tests inspect.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(home / "Documents");
        setUi(&ui);
    }
    // Runs before the members are destroyed, so the global interface pointer is dropped while ui
    // still exists.
    void TearDown() override { setUi(nullptr); }

    // Declaration order matters: home and store are built from dir, and the environment guards
    // below take c_str() from those two, so each must come after what it uses.
    TempDir dir;
    fs::path home = dir / "home";
    std::string store = (dir / "config" / "registry").string();
    ScopedEnv registryEnv{"CAMRESCUE_REGISTRY", store.c_str()};
    ScopedEnv homeEnv{"HOME", home.c_str()};
    // DocumentsFolderFollowsUserDirs puts its file in home/.config; a value inherited from the
    // caller's session could send the lookup elsewhere.
    ScopedEnv xdgEnv{"XDG_CONFIG_HOME", nullptr};
    ScriptedUserInterface ui;
};

}  // namespace

TEST(HiveFromName, ExactNamesOnly) {
    // The zero rows show that a name is neither trimmed, case-folded nor expanded from its short
    // form.
    struct Case { const char* name; std::uint32_t handle; } cases[] = {
        {"HKEY_CLASSES_ROOT", 0x80000000u},     {"HKEY_CURRENT_USER", 0x80000001u},
        {"HKEY_LOCAL_MACHINE", 0x80000002u},    {"HKEY_USERS", 0x80000003u},
        {"HKEY_PERFORMANCE_DATA", 0x80000004u}, {"HKEY_CURRENT_CONFIG", 0x80000005u},
        {"HKEY_DYN_DATA", 0x80000006u},         {"HKEY_Local_Machine", 0},
        {"HKEY_LOCAL_MACHINE ", 0},             {"HKLM", 0}, {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(HiveFromName(c.name), c.handle) << c.name;
}

TEST_F(SettingsTest, SplitRegistryPath) {
    std::string path = "HKEY_LOCAL_MACHINE";
    std::uint32_t hive = 1;
    ASSERT_TRUE(SplitRegistryPath(path, hive));
    EXPECT_EQ(hive, hive::LocalMachine);
    // With no backslash the whole text is the hive name, leaving an empty sub-path.
    EXPECT_EQ(path, "");

    path = "HKEY_CURRENT_USER\\Software\\A B\\C";
    ASSERT_TRUE(SplitRegistryPath(path, hive));
    EXPECT_EQ(hive, hive::CurrentUser);
    EXPECT_EQ(path, "Software\\A B\\C");

    // The format test and the name lookup are separate steps: this path succeeds without a
    // message, yet its hive is 0 because HiveFromName matches exact case. Callers must handle true
    // with hive 0.
    path = "HKEY_Local_Machine\\SOFTWARE";
    ASSERT_TRUE(SplitRegistryPath(path, hive)) << "passes the format test";
    EXPECT_EQ(hive, 0u);
    EXPECT_TRUE(ui.boxes.empty());

    // Rejected in turn for a missing hive name, a trailing backslash and a lower-case prefix. The
    // path must come back unchanged.
    for (const char* bad : {"SOFTWARE\\Vantorel", "HKEY_LOCAL_MACHINE\\SOFTWARE\\", "hkey_local_machine\\x"}) {
        path = bad;
        hive = 7;
        EXPECT_FALSE(SplitRegistryPath(path, hive)) << bad;
        EXPECT_EQ(path, bad);
        // Fatal, because back() on an empty list is undefined.
        ASSERT_FALSE(ui.boxes.empty());
        EXPECT_EQ(ui.boxes.back().text, std::string("Incorrect Format:\n\n") + bad);
        EXPECT_EQ(ui.boxes.back().title, "camrescue");
    }
}

TEST_F(SettingsTest, ReadAndWriteStrings) {
    // No key: reads say "Error", writes change nothing.
    EXPECT_EQ(ReadRegistryString(kSettingsKey, kDestDirValue), "Error");
    WriteRegistryString(kSettingsKey, kDestDirValue, "/media/photos/");
    EXPECT_NE(RegistryStatus(), 0);
    EXPECT_FALSE(registry::keyExists(kSettingsKey)) << "the key is never created by a write";
    EXPECT_EQ(ReadRegistryString(kSettingsKey, kDestDirValue), "Error");

    // Creates the key but no destination value, so "Error" stands for a missing value as well as a
    // missing key.
    ASSERT_TRUE(InstallSettingsKey());
    EXPECT_EQ(ReadRegistryString(kSettingsKey, kDestDirValue), "Error") << "no value yet";
    WriteRegistryString(kSettingsKey, kDestDirValue, "/media/photos/");
    EXPECT_EQ(RegistryStatus(), 0);
    EXPECT_EQ(ReadRegistryString(kSettingsKey, kDestDirValue), "/media/photos/");

    // 254 two-byte characters still fit: the limit counts characters.
    std::string wide;
    // Each pair is one UTF-8 character, so the text is 508 bytes long but 254 characters.
    for (int i = 0; i < 254; ++i) wide += "\xC3\xA4";
    // The slash counts towards the limit: 1 + 253 characters are read back, 1 + 254 give "Error".
    // Blanks alone give an empty text, not "Error". The literals are split after \x9C because the
    // following "be" would otherwise be read as more hex digits.
    struct Case { std::string stored, read; } cases[] = {
        {"   /lead/", "/lead/"},                 // leading blanks go
        {"/trail/   ", "/trail/   "},            // trailing ones stay (the zero ends the text)
        {"  both  ", "both  "},
        {"   ", ""},
        {"", ""},
        {"/Fotos/\xC3\x9C" "bersicht/", "/Fotos/\xC3\x9C" "bersicht/"},
        {"/" + std::string(253, 'a'), "/" + std::string(253, 'a')},  // 254 characters fit
        {"/" + std::string(254, 'a'), "Error"},                     // 255 do not
        {wide, wide},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(registry::setValue(kSettingsKey, "Probe", c.stored));
        EXPECT_EQ(ReadRegistryString(kSettingsKey, "Probe"), c.read) << "[" << c.stored << "]";
    }

    // A hive name in the wrong case passes the format test but reads and writes nothing.
    std::string wrongCase = "HKEY_Local_Machine\\SOFTWARE\\Vantorel\\Calmora 4.0 - PE";
    // Hive 0 gives an empty text, unlike the "Error" of a missing key or value.
    EXPECT_EQ(ReadRegistryString(wrongCase, kDestDirValue), "");
    WriteRegistryString(wrongCase, kDestDirValue, "/elsewhere/");
    EXPECT_EQ(ReadRegistryString(kSettingsKey, kDestDirValue), "/media/photos/");
    EXPECT_TRUE(ui.boxes.empty());
    // A malformed path: the message, and an empty result.
    EXPECT_EQ(ReadRegistryString("SOFTWARE\\Vantorel", kDestDirValue), "");
    EXPECT_EQ(ui.boxes.size(), 1u);
}

TEST_F(SettingsTest, DestinationFolderDefaultsToTheDocumentsFolder) {
    const std::string docs = (home / "Documents").string() + "/";
    // Without the settings key every page uses the documents folder and
    // storing it changes nothing.
    EXPECT_EQ(DestinationBaseFolder(true), docs);
    // Asking to store the default must not create the registry file when the key is absent.
    EXPECT_FALSE(fs::exists(store));
    EXPECT_EQ(DestinationBaseFolder(false), docs);

    ASSERT_TRUE(InstallSettingsKey());
    // The call with false comes first, so the "Error" below proves that it stored nothing; the
    // call with true then writes the default.
    EXPECT_EQ(DestinationBaseFolder(false), docs);
    EXPECT_EQ(ReadRegistryString(kSettingsKey, kDestDirValue), "Error") << "the tools page only shows it";
    EXPECT_EQ(DestinationBaseFolder(true), docs);
    EXPECT_EQ(ReadRegistryString(kSettingsKey, kDestDirValue), docs) << "the recovery page and viewer store it";

    // A stored choice wins; the documents folder is no longer looked at.
    WriteRegistryString(kSettingsKey, kDestDirValue, "/media/card-rescue/");
    EXPECT_EQ(DestinationBaseFolder(true), "/media/card-rescue/");
    // A hand-edited value without its final "/" still takes sub-folders.
    WriteRegistryString(kSettingsKey, kDestDirValue, "/media/x");
    EXPECT_EQ(DestinationBaseFolder(false), "/media/x/");
    // An empty value would mean the current folder: it counts as missing.
    WriteRegistryString(kSettingsKey, kDestDirValue, "");
    // The empty value is replaced as well as skipped: the default is returned and, because of
    // true, written over it.
    EXPECT_EQ(DestinationBaseFolder(true), docs);
    EXPECT_EQ(ReadRegistryString(kSettingsKey, kDestDirValue), docs);
}

TEST_F(SettingsTest, DocumentsFolderFollowsUserDirs) {
    fs::create_directories(home / ".config");
    fs::create_directories(home / "Dokumente");
    {
        // The inner block closes the stream, so the text is on disk before the lookup reads it.
        std::ofstream out(home / ".config" / "user-dirs.dirs");
        out << "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
    }
    // SetUp also made a Documents folder, so this result shows that the file's entry wins and
    // $HOME is expanded. The path has no final slash; DestinationBaseFolder adds it.
    EXPECT_EQ(GetSpecialFolderPath(kPersonalFolder), (home / "Dokumente").string());
    EXPECT_EQ(DestinationBaseFolder(false), (home / "Dokumente").string() + "/");
    EXPECT_EQ(GetSpecialFolderPath(0x27), "") << "other folders are not known";
}
