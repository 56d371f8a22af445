// camrescue-cli install: the install step. Creates the settings key and
// registers the catalogue library in the settings store.

#include "Commands.h"

#include "camrescue/platform/Folders.h"
#include "camrescue/platform/RegistryStore.h"
#include "camrescue/platform/SigcatClient.h"
#include "camrescue/shell/Settings.h"

#include <filesystem>
#include <iostream>

namespace camrescue::cli {

void addInstallCommand(CLI::App& app) {
    auto* cmd = app.add_subcommand("install", "Create the settings and register the file type catalogue library");
    static std::string libraryOption;
    auto* library = &libraryOption;
    cmd->add_option("--library", *library, "The catalogue library to register (default: the one beside the program)");
    cmd->callback([library] {
        const std::string module =
            library->empty() ? (std::filesystem::path(programFolder()) / "libsigcat.so").string() : *library;
        if (!InstallSettingsKey()) {
            std::cerr << "camrescue-cli: cannot create the settings in " << registry::storePath() << "\n";
            exitCode() = 1;
            return;
        }
        try {
            registerSigcat(module);
        } catch (const RaisedError& e) {
            std::cerr << "camrescue-cli: cannot register " << module << ": " << e.description() << "\n";
            exitCode() = 1;
            return;
        }
        std::cout << "Settings: " << registry::storePath() << "\n"
                  << "Catalogue library registered: " << module << "\n";
    });
}

}  // namespace camrescue::cli
