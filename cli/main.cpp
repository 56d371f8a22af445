#include "Commands.h"
#include "ExitCodes.h"
#include "ManOptions.h"

#include <iostream>
#include <string>

namespace camrescue::cli {
// Stays 0 unless something writes through the reference.
int& exitCode() {
    static int code = 0;
    return code;
}
// Commands not built yet register nothing.
__attribute__((weak)) void addListDrivesCommand(CLI::App&) {}
__attribute__((weak)) void addRecoverCommand(CLI::App&) {}
__attribute__((weak)) void addInstallCommand(CLI::App&) {}
__attribute__((weak)) void addDeviceToolCommands(CLI::App&) {}
__attribute__((weak)) void addCheckCommand(CLI::App&) {}
}  // namespace camrescue::cli

int main(int argc, char** argv) {
    using namespace camrescue::cli;
    CLI::App app{"camrescue-cli: rescue photos, raw pictures, video and audio from camera cards and their images"};
    app.require_subcommand(1);
    app.set_version_flag("--version", "camrescue-cli " + std::to_string(CAMRESCUE_VERSION_MAJOR) + "." +
                                          std::to_string(CAMRESCUE_VERSION_MINOR) + "." +
                                          std::to_string(CAMRESCUE_VERSION_REVISION));
    addListDrivesCommand(app);
    addRecoverCommand(app);
    addInstallCommand(app);
    addDeviceToolCommands(app);
    addCheckCommand(app);
    // The build writes the manual page's OPTIONS section with this.
    if (argc == 2 && std::string(argv[1]) == "--man-options") {
        writeManOptions(app, std::cout);
        return 0;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // A word where the command belongs that names none: say which exist.
        if (app.get_subcommands().empty()) {
            for (const std::string& word : app.remaining()) {
                if (word.empty() || word[0] == '-') continue;
                std::string names;
                for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
                    names += (names.empty() ? "" : ", ") + sub->get_name();
                std::cerr << "camrescue-cli: unknown command '" << word << "'; commands: " << names << "\n"
                          << "Run with --help for more information.\n";
                return exitcode::kNotDone;
            }
        }
        // --help and --version print and succeed; every other mistake in
        // the command line is refused with one code.
        if (e.get_exit_code() == 0) return app.exit(e);
        std::cerr << "camrescue-cli: " << e.what() << "\nRun with --help for more information.\n";
        return exitcode::kNotDone;
    }
    return exitCode();
}
