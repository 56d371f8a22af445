/*
 * Keeps the program's single App object, which decides which page is on screen and whether this
 * process is the first instance. start() either hands its request to the running program or shows
 * the splash; splashDone() then brings the main menu, from which the other pages are opened. Pages
 * are held through QPointers, so a page that has been destroyed reads as null and counts as
 * closed. Once endProgram() has set ended_, showMainMenu() and raiseForSecondStart() do nothing
 * until reset().
 */
#include "camrescue/shell/qt/App.h"

#include "camrescue/shell/qt/AboutPage.h"
#include "camrescue/shell/qt/InstanceChannel.h"
#include "camrescue/shell/qt/MainMenuPage.h"
#include "camrescue/shell/qt/PageWindow.h"
#include "camrescue/shell/qt/SplashPage.h"
#include "camrescue/tools/qt/ToolsPage.h"
#include "camrescue/viewer/qt/ViewerPage.h"
#include "camrescue/wizard/qt/RecoveryPage.h"

#include <QApplication>
#include <QDir>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>

#include <unistd.h>

namespace camrescue {

App& App::instance() {
    // Never deleted, so no destructor of it can run after QApplication is gone.
    static App* app = new App;
    return *app;
}

App::App() {
    anotherInstance = [this] { return defaultAnotherInstance(); };
    handOverToRunning = [](const std::string& imagePath) {
        return InstanceChannel::handOver(instanceLockPath() + QStringLiteral(".socket"), QString::fromStdString(imagePath));
    };
}

SplashPage* App::splash() const { return splash_; }
MainMenuPage* App::mainMenu() const { return mainMenu_; }
RecoveryPage* App::recoveryWizard() const { return recovery_; }
ViewerPage* App::viewer() const { return viewer_; }
ToolsPage* App::tools() const { return tools_; }
AboutPage* App::about() const { return about_; }

QString instanceLockPath() {
    QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // The fallback folder is shared between users, so the user id goes into the name: for uid 1000
    // and /tmp it is /tmp/camrescue-1000.lock. The socket's name is this path plus ".socket", so
    // both starts must build it from here.
    if (dir.isEmpty() || !QDir(dir).exists())
        return QDir::tempPath() + QStringLiteral("/camrescue-%1.lock").arg(::getuid());
    return dir + QStringLiteral("/camrescue.lock");
}

bool App::defaultAnotherInstance() {
    // The lock is tried once and the answer kept for the life of the process, because the check
    // runs again whenever the main menu is reloaded. tryLock(0) does not wait for a holder to let
    // go.
    if (!lockTried_) {
        lockTried_ = true;
        lock_ = new QLockFile(instanceLockPath());
        // A lock left by a program that is no longer running is taken over.
        lockHeld_ = lock_->tryLock(0);
        // The holder listens for second starts.
        if (lockHeld_) {
            channel_ = new InstanceChannel(this);
            connect(channel_, &InstanceChannel::raiseRequested, this,
                    [this](const QString& image) { raiseForSecondStart(image.toStdString()); });
            channel_->listen(instanceLockPath() + QStringLiteral(".socket"));
        }
    }
    return !lockHeld_;
}

void App::raiseForSecondStart(const std::string& imagePath) {
    if (ended_) return;
    // An image is taken only from the bare main menu. With the splash or another page open it is
    // dropped, and the request just raises the window.
    const bool onlyTheMenu = mainMenu_ && mainMenu_->isVisible() && !recovery_ && !viewer_ && !tools_ && !about_;
    if (!imagePath.empty() && onlyTheMenu) {
        mainMenu_->hide();
        openRecoveryWizard()->openImage(imagePath);
    }
    // A box in front of its page is what needs the answer.
    QWidget* front = QApplication::activeModalWidget();
    if (!front) {
        // The order matters: a disabled main menu can still be visible behind the page it opened,
        // so the opened pages are looked at first.
        for (QWidget* page : {static_cast<QWidget*>(recovery_), static_cast<QWidget*>(viewer_),
                              static_cast<QWidget*>(tools_), static_cast<QWidget*>(about_),
                              static_cast<QWidget*>(mainMenu_), static_cast<QWidget*>(splash_)})
            if (page && page->isVisible()) {
                front = page;
                break;
            }
    }
    if (!front) return;
    // Clears just the minimized bit, so a maximized window comes back maximized.
    front->setWindowState(front->windowState() & ~Qt::WindowMinimized);
    front->show();
    front->raise();
    front->activateWindow();
}

void App::start() {
    // A second start hands its request to the running program and ends; the
    // box that says a copy runs comes only when that program cannot be reached.
    if (anotherInstance && anotherInstance() && handOverToRunning && handOverToRunning(imageAtStart_)) {
        endProgram(0);
        return;
    }
    splash_ = new SplashPage;
    splash_->showSplash();
}

void App::splashDone() {
    // Each step goes on whatever the one before did: the main menu always comes.
    if (splash_) {
        splash_->hide();
        // The splash's own timer leads here, so the deletion waits until control is back in the
        // event loop.
        splash_->deleteLater();
        splash_ = nullptr;
    }
    QCoreApplication::processEvents();
    if (showMainMenu() && !imageAtStart_.empty()) {
        // Taken out and cleared before use, so the image opens once and not again when the menu is
        // next shown. A moved-from string has no guaranteed content, hence the clear().
        const std::string image = std::move(imageAtStart_);
        imageAtStart_.clear();
        mainMenu_->hide();
        openRecoveryWizard()->openImage(image);
    }
    QCoreApplication::processEvents();
}

bool App::showMainMenu() {
    // A page that hands control back while the program is ending must not bring the menu up again.
    if (ended_) return false;
    if (!mainMenu_) {
        mainMenu_ = new MainMenuPage;
        if (!mainMenu_->load(programFolder, anotherInstance)) {
            endProgram(1);
            return false;
        }
    }
    // Undoes whichever state the menu was left in: disabled, hidden, or unloaded and just rebuilt
    // above.
    mainMenu_->setEnabled(true);
    mainMenu_->show();
    mainMenu_->raise();
    mainMenu_->activateWindow();
    return true;
}

void App::unloadMainMenu() {
    if (mainMenu_) {
        mainMenu_->closePage();
        mainMenu_ = nullptr;
    }
}

RecoveryPage* App::openRecoveryWizard() {
    // Stored before load(), so App already reports the page as open while it loads. The other open
    // routines keep the same order.
    recovery_ = new RecoveryPage;
    recovery_->load();
    return recovery_;
}

ViewerPage* App::openViewer() {
    viewer_ = new ViewerPage;
    viewer_->load();
    return viewer_;
}

ToolsPage* App::openTools() {
    tools_ = new ToolsPage;
    tools_->load();
    return tools_;
}

AboutPage* App::openAbout() {
    about_ = new AboutPage;
    about_->load();
    return about_;
}

void App::endProgram(int exitCode) {
    // Set before the windows close, so a closing page that asks for the main menu gets false. The
    // exit code is kept as well, for a caller that runs no event loop yet.
    ended_ = true;
    exitCode_ = exitCode;
    setProgramEnding(true);
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isWindow() && w->isVisible()) w->close();
    setProgramEnding(false);
    // Outside the event loop there is nothing to leave (and leaving would
    // end the next loop, such as a message box's, at once).
    if (QThread::currentThread()->loopLevel() > 0) QCoreApplication::exit(exitCode);
}

void App::reset() {
    setProgramEnding(true);
    // The list holds QPointers rather than plain pointers, so a page destroyed along with an
    // earlier one reads as null and is not deleted twice. The instance lock and its remembered
    // answer stay as they are.
    for (QPointer<QWidget> w : {QPointer<QWidget>(splash_), QPointer<QWidget>(mainMenu_), QPointer<QWidget>(recovery_),
                                QPointer<QWidget>(viewer_), QPointer<QWidget>(tools_), QPointer<QWidget>(about_)})
        if (w) delete w.data();
    setProgramEnding(false);
    ended_ = false;
    exitCode_ = 0;
}

}  // namespace camrescue
