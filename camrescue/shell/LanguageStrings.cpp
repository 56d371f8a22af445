/*
 * Loads the program's texts from per-language files, one named section at a time, and falls back
 * to English when a language is absent. Each Load function describes its section in a Section
 * record and gives it to a SectionLoader, which finds and reads the file, searches for the header
 * and passes each numbered line to the section's callback. The results land in the caller's
 * struct, in frmPasser() as "LANG" entries, or in the shared desktop texts. ReadTextLine does the
 * decoding and keeps its position and encoding in the LanguageFile, so lines can only be taken in
 * order.
 */
#include "camrescue/shell/LanguageStrings.h"

#include "camrescue/platform/Folders.h"
#include "camrescue/platform/Locale.h"
#include "camrescue/platform/RaisedError.h"
#include "camrescue/platform/TextEncoding.h"
#include "camrescue/platform/UserInterface.h"
#include "camrescue/shell/TextStore.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace camrescue {

namespace {

constexpr const char* kEnglish = "English";
// Language files are a few kilobytes; nothing past this is read.
constexpr std::size_t kMaxFileBytes = 16u << 20;

bool isFile(const std::string& path) {
    // Anything that exists and is not a folder counts, links to files included. A failed stat,
    // whatever its cause, gives false.
    struct stat sb {};
    return ::stat(path.c_str(), &sb) == 0 && !S_ISDIR(sb.st_mode);
}

bool isFolder(const std::string& path) {
    struct stat sb {};
    return ::stat(path.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode);
}

// "/a/b" gives "/a", "/a" gives "/" and a bare name gives ".".
std::string folderOf(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

// Reads the whole file; 0 or the errno of the failure.
int readWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    bytes.clear();
    std::uint8_t buf[16384];
    int err = 0;
    // A file longer than the limit is cut short and still reported as a success.
    while (bytes.size() < kMaxFileBytes) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved before close(), which may change errno; the break makes sure the descriptor is
            // closed on this path too.
            err = errno;
            break;
        }
        if (n == 0) break;
        bytes.insert(bytes.end(), buf, buf + n);
    }
    ::close(fd);
    return err;
}

// The path held by frmPasser() takes precedence; programFolder() is asked only when that is empty.
std::string currentProgramFolder() {
    const std::string& app = frmPasser().appPath();
    return app.empty() ? programFolder() : app;
}

// How one section's lines reach their targets.
struct Section {
    const char* header;
    // Exactly this many lines are read after the header, without looking for the next header, so
    // it must match the section's length in the file.
    int lineCount;
    bool mainMenu = false;        // falls back through the English check
    bool fileHeaderLines = false; // [HelpandSupport]: lines 1 and 2 of the file first
    int errorLine = 0;            // the line holding the loader's error word (0: none)
    std::function<void(int, const std::string&)> place;
    std::function<void(const std::string&)> placeVersionLine;
};

class SectionLoader {
public:
    SectionLoader(const Section& s, std::string errorWord) : s_(s), errorWord_(std::move(errorWord)) {}

    // Finds the file, reads it and hands it to place(). A missing file or PathNotFound leads to
    // the English file; any other read error is shown and ends the load. The recursion stops
    // because English has no further fallback, and retried allows a single retry after a read
    // failure.
    LoadResult load(const std::string& language, bool retried = false) {
        std::string path = LanguageFilePath(currentProgramFolder(), language);
        if (!isFile(path)) {
            if (s_.mainMenu) return englishCheck();
            if (language == kEnglish) return LoadResult::NoFile;
            return fromEnglish(load(kEnglish, retried));
        }
        std::vector<std::uint8_t> bytes;
        if (int err = readWholeFile(path, bytes); err != 0) {
            // The last argument tells errorFromErrno whether the file's folder is missing.
            RaisedError e = errorFromErrno(err, path, !isFolder(folderOf(path)));
            if (e.number() == errnum::PathNotFound) {
                // Retried once from the English file; a second failure ends the loader.
                if (s_.mainMenu) return englishCheck();
                if (language == kEnglish || retried) return LoadResult::Failed;
                return fromEnglish(load(kEnglish, true));
            }
            showError(e);
            return LoadResult::Failed;
        }
        return place(LanguageFile(std::move(bytes)));
    }

private:
    // Only a success is renamed, so callers can tell a fallback from the requested language;
    // failures pass through unchanged.
    static LoadResult fromEnglish(LoadResult r) { return r == LoadResult::Loaded ? LoadResult::LoadedEnglish : r; }

