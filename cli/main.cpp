#include "Commands.h"

#include <iostream>

namespace camrescue::cli {
int& exitCode() {
    static int code = 0;
    return code;
}
// Commands not built yet register nothing.
__attribute__((weak)) void addListDrivesCommand(CLI::App&) {}
__attribute__((weak)) void addRecoverCommand(CLI::App&) {}
__attribute__((weak)) void addInstallCommand(CLI::App&) {}
__attribute__((weak)) void addDeviceToolCommands(CLI::App&) {}
}  // namespace camrescue::cli

int main(int argc, char** argv) {
    using namespace camrescue::cli;
    CLI::App app{"camrescue-cli: rescue photos, raw pictures, video and audio from camera cards and their images"};
    app.require_subcommand(1);
    addListDrivesCommand(app);
    addRecoverCommand(app);
    addInstallCommand(app);
    addDeviceToolCommands(app);
    CLI11_PARSE(app, argc, argv);
    return exitCode();
}
