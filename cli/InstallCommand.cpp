// camrescue-cli install: the install step. Creates the settings key and
// registers the catalogue library in the settings store: the person's own, or
// with --system the system-wide one every user's program reads (a package's
// installation runs that).

#include "Commands.h"

#include "camrescue/platform/Folders.h"
#include "camrescue/platform/RegistryStore.h"
#include "camrescue/catalogue/SigcatClient.h"
#include "camrescue/shell/Settings.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>

// The catalogue library's component types.
using namespace sigcat;

namespace camrescue::cli {

namespace {

// The catalogue library beside the program (a build tree), else in the
// installed tree's library folder (<prefix>/lib/camrescue).
std::string defaultLibrary() {
    namespace fs = std::filesystem;
    const fs::path beside = fs::path(programFolder()) / "libsigcat.so";
    std::error_code ec;
    if (fs::exists(beside, ec)) return beside.string();
    const fs::path installed = fs::path(executableFolder()) / ".." / "lib/camrescue/libsigcat.so.1";
    if (fs::exists(installed, ec)) return fs::canonical(installed, ec).string();
    return beside.string();
}

}  // namespace

void addInstallCommand(CLI::App& app) {
    auto* cmd = app.add_subcommand("install", "Create the settings and register the file type catalogue library");
    static std::string libraryOption;
    auto* library = &libraryOption;
    cmd->add_option("--library", *library, "The catalogue library to register (default: the one beside the program)")->type_name("PATH");
    static bool systemOption = false;
    auto* system = &systemOption;
    cmd->add_flag("--system", *system,
                  "Register in the system-wide settings store (/etc/camrescue/registry, or $CAMRESCUE_SYSTEM_REGISTRY) "
                  "that every user's program reads; needs root");
    cmd->callback([library, system] {
        // The store this process writes (here and inside the catalogue
        // library's registration) is the one CAMRESCUE_REGISTRY names.
        if (*system) {
            // Every user reads the system store: its folder is theirs to enter.
            const std::filesystem::path folder = std::filesystem::path(registry::systemStorePath()).parent_path();
            std::error_code ec;
            std::filesystem::create_directories(folder, ec);
            std::filesystem::permissions(folder,
                                         std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                             std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                             std::filesystem::perms::others_exec,
                                         ec);
            ::setenv("CAMRESCUE_REGISTRY", registry::systemStorePath().c_str(), 1);
        }
        const std::string module = library->empty() ? defaultLibrary() : *library;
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
