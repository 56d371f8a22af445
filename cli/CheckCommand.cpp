// camrescue-cli check: checks files already saved (a result folder of an
// earlier run, or single files) the way a recovery checks each file it saves,
// prints each file's status and the counts, and writes the folders' indexes.

#include "Commands.h"
#include "ExitCodes.h"

#include "camrescue/verify/CheckIndex.h"
#include "camrescue/verify/FileCheck.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>

namespace camrescue::cli {

namespace {

namespace fs = std::filesystem;

struct CheckOptions {
    std::vector<std::string> paths;
    bool quiet = false;
};

// Expands the arguments into a flat file list before checking anything, so one bad path ends the
// command with no file checked and no index written. Damaged files don't change the exit code;
// they show in the status lines and counts.
int runCheck(const CheckOptions& o) {
    std::vector<std::string> files;
    for (const std::string& p : o.paths) {
        std::error_code ec;
        if (fs::is_directory(p, ec)) {
            for (auto it = fs::recursive_directory_iterator(p, ec); !ec && it != fs::recursive_directory_iterator();
                 it.increment(ec)) {
                // A folder checked earlier holds an index of its own. It is left out here so that
                // it isn't checked and counted as a saved file.
                if (it->is_regular_file(ec) && it->path().filename() != verify::kCheckIndexName)
                    files.push_back(it->path().string());
            }
        } else if (fs::is_regular_file(p, ec)) {
            files.push_back(p);
        } else {
            std::cerr << "camrescue-cli: " << p << ": no such file or folder\n";
            return exitcode::kNotDone;
        }
    }
    // Directory iteration has no fixed order; sorting makes the output the same from run to run.
    std::sort(files.begin(), files.end());
    const auto started = std::chrono::steady_clock::now();
    std::vector<verify::CheckedFile> results;
    for (const std::string& f : files) {
        results.push_back({f, verify::CheckFile(f)});
        const verify::FileCheck& c = results.back().check;
        if (!o.quiet)
            std::cout << verify::StatusName(c.status) << "\t" << f << (c.detail.empty() ? "" : "\t" + c.detail) << "\n";
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // A failed index write is only a warning: the checks themselves are finished, so the counts
    // still follow and the result stays kDone.
    if (const std::string problem = verify::WriteCheckIndexes(results); !problem.empty())
        std::cerr << "camrescue-cli: the check index could not be written: " << problem << "\n";
    std::cout << "Checked: " << verify::CountsText(verify::CountChecks(results)) << "\n";
    // The timing goes to stderr, which keeps stdout to the status lines and the counts.
    std::cerr << results.size() << " files checked in " << seconds << " s\n";
    return exitcode::kDone;
}

}  // namespace

void addCheckCommand(CLI::App& app) {
    // Static because CLI11 keeps references to these fields and runs the callback while parsing,
    // after this function has returned.
    static CheckOptions options;
    auto* o = &options;
    auto* cmd = app.add_subcommand("check", "Check saved files: whole, damaged (what and where) or unchecked");
    cmd->add_option("paths", o->paths, "Result folders or files")->required();
    cmd->add_flag("--quiet,-q", o->quiet, "Print the counts only");
    cmd->callback([o] { exitCode() = runCheck(*o); });
}

}  // namespace camrescue::cli
