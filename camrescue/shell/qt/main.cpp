// camrescue: the desktop program. Starts on the splash page, which opens the
// main menu after two seconds.

#include "camrescue/platform/qt/QtTranslations.h"
#include "camrescue/shell/LanguageStrings.h"
#include "camrescue/platform/UserInterface.h"
#include "camrescue/platform/qt/QtUserInterface.h"
#include "camrescue/shell/MainMenu.h"
#include "camrescue/shell/ShellOpen.h"
#include "camrescue/shell/qt/App.h"
#include "camrescue/shell/qt/PageWindow.h"

#include <QApplication>
#include <QFileInfo>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// --help and --version are answered before any window (or display) is needed.
bool answeredOnTheTerminal(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("camrescue %s\n", camrescue::ProgramVersion().c_str());
            return true;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf("Usage: camrescue [DISK-IMAGE]\n"
                        "Rescue photos, raw pictures, video and audio from camera memory cards, USB sticks and their\n"
                        "disk images. With DISK-IMAGE, the recovery page opens with that image chosen.\n\n"
                        "  --help     show this help and exit\n"
                        "  --version  show the version and exit\n\n"
                        "The command line program is camrescue-cli.\n");
            return true;
        }
    }
    return false;
}

// The first argument that is not an option (Qt's own are gone): a disk image to open.
std::string imageArgument() {
    const QStringList args = QCoreApplication::arguments();
    for (int i = 1; i < args.size(); ++i)
        // Absolute: a running copy it is handed to has its own working folder.
        if (!args[i].startsWith(QLatin1Char('-'))) return QFileInfo(args[i]).absoluteFilePath().toStdString();
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    if (answeredOnTheTerminal(argc, argv)) return 0;
    QApplication app(argc, argv);
    const std::string image = imageArgument();
    QApplication::setApplicationName(QStringLiteral("camrescue"));
    QApplication::setApplicationVersion(QString::fromStdString(camrescue::ProgramVersion()));
    QApplication::setDesktopFileName(QStringLiteral("camrescue"));
    camrescue::applyProgramLook();
    // The file dialogs' own buttons in the program's language.
    camrescue::InstallQtTranslations(camrescue::ChooseLanguage());

    camrescue::QtUserInterface qtUi;
    camrescue::setUi(&qtUi);
    camrescue::setShellOpener(camrescue::desktopOpen);

    camrescue::App& program = camrescue::App::instance();
    if (!image.empty()) program.openImageAtStart(image);
    program.start();
    const int rc = program.ended() ? program.exitCode() : QApplication::exec();
    camrescue::setUi(nullptr);
    return program.ended() ? program.exitCode() : rc;
}
