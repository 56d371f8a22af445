// The language file reader and every section loader on the fuzz input as the
// Language.ini of a language.
//
// What must hold: the line reader ends (each call moves on, at most one call
// per byte and one more at the end) and gives valid UTF-8 without carriage
// returns or line feeds (but for the first two characters of a single-byte
// file, which are line 1's whatever they are); a value is the line after its first ten characters;
// every loader, with the file present, either loads or reports the section
// missing, and every text it places is valid UTF-8 without line ends.

#include "FuzzSupport.h"

#include "camrescue/shell/LanguageStrings.h"

#include <fstream>

using namespace camrescue;
using namespace fuzzsupport;

namespace {

bool validText(const std::string& s) {
    return camrescue::textchecks::cleanLine(s);
}

template <int N>
void checkLines(const SectionLines<N>& t, const char* section) {
    for (const std::string& l : t.lines)
        if (!validText(l)) fail(std::string("a text of ") + section + " is not clean UTF-8");
}

void checkResult(LoadResult r, const char* section) {
    if (r != LoadResult::Loaded && r != LoadResult::MissingSection)
        fail(std::string(section) + ": the file is there, yet the loader answered " + std::to_string(static_cast<int>(r)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string temp = processTempFolder("fuzz_language");
    static QuietUserInterface quiet;
    static const std::string file = [] {
        const std::string folder = temp + "/Language/Fuzz";
        if (::mkdir((temp + "/Language").c_str(), 0700) != 0 || ::mkdir(folder.c_str(), 0700) != 0) fail("mkdir");
        return folder + "/Language.ini";
    }();
    setUi(&quiet);

    // The line reader on its own.
    {
        LanguageFile f(std::vector<std::uint8_t>(data, data + size));
        std::size_t calls = 0;
        do {
            std::string line = ReadTextLine(f);
            std::string checked = line;
            if (calls == 0 && f.encoding() == LineEncoding::SingleByte) {
                // The file's first two bytes are characters of line 1 whatever
                // they are, line ends included.
                std::size_t chars = 0, at = 0;
                while (at < checked.size() && chars < 2) {
                    ++at;
                    while (at < checked.size() && (static_cast<unsigned char>(checked[at]) & 0xC0) == 0x80) ++at;
                    ++chars;
                }
                checked.erase(0, at);
            }
            if (!validText(checked)) fail("a line is not clean UTF-8");
            const std::string value = ValueOfLine(line);
            if (value.size() > line.size() || line.compare(line.size() - value.size(), value.size(), value) != 0)
                fail("a value is not the end of its line");
            if (++calls > size + 2) fail("the line reader does not move on");
        } while (!f.atEnd());
    }

    // Every loader, with the input as the language's file.
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    frmPasser().reset();
    frmPasser().setAppPath(temp);
    MainMenuTexts mainMenu;
    checkResult(LoadMainMenuTexts(mainMenu, "Fuzz"), "[MainMenu]");
    checkLines(mainMenu, "[MainMenu]");
    FATMiscTexts fat;
    checkResult(LoadFATMiscTexts(fat, "Fuzz"), "[FATMisc]");
    if (!validText(fat.errorWord)) fail("[FATMisc] error word is not clean UTF-8");
    RecoveryWizardTexts wizard;
    checkResult(LoadRecoveryWizardTexts(wizard, "Fuzz"), "[RecoveryWizard]");
    checkLines(wizard, "[RecoveryWizard]");
    ImageViewerTexts viewer;
    checkResult(LoadImageViewerTexts(viewer, "Fuzz"), "[ImageViewer]");
    checkLines(viewer, "[ImageViewer]");
    AdvancedToolsTexts tools;
    checkResult(LoadAdvancedToolsTexts(tools, "Fuzz"), "[AdvancedTools]");
    checkLines(tools, "[AdvancedTools]");
    checkResult(LoadAdvToolsMiscTexts(tools.errorWord(), "Fuzz"), "[AdvToolsMisc]");
    HelpandSupportTexts about;
    checkResult(LoadHelpandSupportTexts(about, "Fuzz"), "[HelpandSupport]");
    checkLines(about, "[HelpandSupport]");
    if (!validText(about.lblLangVer)) fail("the version line is not clean UTF-8");
    for (int slot = 231; slot <= 387; ++slot)
        if (!validText(frmPasser().text("LANG" + std::to_string(slot)))) fail("a store slot is not clean UTF-8");
    setUi(nullptr);
    return 0;
}
