#pragma once
// The manual page's OPTIONS section, written from the command line's own
// definitions so that the page cannot fall behind the program: one
// subsection per command, each option with its value and its help text.

#include <CLI/CLI.hpp>

#include <ostream>

namespace camrescue::cli {

void writeManOptions(const CLI::App& app, std::ostream& out);

}  // namespace camrescue::cli
