#pragma once
// Shared pieces of the fuzz targets that drive the engines: a silent user
// interface, an in-memory drive made from the fuzz input, a private settings
// store with the catalogue server registered, and checks on what a run left
// in its destination folder.

#include "camrescue/device/Device.h"
#include "camrescue/device/DriveMap.h"
#include "camrescue/device/DriveOpen.h"
#include "camrescue/platform/Folders.h"
#include "camrescue/catalogue/SigcatClient.h"
#include "camrescue/platform/UserInterface.h"
#include "camrescue/shell/TextStore.h"
#include "../support/TextChecks.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// The catalogue library's component types.
using namespace sigcat;

namespace fuzzsupport {

// Boxes are counted, never shown; questions get the safe answer.
class QuietUserInterface : public camrescue::UserInterface {
public:
    void message(const std::string&, const std::string&, camrescue::Icon) override { ++boxes; }
    camrescue::Answer ask(const std::string&, const std::string&, camrescue::Buttons b, camrescue::Icon,
                          std::optional<camrescue::Answer> = std::nullopt) override {
        ++boxes;
        return b == camrescue::Buttons::YesNo || b == camrescue::Buttons::YesNoCancel ? camrescue::Answer::No
                                                                                       : camrescue::Answer::Cancel;
    }
    std::string chooseFile(const camrescue::FileChoice&) override { return {}; }
    void pumpEvents() override {
        ++pumps;
        if (onPump) onPump();
    }
    long boxes = 0;
    long pumps = 0;
    void (*onPump)() = nullptr;
};

[[noreturn]] inline void fail(const std::string& what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
    std::abort();
}

// A folder under /dev/shm (or TMPDIR) that lives for the whole fuzzing
// process and is removed when it exits normally (a crash keeps it to look at).
inline std::string processTempFolder(const char* tag) {
    const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
    std::string t = std::string(base) + "/" + tag + "-XXXXXX";
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) fail("mkdtemp");
    static std::vector<std::string> folders;
    if (folders.empty())
        std::atexit([] {
            for (const std::string& f : folders) {
                std::error_code ignored;
                std::filesystem::remove_all(f, ignored);
            }
        });
    folders.emplace_back(buf.data());
    return buf.data();
}

// Once per process: the settings store in a temp folder, the catalogue server
// registered in it, the program folder in the text store.
inline void setUpProcess(const std::string& temp) {
    static bool done = false;
    if (done) return;
    done = true;
    ::setenv("CAMRESCUE_REGISTRY", (temp + "/registry").c_str(), 1);
    const std::string bin = camrescue::programFolder();
    camrescue::registerSigcat(bin + "/libsigcat.so");
    camrescue::frmPasser().setAppPath(bin);
}

// The fuzz input as drive E:, a device over memory installed for the drive
// (its map entry gives the type and any faults).
class MemoryDrive {
public:
    MemoryDrive(const std::uint8_t* data, std::size_t size, const std::string& extra = "") {
        device_ = std::make_shared<camrescue::MemoryDevice>(std::vector<std::uint8_t>(data, data + size));
        const std::string spec = "E=memory:fuzz-input,removable" + extra;
        ::setenv("CAMRESCUE_DRIVES", spec.c_str(), 1);
        camrescue::DriveMap::instance().reset();
        camrescue::InstallDriveDevice(kDrive, device_);
    }
    ~MemoryDrive() {
        camrescue::InstallDriveDevice(kDrive, nullptr);
        camrescue::DriveMap::instance().reset();
    }
    MemoryDrive(const MemoryDrive&) = delete;
    MemoryDrive& operator=(const MemoryDrive&) = delete;

    // The drive's bytes as they stand now (the run must never change them).
    std::vector<std::uint8_t> bytes() const { return device_->bytes(); }

private:
    static constexpr std::uint8_t kDrive = 5;  // E:
    std::shared_ptr<camrescue::MemoryDevice> device_;
};

struct Entry {
    std::string name;
    bool regular = false;
    bool directory = false;
    std::uint64_t size = 0;
};

inline std::vector<Entry> listFolder(const std::string& folder) {
    std::vector<Entry> out;
    DIR* d = ::opendir(folder.c_str());
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        struct stat st {};
        Entry entry;
        entry.name = n;
        if (::lstat((folder + "/" + n).c_str(), &st) == 0) {
            entry.regular = S_ISREG(st.st_mode);
            entry.directory = S_ISDIR(st.st_mode);
            entry.size = static_cast<std::uint64_t>(st.st_size);
        }
        out.push_back(entry);
    }
    ::closedir(d);
    return out;
}

// Removes a folder tree (regular files and folders only; anything else fails).
inline void removeTree(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        ::chmod(path.c_str(), 0700);
        for (const Entry& e : listFolder(path)) removeTree(path + "/" + e.name);
        if (::rmdir(path.c_str()) != 0) fail("cannot remove " + path);
    } else {
        if (::unlink(path.c_str()) != 0) fail("cannot remove " + path);
    }
}

// A name the destination may hold (see TextChecks.h).
inline bool saneName(const std::string& n, std::string* why = nullptr) {
    return camrescue::textchecks::saneFileName(n, why);
}

}  // namespace fuzzsupport
