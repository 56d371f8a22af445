#pragma once
// Each sub-command of camrescue-cli registers itself on the app; the callback
// sets the process exit code through the returned reference.

#include <CLI/CLI.hpp>

namespace camrescue::cli {

// Exit code of the command that ran (0 completed, non-zero refused or failed).
int& exitCode();

void addListDrivesCommand(CLI::App& app);
void addRecoverCommand(CLI::App& app);
void addInstallCommand(CLI::App& app);
void addDeviceToolCommands(CLI::App& app);
void addCheckCommand(CLI::App& app);

}  // namespace camrescue::cli
