/*
 * Copies files one after another into a folder, each under a name not yet taken there, and lists
 * every input as copied or failed, so one failure does not stop the rest.
 */
#include "camrescue/viewer/CopyFiles.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace camrescue {

namespace {

// The first of NAME.EXT, NAME (2).EXT, NAME (3).EXT ... that is not taken.
fs::path freeName(const fs::path& folder, const fs::path& name) {
    fs::path target = folder / name;
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link also counts as a taken name.
    for (int n = 2; fs::exists(fs::symlink_status(target, ec)); ++n)
        target = folder / (name.stem().string() + " (" + std::to_string(n) + ")" + name.extension().string());
    return target;
}

}  // namespace

CopyOutcome CopyFilesInto(const std::vector<std::string>& files, const std::string& folder) {
    CopyOutcome out;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        for (const std::string& f : files) out.failed.push_back(f + ": " + folder + " is not a folder");
        return out;
    }
    for (const std::string& f : files) {
        const fs::path target = freeName(folder, fs::path(f).filename());
        // With copy_options::none, a target that appears after the name was chosen makes the copy
        // fail and is not replaced.
        if (fs::copy_file(f, target, fs::copy_options::none, ec))
            out.copied.push_back(target.string());
        else
            out.failed.push_back(f + ": " + ec.message());
    }
    return out;
}

}  // namespace camrescue