    // The main menu's fallback: the English file must be there, or the
    // program ends.
    LoadResult englishCheck() {
        std::string english = LanguageFilePath(currentProgramFolder(), kEnglish);
        // The flag makes a second entry fail without touching the file. Otherwise an English file
        // that passed this check but then failed to load would send load() and englishCheck()
        // round in circles.
        int fd = inEnglishCheck_ || !isFile(english) ? -1 : ::open(english.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            ui().message(FatalLanguageMessage(), kFatalLanguageTitle, Icon::Critical);
            return LoadResult::Fatal;
        }
        ::close(fd);
        // Must be set before load(), which can call englishCheck() again.
        inEnglishCheck_ = true;
        return fromEnglish(load(kEnglish, true));
    }

    LoadResult place(LanguageFile file) {
        if (s_.fileHeaderLines) {
            // The first line is read and dropped, because the version is on the second. Both are
            // consumed before the header search starts.
            ReadTextLine(file);
            std::string version = ReadTextLine(file);
            if (s_.placeVersionLine) s_.placeVersionLine(version);
        }
        // The search stops at the end of the file when the header is missing.
        for (;;) {
            // Compared before the end-of-file test, so a header on the very last line is still
            // found. The match is exact, including case and spaces.
            if (ReadTextLine(file) == s_.header) break;
            if (file.atEnd()) return LoadResult::MissingSection;
        }
        // Past the end of the file ReadTextLine gives empty lines, so a section that is cut short
        // still counts as Loaded and its remaining texts become empty.
        for (int n = 1; n <= s_.lineCount; ++n) {
            std::string value = ValueOfLine(ReadTextLine(file));
            if (n == s_.errorLine) errorWord_ = value;
            s_.place(n, value);
        }
        return LoadResult::Loaded;
    }

    void showError(const RaisedError& e) {
        std::string number = std::to_string(e.number());
        ui().message(errorWord_ + " " + number + ". " + e.description() + ".", errorWord_ + " " + number,
                     Icon::Critical);
    }

    // Held by reference: the Section must outlive the loader. The callers keep it in a local
    // variable for the length of the call.
    const Section& s_;
    std::string errorWord_;
    bool inEnglishCheck_ = false;
};

template <int N>
std::function<void(int, const std::string&)> intoLines(SectionLines<N>& texts) {
    // Captures the caller's struct by reference, so it must still exist when load() runs. Line n
    // goes to index n, and since n starts at 1, slot 0 is not written.
    return [&texts](int n, const std::string& v) { texts.lines[static_cast<std::size_t>(n)] = v; };
}

}  // namespace

const char* const kFatalLanguageTitle = "Calmora - Vavuz Erezuva Error";

std::string FatalLanguageMessage() {
    return "Fatal Error: Calmora - Vavuz Erezuva is attempting to default to English and cannot find the "
           "English language file!\r\n\r\n"
           "Calmora - Vavuz Erezuva cannot contine and will now close!\r\n\r\n"
           "Please re-install the application to resolve this problem!";
}

// "English" with "United States" gives "English - US", and with any other country plain "English".
// For other languages the country is ignored, which is why ChooseLanguage passes an empty one.
std::string ChooseLanguageFor(const std::string& languageName, const std::string& nativeCountryName) {
    if (languageName == kEnglish) return nativeCountryName == "United States" ? "English - US" : kEnglish;
    return languageName;
}

std::string ChooseLanguage() {
    std::string name = locale::LanguageName();
    return ChooseLanguageFor(name, name == kEnglish ? locale::NativeCountryName() : std::string());
}

// "/opt/app" and "English" give "/opt/app/Language/English/Language.ini". An empty folder yields a
// path from the root, "/Language/...".
std::string LanguageFilePath(const std::string& programFolder, const std::string& language) {
    std::string folder = programFolder;
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder + "Language/" + language + "/Language.ini";
}

