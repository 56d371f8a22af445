/*
 * Finds a shared library at run time, takes a table of function pointers from it and sends the
 * public calls through that table. The search and the load run once per process, and later callers
 * share the outcome: the table, or a null pointer with the reason. CheckMedia turns a missing
 * table into a result that carries this reason, while VideoFrame and MediaSeconds answer nullopt.
 */
#include "camrescue/verify/MediaModule.h"

#include "camrescue/verify/FormatChecks.h"

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#ifndef CAMRESCUE_LIB_INSTALL_DIR
#define CAMRESCUE_LIB_INSTALL_DIR "/usr/lib/camrescue"
#endif

namespace camrescue::verify {

namespace {

constexpr const char* kModuleName = "camrescue-media.so";

// Where the module may be, in order: beside the program (a build folder),
// <prefix>/lib/camrescue beside its <prefix>/bin (a package installs the
// same build, whatever prefix it was configured with), the configured
// library folder.
std::vector<std::string> candidates() {
    // A non-empty variable replaces the whole list, so no other place is tried when the file it
    // names is absent or refused.
    if (const char* named = std::getenv("CAMRESCUE_MEDIA_MODULE"); named && *named) return {named};
    std::vector<std::string> out;
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        out.push_back((self.parent_path() / kModuleName).string());
        // A program at /usr/bin/x gives /usr/lib/camrescue/camrescue-media.so here.
        out.push_back((self.parent_path().parent_path() / "lib" / "camrescue" / kModuleName).string());
    }
    out.push_back(std::string(CAMRESCUE_LIB_INSTALL_DIR) + "/" + kModuleName);
    return out;
}

struct Loaded {
    const MediaFunctions* functions = nullptr;
    std::string whyNot;
};

// The first place whose module passes the checks wins. A refused one leaves its reason and the
// search goes on, so after several refusals whyNot holds the last.
Loaded load() {
    Loaded result;
    const std::vector<std::string> places = candidates();
    bool found = false;   // a file was there (its own error is the reason)
    for (const std::string& path : places) {
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) continue;
        found = true;
        // RTLD_NOW binds all symbols here, so an unresolved one fails the load with a message
        // instead of stopping a later call.
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* error = ::dlerror();
            result.whyNot = error ? error : path + ": cannot be loaded";
            continue;
        }
        using Entry = const MediaFunctions* (*)();
        auto entry = reinterpret_cast<Entry>(::dlsym(handle, "camrescue_media_functions"));
        const MediaFunctions* functions = entry ? entry() : nullptr;
        // The version is tested before the pointers, because the table's layout is only known when
        // it matches.
        if (!functions || functions->version != kMediaModuleVersion || !functions->checkMedia ||
            !functions->videoFrame || !functions->mediaSeconds) {
            result.whyNot = path + " is not the media module of this build";
            ::dlclose(handle);
            continue;
        }
        // Kept loaded for the rest of the process.
        result.functions = functions;
        // An earlier place may have left its error here.
        result.whyNot.clear();
        return result;
    }
    if (!found) {
        result.whyNot = std::string(kModuleName) + " is in none of";
        for (const std::string& path : places) result.whyNot += " " + std::filesystem::path(path).parent_path().string();
    }
    return result;
}

const Loaded& loaded() {
    static std::once_flag once;
    static Loaded result;
    // Threads that come during the first load wait for it. A failure is kept as well: a module
    // installed later is not seen until the program restarts.
    std::call_once(once, [] { result = load(); });
    return result;
}

}  // namespace

const MediaFunctions* MediaModule(std::string* whyNot) {
    const Loaded& l = loaded();
    if (whyNot) *whyNot = l.whyNot;
    return l.functions;
}

namespace detail {

FileCheck CheckMedia(const std::string& path, std::int64_t size, std::int64_t mediaEnd, const std::string& kind) {
    std::string why;
    if (const MediaFunctions* media = MediaModule(&why)) return media->checkMedia(path, size, mediaEnd, kind, CurrentCheckDepth());
    FileCheck c;
    c.kind = kind;
    c.problem = "no_checker";
    c.detail = "the " + kind + " check is not installed here (" + why + ")";
    return c;
}

}  // namespace detail

std::optional<VideoFrameImage> VideoFrame(const std::string& path, int maxWidth, int maxHeight) {
    const MediaFunctions* media = MediaModule();
    return media ? media->videoFrame(path, maxWidth, maxHeight) : std::nullopt;
}

std::optional<double> MediaSeconds(const std::string& path) {
    const MediaFunctions* media = MediaModule();
    return media ? media->mediaSeconds(path) : std::nullopt;
}

}  // namespace camrescue::verify
