// The whole file system pass over a drive made from the fuzz input:
// boot sector, allocation table, every directory, and the saving of every
// listed file (every extension wanted) into a fresh destination folder.
//
// What must hold, beyond "no crash": the run ends (libFuzzer's -timeout);
// nothing appears beside the destination folder; the destination holds only
// regular files, each under a sane name (no separator, no forbidden or
// control character, not "." or "..", at most 255 bytes of valid UTF-8);
// every file the engine reports saved is in the destination under the name
// reported; the drive's bytes are unchanged.

#include "FuzzSupport.h"
#include "support/DriveCard.h"

#include "camrescue/fat/FATEngine.h"
#include "camrescue/platform/RaisedError.h"

#include <set>

using namespace camrescue;
using namespace fuzzsupport;

namespace {

// Saving stops after this many files, so that one input costs milliseconds.
constexpr int kMaxSavedFiles = 48;

struct Listener : FATEngineListener {
    FATEngine* engine = nullptr;
    std::string dest;
    std::set<std::string> saved;
    int progress = 0;
    void OnFoundFATFile(const std::string& PathName, const std::string& FileName) override {
        if (PathName != dest) fail("saved into " + PathName + " instead of " + dest);
        std::string why;
        if (!saneName(FileName, &why)) fail("saved under the name \"" + FileName + "\": " + why);
        if (!saved.insert(FileName).second) fail("reported saved twice: " + FileName);
    }
    void OnProgress(std::int32_t) override {
        if (++progress >= kMaxSavedFiles && engine) engine->StopScan();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string temp = processTempFolder("fuzz_prescan");
    static QuietUserInterface quiet;
    setUpProcess(temp);
    setUi(&quiet);

    const std::string root = temp + "/run";
    const std::string dest = root + "/out/";
    removeTree(root);
    if (::mkdir(root.c_str(), 0700) != 0) fail("mkdir " + root);

    {
        MemoryDrive drive(data, size);
        Listener listener;
        listener.dest = dest;
        FATEngine engine(&listener);
        listener.engine = &engine;
        engine.setSearchAllowed([](const std::string&) { return true; });
        engine.SetDestFolder(dest);
        engine.SetSectorsAtOnce(static_cast<std::int16_t>(size % 97 + 1));
        try {
            camrescue::test::ScanDriveNumbered(engine, 'E');
        } catch (const RaisedError&) {
            // A card the pass cannot read raises its error; that is an answer.
        }

        // Nothing beside the destination folder.
        for (const Entry& e : listFolder(root))
            if (e.name != "out") fail("written beside the destination: " + e.name);
        // Only regular files with sane names inside it; all reported files there.
        std::set<std::string> onDisk;
        for (const Entry& e : listFolder(dest)) {
            std::string why;
            if (!e.regular) fail("not a regular file in the destination: " + e.name);
            if (!saneName(e.name, &why)) fail("file \"" + e.name + "\" in the destination: " + why);
            onDisk.insert(e.name);
        }
        for (const std::string& n : listener.saved)
            if (!onDisk.count(n)) fail("reported saved but missing: " + n);

        const std::vector<std::uint8_t> after = drive.bytes();
        if (after.size() != size || (size && std::memcmp(after.data(), data, size) != 0)) fail("the drive was changed");
    }
    removeTree(root);
    setUi(nullptr);
    return 0;
}
