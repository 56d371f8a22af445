// A German run of every page, and of the boxes the tests can raise on the
// way: a recovery with unreadable sectors, one stopped and continued, a
// reader pulled, the Deep Scan left out and run afterwards, the viewer, the
// device tools (a backup stopped and completed, erase, restore, the folder
// chooser) and the main menu. No text on them may be English: a text is
// taken for English when it holds a sentence of the English language file
// that the German file does not hold, or English words.

#include "GuiTestSupport.h"

#include "camrescue/platform/qt/QtTranslations.h"
#include "camrescue/shell/TextStore.h"
#include "camrescue/shell/qt/AboutPage.h"
#include "camrescue/shell/qt/App.h"
#include "camrescue/shell/qt/MainMenuPage.h"
#include "camrescue/tools/qt/ToolsPage.h"
#include "camrescue/viewer/qt/ViewerPage.h"
#include "camrescue/wizard/qt/RecoveryPage.h"
#include "camrescue/wizard/qt/ResultPanel.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>

#include <fstream>
#include <regex>
#include <set>

using namespace camrescue;
using namespace camrescue::test;
namespace fs = std::filesystem;

namespace {

std::string readLanguageFile(const std::string& language) {
    std::ifstream in(binDir() / "Language" / language / "Language.ini", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
        // UTF-16LE: the German file. Its characters as UTF-8.
        QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.data() + 2),
                                          static_cast<qsizetype>((bytes.size() - 2) / 2));
        return text.toStdString();
    }
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size())).toStdString();
}

// The pieces of each line's text between its placeholders, long enough to
// be a sentence of their own.
std::set<std::string> sentencesOf(const std::string& file) {
    std::set<std::string> out;
    static const std::regex line(R"(^Line\d+\s*=(.*)$)");
    std::istringstream in(file);
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        std::smatch m;
        if (!std::regex_match(l, m, line)) continue;
        std::string text = m[1];
        text.erase(std::remove(text.begin(), text.end(), '&'), text.end());
        static const std::regex placeholder(R"(%\d)");
        for (std::sregex_token_iterator it(text.begin(), text.end(), placeholder, -1), end; it != end; ++it) {
            std::string piece = *it;
            while (!piece.empty() && std::isspace(static_cast<unsigned char>(piece.front()))) piece.erase(0, 1);
            while (!piece.empty() && std::isspace(static_cast<unsigned char>(piece.back()))) piece.pop_back();
            if (piece.size() >= 16) out.insert(piece);
        }
    }
    return out;
}

class GermanRunTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        env.push_back(std::make_unique<ScopedEnv>("LANG", "de_DE.UTF-8"));
        LoadDesktopTexts("German");
        InstallQtTranslations("German");
        const std::set<std::string> german = sentencesOf(readLanguageFile("German"));
        for (const std::string& s : sentencesOf(readLanguageFile("English")))
            if (!german.count(s)) englishOnly_.insert(s);
    }
    void TearDown() override {
        InstallQtTranslations("English");
        LoadDesktopTexts("English");
        GuiTest::TearDown();
    }

    // What a person reads on the page now: its title, labels, buttons,
    // frames, lists, drop-down entries and tooltips.
    void look(QWidget* page, const std::string& where) {
        const auto add = [&](const QString& text, const char* what) {
            if (!text.trimmed().isEmpty()) seen_.push_back({where + " " + what, text.toStdString()});
        };
        add(page->windowTitle(), "title");
        for (QLabel* l : page->findChildren<QLabel*>())
            if (l->isVisible()) add(l->text(), "label"), add(l->toolTip(), "tooltip");
        for (QAbstractButton* b : page->findChildren<QAbstractButton*>())
            if (b->isVisible()) add(b->text(), "button"), add(b->toolTip(), "tooltip");
        for (QGroupBox* g : page->findChildren<QGroupBox*>())
            if (g->isVisible()) add(g->title(), "frame");
        for (QComboBox* c : page->findChildren<QComboBox*>())
            if (c->isVisible())
                for (int i = 0; i < c->count(); ++i) add(c->itemText(i), "entry");
        for (QListWidget* list : page->findChildren<QListWidget*>())
            if (list->isVisible())
                for (int i = 0; i < list->count(); ++i) add(list->item(i)->toolTip(), "list tooltip");
    }
    void lookAtBoxes(const std::string& where) {
        for (; boxesSeen_ < scripted.boxes.size(); ++boxesSeen_) {
            seen_.push_back({where + " box title", scripted.boxes[boxesSeen_].title});
            seen_.push_back({where + " box", scripted.boxes[boxesSeen_].text});
        }
    }

    // The English among what was seen.
    std::vector<std::string> english() const {
        // Paths, file names and the names of the passes are no language.
        static const std::regex path(R"([^\s"'(]*[/\\][^\s"')]*|\b[\w-]+\.(img|JPG|jpg|map|json|partial)\b)");
        static const std::regex words(
            R"(\b(the|and|could|not|been|with|from|please|cannot|were|was not|file\(s\)|files|found|saved|unreadable|sectors|drive|card|stopped|left)\b)",
            std::regex::icase);
        std::vector<std::string> out;
        for (const auto& [where, text] : seen_) {
            std::string plain = std::regex_replace(text, path, "");
            for (const char* name : {"Vudev Azoz", "Deep Scan", "camrescue", "My Recovered Device", "CANON_DC", "FAT32"})
                for (std::size_t at; (at = plain.find(name)) != std::string::npos;) plain.erase(at, std::strlen(name));
            bool found = std::regex_search(plain, words);
            for (const std::string& s : englishOnly_) found = found || text.find(s) != std::string::npos;
            if (found) out.push_back(where + ": " + text);
        }
        return out;
    }

    // Whether the walk met a text holding `part` (that it went where it meant to).
    bool saw(const std::string& part) const {
        return std::any_of(seen_.begin(), seen_.end(), [&](const auto& s) { return s.second.find(part) != std::string::npos; });
    }

    RecoveryPage* openRecovery() {
        App& app = App::instance();
        EXPECT_TRUE(app.showMainMenu());
        app.mainMenu()->hide();
        return app.openRecoveryWizard();
    }

    std::set<std::string> englishOnly_;
    std::vector<std::pair<std::string, std::string>> seen_;
    std::size_t boxesSeen_ = 0;
};

}  // namespace

TEST_F(GermanRunTest, TheHeuristicTellsEnglishFromGerman) {
    seen_ = {{"a", "Die Wiederherstellung ist abgeschlossen."},
             {"b", "Stopped at your request."},
             {"c", "Gespeichert in: /tmp/the/My Recovered Device"},
             {"d", "Nach dem Vudev Azoz den Deep Scan ausführen"}};
    EXPECT_EQ(english(), std::vector<std::string>{"b: Stopped at your request."});
}

