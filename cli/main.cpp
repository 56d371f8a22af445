#include <CLI/CLI.hpp>

#include <iostream>

int main(int argc, char** argv) {
    CLI::App app{"camrescue-cli: rescue photos, raw pictures, video and audio from camera cards and their images"};
    app.require_subcommand(1);
    CLI11_PARSE(app, argc, argv);
    return 0;
}