// Returns the next line as UTF-8 without its end mark. Only a carriage return ends a line; a line
// feed elsewhere is dropped, so "a", line feed, "b" reads as "ab". At the end of the file it
// returns an empty string, which looks the same as a blank line, so callers need atEnd() to tell
// them apart.
std::string ReadTextLine(LanguageFile& f) {
    std::string line;
    const auto& b = f.bytes_;
    // Runs on the first call only. FF FE selects UTF-16 and is not part of the text; any other
    // start means Windows-1252.
    if (f.pos_ == 0 && f.encoding_ == LineEncoding::Unknown) {
        if (b.size() >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
            f.encoding_ = LineEncoding::Utf16;
        } else {
            f.encoding_ = LineEncoding::SingleByte;
            // The first two bytes start line 1 as characters, whatever they are.
            for (std::size_t i = 0; i < 2 && i < b.size(); ++i) line += Cp1252ToUtf8(static_cast<std::uint8_t>(b[i]));
        }
        // Both branches have used up the first two bytes; the minimum keeps the position inside a
        // shorter file.
        f.pos_ = std::min<std::size_t>(2, b.size());
    }
    if (f.encoding_ == LineEncoding::Utf16) {
        char16_t pendingHigh = 0;
        while (f.pos_ + 1 < b.size()) {
            // Low byte first: 41 00 is U+0041.
            char16_t u = static_cast<char16_t>(b[f.pos_] | (b[f.pos_ + 1] << 8));
            f.pos_ += 2;
            if (u == 0x0A) continue;
            // A high surrogate waits here for its partner. If something else follows, it becomes
            // U+FFFD and the new unit is then handled normally.
            if (pendingHigh && (u < 0xDC00 || u > 0xDFFF)) {
                AppendUtf8(line, 0xFFFD);
                pendingHigh = 0;
            }
            if (u == 0x0D) {
                // A line feed right after the end mark is dropped now, so the
                // end of the file shows at once.
                if (f.pos_ + 1 < b.size() && b[f.pos_] == 0x0A && b[f.pos_ + 1] == 0) f.pos_ += 2;
                break;
            }
            if (u >= 0xD800 && u <= 0xDBFF) {
                pendingHigh = u;
            } else if (u >= 0xDC00 && u <= 0xDFFF) {
                if (pendingHigh)
                    AppendUtf8(line, 0x10000 + ((static_cast<char32_t>(pendingHigh) - 0xD800) << 10) + (u - 0xDC00));
                else
                    AppendUtf8(line, 0xFFFD);
                pendingHigh = 0;
            } else {
                AppendUtf8(line, u);
            }
        }
        // Reached with a surrogate still waiting only when the data ran out, since a carriage
        // return has already flushed it above.
        if (pendingHigh) AppendUtf8(line, 0xFFFD);
        if (f.pos_ + 1 >= b.size()) f.pos_ = b.size();  // a lone last byte is no character
    } else {
        while (f.pos_ < b.size()) {
            std::uint8_t c = b[f.pos_++];
            if (c == 0x0D) {
                if (f.pos_ < b.size() && b[f.pos_] == 0x0A) ++f.pos_;
                break;
            }
            if (c == 0x0A) continue;
            line += Cp1252ToUtf8(static_cast<std::uint8_t>(c));
        }
    }
    return line;
}

// Drops the first ten characters and returns the rest: "0123456789Exit" gives "Exit". Lead bytes
// are counted, not all bytes, so an accented letter in the prefix counts once. A line of ten
// characters or fewer has an empty value.
std::string ValueOfLine(const std::string& line) {
    int chars = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) {
            if (chars == 10) return line.substr(i);
            ++chars;
        }
    }
    return {};
}

LoadResult LoadMainMenuTexts(MainMenuTexts& texts, const std::string& language) {
    Section s{"[MainMenu]", MainMenuTexts::kLineCount, true, false, 21, intoLines(texts), {}};
    const LoadResult r = SectionLoader(s, "").load(language);
    // The desktop texts follow the same language. Their result is ignored, so a failure there does
    // not change what the caller sees.
    if (r == LoadResult::Loaded || r == LoadResult::LoadedEnglish) LoadDesktopTexts(language);
    return r;
}

LoadResult LoadFATMiscTexts(FATMiscTexts& texts, const std::string& language) {
    Section s{"[FATMisc]", FATMiscTexts::kLineCount, false, false, 6,
              [&texts](int n, const std::string& v) {
                  if (n == 6)
                      texts.errorWord = v;
                  else
                      frmPasser().setText("LANG" + std::to_string(376 + n), v);  // 377..381, 383..387
              },
              {}};
    return SectionLoader(s, "").load(language);
}

