#pragma once
// The start-up and the main menu without widgets: the version text of the
// splash, the layering attributes of the splash window, the main menu's load
// (program folder, language, texts, single-instance check), what Next does
// for each option, and the web addresses the pages open.

#include "camrescue/shell/LanguageStrings.h"

#include <cstdint>
#include <functional>
#include <string>

namespace camrescue {

// ---------------------------------------------------------------------------
// Version

// "4.0.12": major, minor and revision joined with ".", no leading zeros.
std::string VersionNumbers(int major, int minor, int revision);
// The program's own version.
std::string ProgramVersion();
// The splash's lblVersion: "Version " and the program's version.
std::string SplashVersionText();

// ---------------------------------------------------------------------------
// The splash's see-through colour key

constexpr std::uint32_t kSplashColorKey = 0xFF0000u;  // RGB(0, 0, 255) as 0x00BBGGRR
constexpr std::uint8_t kLayeredColorKey = 1;
constexpr std::uint8_t kLayeredAlpha = 2;

struct LayeredAttributes {
    std::uint32_t colorKey = kSplashColorKey;
    std::uint8_t alpha = 255;
    std::uint8_t flags = 0;  // kLayeredColorKey | kLayeredAlpha
};

// cmdTranslucent of the layering form: the transparency text as a 16-bit
// number clamped to 0..255 (a text that is no number reads as 0), flags from
// the two tick boxes.
LayeredAttributes TranslucentAttributes(const std::string& transparencyText, bool colorTicked, bool alphaTicked);

// ---------------------------------------------------------------------------
// Web addresses (settings of the settings key; defaults when a value is missing)

std::string MakerWebSite();      // value "WebSite"
std::string DownloadPage();      // the maker's web site + "/download/default.asp"
// False in a distribution's build, whose package manager brings the updates:
// the main menu then has no "check for updates".
bool OffersUpdateCheck();

struct SupportAddresses {
    std::string email;  // shown without "mailto:"
    std::string web;    // shown without "http://"
};
// The maker's own pair, or for "English - US" the United States pair.
SupportAddresses SupportAddressesFor(const std::string& language);

// ---------------------------------------------------------------------------
// Main menu

enum class MenuOption { None, Recover, View, Advanced, Help, Updates };

enum class MenuTarget { NothingChosen, RecoveryWizard, Viewer, Tools, About, DownloadPage };
enum class MainMenuAfter { Unchanged, Hidden, Unloaded, Disabled };

struct MenuStep {
    MenuTarget opens = MenuTarget::NothingChosen;
    MainMenuAfter menuAfter = MainMenuAfter::Unchanged;
    bool clearOption = false;  // the option is no longer selected afterwards
};

// butNext's table.
MenuStep NextStep(MenuOption option);

// The main menu's load: stores the program folder (programFolder() unless
// load.programFolder is set already) in frmPasser, chooses the
// language, loads [MainMenu] and [FATMisc], then asks anotherInstance().
// Returns false when the program must end: the language files are missing
// (the fatal message was shown by the loader) or another instance runs (the
// message of lines 25 and 26 titled line 14 is shown here, error icon).
struct MainMenuLoad {
    MainMenuTexts texts;
    std::string language;
    std::string programFolder;
    LoadResult textsResult = LoadResult::NoFile;
};
bool LoadMainMenu(MainMenuLoad& load, const std::function<bool()>& anotherInstance);

// butNext without an option: line 19 titled line 20, error icon.
void ShowNothingChosen(const MainMenuTexts& texts);
// butClose: line 17 titled line 18, Yes and No, question icon; true for Yes.
bool AskCloseProgram(const MainMenuTexts& texts);

// ---------------------------------------------------------------------------
// About page

struct AboutContent {
    bool label5Visible = true;     // hidden for "English - US"
    SupportAddresses addresses;    // Label7 (e-mail) and Label11 (web)
    std::string versionText;       // lblVersion: line 15, a blank, the version
};
AboutContent AboutContentFor(const std::string& language, const HelpandSupportTexts& texts);
// Label7: "mailto:" and the address; Label11: "http://" and the address.
bool OpenSupportMail(const std::string& label7);
bool OpenSupportWeb(const std::string& label11);

}  // namespace camrescue
