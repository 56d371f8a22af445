#pragma once
// The desktop program's pages and how control passes between them: the
// splash, the main menu (hidden, disabled or unloaded while another page is
// open), and the pages it opens, each handing control back when it closes.

#include <QObject>

#include <string>
#include <QPointer>

#include <functional>

class QLockFile;

namespace camrescue {
class InstanceChannel;
}

namespace camrescue {

class SplashPage;
class MainMenuPage;
class RecoveryPage;
class ViewerPage;
class ToolsPage;
class AboutPage;

class App : public QObject {
    Q_OBJECT
public:
    static App& instance();

    // Start-up: the splash page, which opens the main menu after 2000 ms.
    void start();
    // A disk image named on the command line: the recovery page opens with
    // it once the main menu is up.
    void openImageAtStart(const std::string& path) { imageAtStart_ = path; }
    SplashPage* splash() const;
    // The splash's timer: the splash goes, the main menu comes.
    void splashDone();

    // Shows the main menu, loading it again when it was unloaded (the whole
    // load: texts and the single-instance check); enables it. Returns false
    // when the load ended the program.
    bool showMainMenu();
    MainMenuPage* mainMenu() const;
    // The main menu goes away until shown again (while the viewer is open).
    void unloadMainMenu();

    RecoveryPage* openRecoveryWizard();
    ViewerPage* openViewer();
    ToolsPage* openTools();
    AboutPage* openAbout();
    RecoveryPage* recoveryWizard() const;
    ViewerPage* viewer() const;
    ToolsPage* tools() const;
    AboutPage* about() const;

    // Ends the program at once: every page is closed without its unload steps.
    void endProgram(int exitCode);
    bool ended() const { return ended_; }
    int exitCode() const { return exitCode_; }

    // The program folder the main menu stores (empty: the folder the program runs from).
    std::string programFolder;

    // Whether another instance of the program is running. The default holds a
    // lock file in $XDG_RUNTIME_DIR for the life of the process.
    std::function<bool()> anotherInstance;
    bool defaultAnotherInstance();
    // When another instance runs: hands this start's request over to it
    // (raise its window, open the image named at start). True when it took
    // it: this start then ends quietly. The default talks to the running
    // program's InstanceChannel; false keeps the "already running" box.
    std::function<bool(const std::string& imagePath)> handOverToRunning;
    // A second start asked for the window: the page in front is raised, and
    // an image opens on the recovery page when only the main menu is open.
    void raiseForSecondStart(const std::string& imagePath);

    // Closes every page and forgets the state (tests).
    void reset();

private:
    App();
    QPointer<SplashPage> splash_;
    QPointer<MainMenuPage> mainMenu_;
    QPointer<RecoveryPage> recovery_;
    QPointer<ViewerPage> viewer_;
    QPointer<ToolsPage> tools_;
    QPointer<AboutPage> about_;
    QLockFile* lock_ = nullptr;
    InstanceChannel* channel_ = nullptr;
    bool lockTried_ = false;
    bool lockHeld_ = false;
    bool ended_ = false;
    int exitCode_ = 0;
    std::string imageAtStart_;
};

// The lock file of the single-instance check.
QString instanceLockPath();

}  // namespace camrescue
