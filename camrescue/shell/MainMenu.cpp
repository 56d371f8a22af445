/*
 * Holds the decisions and data behind the start-up pages and leaves the windows to the caller: a
 * menu choice comes back as a record of what to open, not as an action. LoadMainMenu has to
 * succeed first, since it fills the language and the texts that the message functions and the
 * About content take as arguments. Web and mail addresses are read from the settings key at each
 * call, with built-in defaults, so a changed setting takes effect without a restart.
 */
#include "camrescue/shell/MainMenu.h"

#include "camrescue/platform/Folders.h"
#include "camrescue/platform/UserInterface.h"
#include "camrescue/shell/Settings.h"
#include "camrescue/shell/ShellOpen.h"
#include "camrescue/shell/TextStore.h"

#include <algorithm>
#include <cctype>

namespace camrescue {

std::string VersionNumbers(int major, int minor, int revision) {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(revision);
}

std::string ProgramVersion() {
    return VersionNumbers(CAMRESCUE_VERSION_MAJOR, CAMRESCUE_VERSION_MINOR, CAMRESCUE_VERSION_REVISION);
}

// The word is fixed English because no texts are passed in here; AboutContentFor uses the
// translated word instead.
std::string SplashVersionText() { return "Version " + ProgramVersion(); }

LayeredAttributes TranslucentAttributes(const std::string& transparencyText, bool colorTicked, bool alphaTicked) {
    // The text as a 16-bit number: leading blanks, an optional sign, digits.
    long value = 0;
    std::size_t i = 0;
    while (i < transparencyText.size() && transparencyText[i] == ' ') ++i;
    bool negative = false;
    // Either sign is consumed, but only a minus sets the flag, so "-5" becomes -5 and later clamps
    // to 0.
    if (i < transparencyText.size() && (transparencyText[i] == '-' || transparencyText[i] == '+'))
        negative = transparencyText[i++] == '-';
    // Reading stops at the first character that is no digit, so "12x" gives 12. The cast matters
    // because isdigit is undefined for negative char values.
    for (; i < transparencyText.size() && std::isdigit(static_cast<unsigned char>(transparencyText[i])); ++i) {
        value = value * 10 + (transparencyText[i] - '0');
        // Capping at every digit also keeps the next multiplication by ten within a 32-bit long,
        // however many digits were typed.
        if (value > 32768) value = 32768;  // stays above 255 either way
    }
    if (negative) value = -value;
    LayeredAttributes a;
    // Clamping must come before the narrowing cast: 300 would otherwise wrap to 44 instead of
    // giving 255.
    a.alpha = static_cast<std::uint8_t>(std::clamp(value, 0L, 255L));
    a.flags = static_cast<std::uint8_t>((colorTicked ? kLayeredColorKey : 0) | (alphaTicked ? kLayeredAlpha : 0));
    return a;
}

// ---------------------------------------------------------------------------

namespace {

std::string setting(const char* name, const char* fallback) {
    std::string v = ReadRegistryString(kSettingsKey, name);
    // ReadRegistryString returns an empty string for a malformed path and kRegistryError for a
    // missing key, a missing value or one too long for its buffer; all of these end in the
    // default.
    if (v.empty() || v == kRegistryError) return fallback;
    return v;
}

}  // namespace

std::string MakerWebSite() { return setting("WebSite", "https://camrescue.example.org"); }

// NextStep does not consult this, so hiding the option is up to the menu.
bool OffersUpdateCheck() { return !CAMRESCUE_DISTRIBUTION_BUILD; }

std::string DownloadPage() {
    // Trailing slashes are stripped so that the joined address has exactly one before "download",
    // however the setting was typed.
    std::string site = MakerWebSite();
    while (!site.empty() && site.back() == '/') site.pop_back();
    return site + "/download/default.asp";
}

SupportAddresses SupportAddressesFor(const std::string& language) {
    // The match is exact, case included. Each value falls back separately, and a missing US value
    // gets the US default, not the general setting.
    if (language == "English - US")
        return {setting("SupportEmailUS", "us-support@camrescue.example.org"),
                setting("SupportWebUS", "camrescue.example.org/us/support")};
    return {setting("SupportEmail", "support@camrescue.example.org"),
            setting("SupportWeb", "camrescue.example.org/support")};
}

// ---------------------------------------------------------------------------

MenuStep NextStep(MenuOption option) {
    // None and values outside the enumeration both reach the final return, which leaves the menu
    // as it is.
    switch (option) {
        case MenuOption::Recover: return {MenuTarget::RecoveryWizard, MainMenuAfter::Hidden, true};
        case MenuOption::View: return {MenuTarget::Viewer, MainMenuAfter::Unloaded, true};
        case MenuOption::Advanced: return {MenuTarget::Tools, MainMenuAfter::Hidden, true};
        case MenuOption::Help: return {MenuTarget::About, MainMenuAfter::Disabled, true};
        case MenuOption::Updates: return {MenuTarget::DownloadPage, MainMenuAfter::Unchanged, false};
        case MenuOption::None: break;
    }
    return {MenuTarget::NothingChosen, MainMenuAfter::Unchanged, false};
}

bool LoadMainMenu(MainMenuLoad& load, const std::function<bool()>& anotherInstance) {
    if (load.programFolder.empty()) load.programFolder = programFolder();
    frmPasser().setAppPath(load.programFolder);
    load.language = ChooseLanguage();
    // The texts must be loaded before the instance check, whose message is built from them. Only
    // Fatal stops the start.
    load.textsResult = LoadMainMenuTexts(load.texts, load.language);
    if (load.textsResult == LoadResult::Fatal) return false;
    FATMiscTexts misc;
    LoadFATMiscTexts(misc, load.language);
    // An empty function means no check; calling it would throw std::bad_function_call.
    if (anotherInstance && anotherInstance()) {
        ui().message(load.texts.alreadyRunningText1() + "\r\n\r\n" + load.texts.alreadyRunningText2(),
                     load.texts.alreadyRunningTitle(), Icon::Critical);
        return false;
    }
    return true;
}

void ShowNothingChosen(const MainMenuTexts& texts) {
    // A hint, not an error.
    ui().message(texts.nothingChosenText(), texts.nothingChosenTitle(), Icon::Information);
}

bool AskCloseProgram(const MainMenuTexts& texts) {
    // Any answer other than Yes keeps the program open.
    return ui().ask(texts.exitQuestion(), texts.exitTitle(), Buttons::YesNo, Icon::Question) == Answer::Yes;
}

// ---------------------------------------------------------------------------

AboutContent AboutContentFor(const std::string& language, const HelpandSupportTexts& texts) {
    AboutContent c;
    c.label5Visible = language != "English - US";
    c.addresses = SupportAddressesFor(language);
    c.versionText = texts.versionWord() + " " + ProgramVersion();
    return c;
}

// Expects the bare address, as SupportAddresses holds it, because the scheme is added here.
bool OpenSupportMail(const std::string& label7) { return OpenMail("mailto:" + label7); }

bool OpenSupportWeb(const std::string& label11) { return OpenBrowser(BrowserAddress("http://" + label11)); }

}  // namespace camrescue
