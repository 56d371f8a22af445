// camrescue: the desktop program. Starts on the splash page, which opens the
// main menu after two seconds.

#include "camrescue/platform/UserInterface.h"
#include "camrescue/platform/qt/QtUserInterface.h"
#include "camrescue/shell/MainMenu.h"
#include "camrescue/shell/ShellOpen.h"
#include "camrescue/shell/qt/App.h"
#include "camrescue/shell/qt/PageWindow.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("camrescue"));
    QApplication::setApplicationVersion(QString::fromStdString(camrescue::ProgramVersion()));
    QApplication::setDesktopFileName(QStringLiteral("camrescue"));
    camrescue::applyProgramLook();

    // App is declared before qtUi, so it is destroyed after it. setUi gets the address of a local
    // object, which is why it is taken back with nullptr before main returns.
    camrescue::QtUserInterface qtUi;
    camrescue::setUi(&qtUi);
    camrescue::setShellOpener(camrescue::desktopOpen);

    camrescue::App& program = camrescue::App::instance();
    program.start();
    // When start() has already ended the program, the event loop is not entered, since there would
    // be nothing left to end it.
    const int rc = program.ended() ? program.exitCode() : QApplication::exec();
    camrescue::setUi(nullptr);
    // ended() is asked again because the program can end while the loop runs; its own exit code
    // then goes before the loop's.
    return program.ended() ? program.exitCode() : rc;
}