LoadResult LoadRecoveryWizardTexts(RecoveryWizardTexts& texts, const std::string& language) {
    Section s{"[RecoveryWizard]", RecoveryWizardTexts::kLineCount, false, false, 15, intoLines(texts), {}};
    const LoadResult r = SectionLoader(s, "").load(language);
    if (r == LoadResult::Loaded || r == LoadResult::LoadedEnglish) LoadDesktopTexts(language);
    return r;
}

namespace {
// Built on first use and shared by the whole process. desktopTexts() hands out a reference to it,
// and its contents change at the next successful LoadDesktopTexts.
DesktopTexts& desktopStore() {
    static DesktopTexts texts;
    return texts;
}
}  // namespace

const DesktopTexts& desktopTexts() { return desktopStore(); }

// Replaces %1 to %9 in a single pass, so a "%1" inside an argument is not expanded. A placeholder
// without an argument stays as written: with one argument, "%1 of %2" keeps its "%2". "%10" is
// read as %1 followed by "0".
std::string DesktopTexts::format(DesktopLine l, const std::vector<std::string>& args) const {
    const std::string& text = line(l);
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        if (text[i] == '%' && next >= '1' && next <= '9' && static_cast<std::size_t>(next - '1') < args.size()) {
            out += args[static_cast<std::size_t>(next - '1')];
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

LoadResult LoadDesktopTexts(const std::string& language) {
    // A language file without the section takes it from the English one.
    DesktopTexts loaded;
    Section s{"[Desktop]", DesktopTexts::kLineCount, false, false, 0, intoLines(loaded), {}};
    LoadResult r = SectionLoader(s, "").load(language);
    // Covers a file that exists but lacks the section; a missing file has already fallen back
    // inside load(). This second load reports plain Loaded although the texts are English.
    if (r == LoadResult::MissingSection && language != kEnglish) {
        Section english{"[Desktop]", DesktopTexts::kLineCount, false, false, 0, intoLines(loaded), {}};
        r = SectionLoader(english, "").load(kEnglish);
    }
    // The lines were gathered in a local copy, so a failed load leaves the previous texts in
    // place.
    if (r == LoadResult::Loaded || r == LoadResult::LoadedEnglish) desktopStore() = loaded;
    return r;
}

LoadResult LoadImageViewerTexts(ImageViewerTexts& texts, const std::string& language) {
    Section s{"[ImageViewer]", ImageViewerTexts::kLineCount, false, false, 8, intoLines(texts), {}};
    const LoadResult r = SectionLoader(s, "").load(language);
    if (r == LoadResult::Loaded || r == LoadResult::LoadedEnglish) LoadDesktopTexts(language);
    return r;
}

LoadResult LoadAdvancedToolsTexts(AdvancedToolsTexts& texts, const std::string& language) {
    Section s{"[AdvancedTools]", AdvancedToolsTexts::kLineCount, false, false, 10, intoLines(texts), {}};
    const LoadResult r = SectionLoader(s, "").load(language);
    if (r == LoadResult::Loaded || r == LoadResult::LoadedEnglish) LoadDesktopTexts(language);
    return r;
}

LoadResult LoadAdvToolsMiscTexts(const std::string& errorWord, const std::string& language) {
    Section s{"[AdvToolsMisc]", kAdvToolsMiscLineCount, false, false, 0,
              [](int n, const std::string& v) { frmPasser().setText("LANG" + std::to_string(230 + n), v); },
              {}};
    return SectionLoader(s, errorWord).load(language);
}

// The version line is placed before the header search, so lblLangVer is filled even when the
// section turns out to be missing.
LoadResult LoadHelpandSupportTexts(HelpandSupportTexts& texts, const std::string& language) {
    Section s{"[HelpandSupport]", HelpandSupportTexts::kLineCount, false, true, 16, intoLines(texts),
              [&texts](const std::string& v) { texts.lblLangVer = v; }};
    return SectionLoader(s, "").load(language);
}

// Order matters: the AdvancedTools texts must be loaded before their error word is passed on. The
// two local structs are then discarded, as the lasting results are the stored entries. The last
// call loads the desktop texts even if the AdvancedTools load failed and skipped them.
void LoadStoreTexts(const std::string& language) {
    FATMiscTexts fat;
    LoadFATMiscTexts(fat, language);
    AdvancedToolsTexts tools;
    LoadAdvancedToolsTexts(tools, language);
    LoadAdvToolsMiscTexts(tools.errorWord(), language);
    LoadDesktopTexts(language);
}

}  // namespace camrescue