TEST_F(GermanRunTest, TheRecoveryPagesSayNothingInEnglish) {
    const fs::path card = demoCard();
    if (card.empty()) GTEST_SKIP() << "the demo card cannot be made here (python3 with PIL is needed)";
    setDestDir(tmp / "Bilder");
    fs::create_directories(tmp / "Bilder");
    App& app = App::instance();
    ASSERT_TRUE(app.showMainMenu());
    look(app.mainMenu(), "main menu");
    look(app.openAbout(), "about");
    app.about()->closePage();

    // A whole run over a card with unreadable sectors.
    useDrives("E=" + card.string() + ",removable,bad=20000-20003");
    RecoveryPage* page = openRecovery();
    look(page, "recovery idle");
    scripted.onPump = [&, looked = false](int) mutable {
        if (!looked && page->ProgressVisibleNow() && !page->run().turboRunning()) {
            looked = true;
            look(page, "recovery running");
        }
    };
    page->xpbutStart->click();
    lookAtBoxes("recovery");
    ASSERT_TRUE(page->resultShown());
    look(page, "result");
    page->closePage();

    // Again into the same folder, the Deep Scan stopped part way: the
    // earlier results are asked about, then the stopped scan is offered to
    // be continued.
    scripted.answers = {Answer::Yes};
    page = openRecovery();
    scripted.onPump = [&](int) {
        if (page->ProgressVisibleNow() && !page->run().turboRunning()) page->xpbutStop->click();
    };
    page->xpbutStart->click();
    lookAtBoxes("stopped");
    look(page, "result stopped");
    page->closePage();
    scripted.onPump = {};
    scripted.answers = {Answer::No};
    page = openRecovery();
    page->xpbutStart->click();
    lookAtBoxes("continue");
    page->closePage();

    // The Deep Scan left out, then run from the result page.
    setDestDir(tmp / "Bilder2");
    fs::create_directories(tmp / "Bilder2");
    page = openRecovery();
    page->chkDeepScan->setChecked(false);
    page->xpbutStart->click();
    look(page, "result without the Deep Scan");
    page->resultPanel->deepScanNow->click();
    lookAtBoxes("deep scan now");
    look(page, "result after the Deep Scan");
    page->closePage();

    // A reader pulled during the file system pass.
    setDestDir(tmp / "Bilder3");
    fs::create_directories(tmp / "Bilder3");
    useDrives("E=" + card.string() + ",removable,gone=40");
    page = openRecovery();
    page->xpbutStart->click();
    lookAtBoxes("reader gone");
    look(page, "result reader gone");
    page->closePage();

    // The viewer of the first run's files.
    setDestDir(tmp / "Bilder");
    ViewerPage* viewer = app.openViewer();
    look(viewer, "viewer");
    viewer->closePage();

    EXPECT_EQ(english(), std::vector<std::string>{});
    for (const char* part : {"Deep Scan fortsetzen", "Beschädigt: Sektoren der Datei", "Das Laufwerk antwortet nicht mehr",
                             "konnte nicht gespeichert werden", "Deep Scan jetzt", "Gerät E:"})
        EXPECT_TRUE(saw(part)) << part;
}

TEST_F(GermanRunTest, TheDeviceToolsSayNothingInEnglish) {
    const fs::path card = demoCard();
    if (card.empty()) GTEST_SKIP() << "the demo card cannot be made here (python3 with PIL is needed)";
    setDestDir(tmp / "Bilder");
    useDrives("E=" + card.string() + ",removable,bad=20000-20003");
    ToolsPage* t = App::instance().openTools();
    look(t, "tools");
    // A backup stopped, then continued to its end.
    t->optBackup->click();
    look(t, "tools backup");
    scripted.files = {(tmp / "karte.img").string()};
    scripted.onPump = [&](int) {
        if (t->lblRescue->isVisible() && t->progress->value() > 10) {
            look(t, "backup running");
            t->cmdCancel->click();
        }
    };
    t->cmdGo->click();
    lookAtBoxes("backup stopped");
    scripted.onPump = {};
    scripted.files = {(tmp / "karte.img").string()};
    t->cmdGo->click();
    lookAtBoxes("backup finished");
    // Restore of an image of another size, erase answered No.
    const fs::path other = tmp / "klein.img";
    std::ofstream(other).close();
    fs::resize_file(other, 1 << 20);
    t->optRestore->click();
    scripted.files = {other.string()};
    t->cmdGo->click();
    lookAtBoxes("restore");
    t->optSecureErase->click();
    look(t, "tools erase");
    scripted.answers = {Answer::No};
    t->cmdGo->click();
    lookAtBoxes("erase");
    // The destination chooser.
    t->optChangeDir->click();
    t->cmdGo->click();
    look(t, "destination chooser");
    EXPECT_EQ(english(), std::vector<std::string>{});
    for (const char* part : {"Auf Ihren Wunsch angehalten", "Die unvollständige Abbilddatei wurde behalten",
                             "Sektor(en) konnten nicht gelesen werden", "Abbrechen", "Kopieren: "})
        EXPECT_TRUE(saw(part)) << part;
}
