#include "ManOptions.h"

#include <string>

namespace camrescue::cli {

namespace {

// Text as roff reads it: a backslash doubled, every hyphen a real minus, and
// a line that would start with a control character kept as text.
std::string roff(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '-') out += "\\-";
        else out += c;
    }
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
    return out;
}

// ".BI --drive ' LETTER'": the option's names, then the value it takes.
std::string optionLine(const CLI::Option& option) {
    std::string names;
    for (const std::string& n : option.get_lnames()) names += (names.empty() ? "--" : ", --") + n;
    for (const std::string& n : option.get_snames()) names += (names.empty() ? "-" : ", -") + n;
    if (option.get_positional()) names = option.get_name(true);
    const bool takesValue = option.get_type_size() > 0;
    std::string value = takesValue ? option.get_type_name() : "";
    // "N:INT in [1 - 255]": the value's name; its limits go to the text.
    value = value.substr(0, value.find(':'));
    if (option.get_positional()) return ".I " + roff(names) + (option.get_expected_max() > 1 ? " ..." : "");
    if (value.empty()) return ".B " + roff(names);
    return ".BI \"" + roff(names) + "\" \" " + roff(value) + "\"";
}

void writeOptions(const CLI::App& command, std::ostream& out) {
    for (const CLI::Option* option : command.get_options()) {
        // Help and version flags are the same everywhere: said once.
        if (option == command.get_help_ptr() || option == command.get_help_all_ptr()) continue;
        if (option->get_lnames().size() == 1 && option->get_lnames().front() == "version") continue;
        const std::string type = option->get_type_size() > 0 ? option->get_type_name() : "";
        const std::size_t colon = type.find(':');
        const std::string limits = colon == std::string::npos ? "" : " (" + type.substr(colon + 1) + ")";
        out << ".TP\n" << optionLine(*option) << "\n" << roff(option->get_description() + limits) << "\n";
    }
}

}  // namespace

void writeManOptions(const CLI::App& app, std::ostream& out) {
    out << "Every command takes\n.BR \\-\\-help ;\n.B camrescue\\-cli \\-\\-version\nprints the version.\n";
    for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
        out << ".SS " << roff(command->get_name()) << "\n";
        if (command->get_options().size() <= 1) {
            out << "No options.\n";
            continue;
        }
        writeOptions(*command, out);
    }
}

}  // namespace camrescue::cli
