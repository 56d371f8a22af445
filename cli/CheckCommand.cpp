// camrescue-cli check: checks files already saved (a result folder of an
// earlier run, or single files) the way a recovery checks each file it saves,
// prints each file's status and the counts, and writes the folders' indexes
// (never into a folder on a card or stick: --index-dir names another place).

#include "Commands.h"
#include "ExitCodes.h"

#include "camrescue/device/WriteTarget.h"
#include "camrescue/platform/AtomicFile.h"
#include "camrescue/verify/CheckIndex.h"
#include "camrescue/verify/CheckQueue.h"
#include "camrescue/verify/FileCheck.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstring>
#include <iostream>
#include <map>

namespace camrescue::cli {

namespace {

namespace fs = std::filesystem;

struct CheckOptions {
    std::vector<std::string> paths;
    bool quiet = false;
    std::string indexDir;   // one index of every answer here, instead of beside the files
    std::string checkDepth = "full";
};

// The answers in one index inside `folder`, each under the checked file's
// full path. "" or the problem.
std::string writeIndexInto(const std::string& folder, const std::vector<verify::CheckedFile>& results) {
    if (const std::string problem = CardFolderProblem(folder); !problem.empty()) return problem;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return folder + ": " + ec.message();
    nlohmann::ordered_json list = nlohmann::ordered_json::object();
    for (const verify::CheckedFile& f : results)
        list[fs::absolute(f.path, ec).lexically_normal().string()] = verify::CheckToJson(f.check);
    const nlohmann::ordered_json doc = {{"format", "camrescue-check"}, {"format_version", 1}, {"files", list}};
    const std::string path = (fs::path(folder) / "camrescue-check.json").string();
    if (const int err = ReplaceFileAtomically(
            path, doc.dump(1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n"))
        return path + ": " + std::strerror(err);
    std::cerr << "The answers are in " << path << "\n";
    return "";
}

// The folders' own indexes, except in folders on a card or stick: writing
// there would overwrite the free clusters that hold its deleted files.
std::string writeIndexesBeside(const std::vector<verify::CheckedFile>& results) {
    std::map<std::string, std::string> refusedFolders;   // folder -> why
    std::vector<verify::CheckedFile> writable;
    for (const verify::CheckedFile& f : results) {
        const std::string folder = fs::path(f.path).parent_path().string();
        auto it = refusedFolders.find(folder);
        if (it == refusedFolders.end()) it = refusedFolders.emplace(folder, CardFolderProblem(folder.empty() ? "." : folder)).first;
        if (it->second.empty()) writable.push_back(f);
    }
    for (const auto& [folder, why] : refusedFolders)
        if (!why.empty())
            std::cerr << "camrescue-cli: no check index was written into " << folder << ": " << why
                      << "; writing there could overwrite deleted files. The answers are printed; --index-dir "
                         "FOLDER keeps them in a folder on another disk\n";
    return writable.empty() ? "" : verify::WriteCheckIndexes(writable);
}

int runCheck(const CheckOptions& o) {
    verify::SetCheckDepth(o.checkDepth == "fast" ? verify::CheckDepth::KeyFrames : verify::CheckDepth::Full);
    std::vector<std::string> files;
    for (const std::string& p : o.paths) {
        std::error_code ec;
        if (fs::is_directory(p, ec)) {
            for (auto it = fs::recursive_directory_iterator(p, ec); !ec && it != fs::recursive_directory_iterator();
                 it.increment(ec)) {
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
    std::sort(files.begin(), files.end());
    const auto started = std::chrono::steady_clock::now();
    // Every core checks; the answers come in the order of the files.
    verify::CheckQueue queue;
    for (const std::string& f : files) queue.add(f, 0);
    const std::vector<verify::CheckedFile> results = queue.finish();
    if (!o.quiet)
        for (const verify::CheckedFile& r : results)
            std::cout << verify::StatusName(r.check.status) << "\t" << r.path
                      << (r.check.detail.empty() ? "" : "\t" + r.check.detail) << "\n";
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const std::string problem = o.indexDir.empty() ? writeIndexesBeside(results) : writeIndexInto(o.indexDir, results);
    if (!problem.empty()) std::cerr << "camrescue-cli: the check index could not be written: " << problem << "\n";
    std::cout << "Checked: " << verify::CountsText(verify::CountChecks(results)) << "\n";
    std::cerr << results.size() << " files checked in " << seconds << " s\n";
    return exitcode::kDone;
}

}  // namespace

void addCheckCommand(CLI::App& app) {
    static CheckOptions options;
    auto* o = &options;
    auto* cmd = app.add_subcommand("check", "Check saved files: whole, damaged (what and where) or unchecked");
    cmd->add_option("paths", o->paths, "Result folders or files")->type_name("PATH")->required();
    cmd->add_flag("--quiet,-q", o->quiet, "Print the counts only");
    cmd->add_option("--check", o->checkDepth,
                    "How deep video is checked: full (every frame decoded) or fast (its key frames; sound is always "
                    "decoded whole)")->type_name("DEPTH")
        ->check(CLI::IsMember({"full", "fast"}));
    cmd->add_option("--index-dir", o->indexDir,
                    "Write the answers into one index in this folder (camrescue-check.json) instead of beside the "
                    "checked files; never a folder on a card or stick")->type_name("FOLDER");
    cmd->callback([o] { exitCode() = runCheck(*o); });
}

}  // namespace camrescue::cli
