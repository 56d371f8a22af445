/*
 * Gives each page test a private world: SetUp copies a prepared settings store into the test's
 * temp folder, points the environment there and installs the scripted user interface and the
 * recording shell opener. TearDown takes these down again before the fixture's members die. In
 * between, tests call helpers that swap the simulated drives, write the destination folder, or
 * inspect recorded boxes and laid-out widgets. The drive map, the App, the user interface and the
 * shell opener are process-wide, so whatever a test changes there must be undone before the next
 * one.
 */
#include "GuiTestSupport.h"

#include "camrescue/device/DriveMap.h"
#include "camrescue/device/DriveOpen.h"
#include "camrescue/catalogue/SigcatClient.h"
#include "camrescue/shell/Settings.h"
#include "camrescue/shell/ShellOpen.h"
#include "camrescue/shell/TextStore.h"
#include "camrescue/shell/qt/App.h"
#include "camrescue/wizard/filedet.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QThread>

#include <sstream>

#include <unistd.h>

// The catalogue library's component types.
using namespace sigcat;

namespace camrescue::test {

namespace fs = std::filesystem;

namespace {

// A settings store with the settings key and the catalogue server registered.
// Every write of the store is synced to disk, so it is made once and kept in
// the build folder (remade when the server is rebuilt), and copied for each
// test.
const fs::path& preparedRegistry() {
    static const fs::path prepared = [] {
        const fs::path server = binDir() / "libsigcat.so";
        const fs::path kept = binDir().parent_path() / "tests" / "gui-tests.registry";
        std::error_code ec;
        // Only a strictly newer store is reused; with equal times it is made again.
        if (fs::exists(kept, ec) && fs::last_write_time(kept, ec) > fs::last_write_time(server, ec)) return kept;
        // Static, because the path returned below may lie in this folder and is copied from by
        // every later SetUp in the process.
        static TempDir dir;
        const fs::path file = dir.path() / "registry";
        {
            // The block ends the redirection once the key and the server are written, before the
            // file is copied.
            ScopedEnv reg("CAMRESCUE_REGISTRY", file.c_str());
            InstallSettingsKey();
            registerSigcat(server.string());
        }
        // Other test processes may do the same at once: each renames its own copy.
        const fs::path mine = kept.string() + "." + std::to_string(::getpid());
        // A rename within one folder replaces the target in one step, so another process never
        // reads a half-written store. If the copy or rename fails, this process still has its own
        // file to return.
        if (fs::copy_file(file, mine, fs::copy_options::overwrite_existing, ec)) fs::rename(mine, kept, ec);
        return file;
    }();
    return prepared;
}

}  // namespace

void GuiTest::SetUp() {
    fs::copy_file(preparedRegistry(), tmp.path() / "registry");
    env.push_back(std::make_unique<ScopedEnv>("CAMRESCUE_REGISTRY", (tmp.path() / "registry").c_str()));
    // LC_ALL and LC_MESSAGES outrank LANG, so values from the developer's shell would override the
    // language chosen here.
    env.push_back(std::make_unique<ScopedEnv>("LC_ALL", nullptr));
    env.push_back(std::make_unique<ScopedEnv>("LC_MESSAGES", nullptr));
    env.push_back(std::make_unique<ScopedEnv>("LANG", "en_GB.UTF-8"));
    fs::create_directories(tmp.path() / "home/Documents");
    env.push_back(std::make_unique<ScopedEnv>("HOME", (tmp.path() / "home").c_str()));
    env.push_back(std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", (tmp.path() / "home/.config").c_str()));
    useDrives("A=,removable");
    frmPasser().reset();
    frmPasser().setAppPath(binDir().string());
    setUi(&scripted);
    // The lambda holds this, so TearDown must remove it. It reads openSucceeds at each call, which
    // lets a test make opening fail half way through.
    setShellOpener([this](const std::string& target) {
        opened.push_back(target);
        return openSucceeds;
    });
    App& app = App::instance();
    app.reset();
    app.programFolder = binDir().string();
    app.anotherInstance = [] { return false; };
    app.handOverToRunning = [](const std::string&) { return false; };
}

// Pending events run while the scripted interface and opener are still installed. The environment
// entries are removed last to first, because a test may have pushed a second value for the same
// variable, as the German run does with LANG.
void GuiTest::TearDown() {
    App::instance().reset();
    QCoreApplication::processEvents();
    ReleaseFileTypes();
    setUi(nullptr);
    setShellOpener({});
    DriveMap::instance().reset();
    drivesEnv.reset();
    while (!env.empty()) env.pop_back();
}

fs::path GuiTest::demoCard() {
    const fs::path card = tmp / "card.img";
    if (!fs::exists(card) && runCommand("bash '" + (sourceDir() / "scripts/make-demo-card.sh").string() + "' '" +
                                        card.string() + "' >/dev/null 2>&1") != 0)
        return {};
    return card;
}

void GuiTest::useDrives(const std::string& spec) {
    // Released first: a plain assignment would build the new entry before destroying the old one,
    // whose clean-up would then undo the new value.
    drivesEnv.reset();
    drivesEnv = std::make_unique<ScopedEnv>("CAMRESCUE_DRIVES", spec.c_str());
    DriveMap::instance().reset();
}

// The folder must not be empty, as back() needs a character. It is not created here.
// "/tmp/x/Pictures" is stored and returned as "/tmp/x/Pictures/", so tests can append a name
// directly.
std::string GuiTest::setDestDir(const fs::path& folder) {
    std::string f = folder.string();
    if (f.back() != '/') f += '/';
    WriteRegistryString(kSettingsKey, kDestDirValue, f);
    return f;
}

bool GuiTest::hasBox(const std::string& text, const std::string& title) const {
    for (const auto& b : scripted.boxes)
        if (b.text == text && b.title == title) return true;
    return false;
}

std::string GuiTest::boxList() const {
    std::ostringstream out;
    for (const auto& b : scripted.boxes) out << "[" << b.title << "] " << b.text << "\n";
    return out.str();
}

std::vector<std::string> GuiTest::clippedTexts(QWidget* page) {
    std::vector<std::string> clipped;
    // Texts set since the last layout are laid out first.
    QCoreApplication::processEvents();
    if (page->layout()) page->layout()->activate();
    for (QLabel* l : page->findChildren<QLabel*>()) {
        if (!l->isVisibleTo(page) || l->text().isEmpty()) continue;
        if (l->objectName() == QLatin1String("lblCurrent")) continue;  // elided on purpose
        const QSize have = l->size();
        QSize need = l->sizeHint();
        // A wrapping label is judged by height at its present width. One of 200x30 whose text
        // wraps to 45 is reported as needing 0x45.
        if (l->wordWrap()) {
            need.setWidth(0);
            need.setHeight(l->heightForWidth(have.width()));
        }
        // One pixel of rounding is allowed: needing 101 in 100 passes, 102 is reported.
        if (need.width() > have.width() + 1 || need.height() > have.height() + 1)
            clipped.push_back(l->objectName().toStdString() + ": \"" + l->text().toStdString() + "\" needs " +
                              std::to_string(need.width()) + "x" + std::to_string(need.height()) + ", has " +
                              std::to_string(have.width()) + "x" + std::to_string(have.height()));
    }
    for (QAbstractButton* b : page->findChildren<QAbstractButton*>()) {
        if (!b->isVisibleTo(page) || b->text().isEmpty()) continue;
        const QSize need = b->sizeHint();
        if (need.width() > b->width() + 1 || need.height() > b->height() + 1)
            clipped.push_back(b->objectName().toStdString() + ": \"" + b->text().toStdString() + "\" needs " +
                              std::to_string(need.width()) + "x" + std::to_string(need.height()) + ", has " +
                              std::to_string(b->width()) + "x" + std::to_string(b->height()));
    }
    return clipped;
}

void writeJpeg(const fs::path& path, int width, int height, int seed) {
    QImage img(width, height, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient g(0, 0, width, height);
    // The seed sets hues and number, so different seeds give different pictures. The remainder
    // keeps hues below 360: seed 10 gives 110 here and 230 below.
    g.setColorAt(0, QColor::fromHsv((seed * 47) % 360, 160, 230));
    g.setColorAt(1, QColor::fromHsv((seed * 47 + 120) % 360, 200, 120));
    p.fillRect(img.rect(), g);
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setPixelSize(height / 3);
    p.setFont(f);
    p.drawText(img.rect(), Qt::AlignCenter, QString::number(seed));
    p.end();
    fs::create_directories(path.parent_path());
    // A failed assertion leaves only this helper; the calling test goes on.
    ASSERT_TRUE(img.save(QString::fromStdString(path.string()), "JPEG", 85));
}

std::string screenshotFolder() {
    const char* dir = std::getenv("CAMRESCUE_SCREENSHOTS");
    return dir ? dir : "";
}

bool saveScreenshot(QWidget* window, const std::string& name) {
    const std::string dir = screenshotFolder();
    if (dir.empty() || !window) return false;
    fs::create_directories(dir);
    QCoreApplication::processEvents();
    return window->grab().save(QString::fromStdString(dir + "/" + name + ".png"));
}

// Always waits the full time. The short sleep keeps the loop from spinning when no events are
// pending.
void processEventsFor(int milliseconds) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
}

std::string plainText(const QAbstractButton* button) {
    return QString(button->text()).remove(QLatin1Char('&')).toStdString();
}

}  // namespace camrescue::test
