// The exFAT pass (PreScan on an exFAT card) over a drive made from the fuzz
// input. So that mutations of the boot sector's fields reach the pass instead
// of failing the checksum, the checksum sector of the main boot region is
// made to match the input's first eleven sectors whenever it names exFAT
// (the backup region is left as the input has it). Entry set checksums are
// not fixed: they are part of what is fuzzed.
//
// What must hold, beyond "no crash": the run ends; nothing appears beside the
// destination folder; the destination holds only regular files and folders
// (--keep-folders: the card's tree), every name sane; every file reported
// saved is there; the drive's bytes are unchanged.

#include "FuzzSupport.h"
#include "support/DriveCard.h"

#include "camrescue/exfat/ExFatFormat.h"
#include "camrescue/fat/FATEngine.h"
#include "camrescue/platform/RaisedError.h"

#include <set>

using namespace camrescue;
using namespace fuzzsupport;

namespace {

constexpr int kMaxSavedFiles = 48;

struct Listener : FATEngineListener {
    FATEngine* engine = nullptr;
    std::set<std::string> saved;
    int progress = 0;
    void OnFoundFATFile(const std::string& PathName, const std::string& FileName) override {
        std::string why;
        if (!saneName(FileName, &why)) fail("saved under the name \"" + FileName + "\": " + why);
        saved.insert(PathName + FileName);
    }
    void OnProgress(std::int32_t) override {
        if (++progress >= kMaxSavedFiles && engine) engine->StopScan();
    }
};

// Every entry below folder: regular files and folders with sane names only.
void checkTree(const std::string& folder, std::set<std::string>& files, int depth = 0) {
    if (depth > 64) fail("folders nested deeper than 64 below the destination");
    for (const Entry& e : listFolder(folder)) {
        std::string why;
        if (!saneName(e.name, &why)) fail("\"" + e.name + "\" in the destination: " + why);
        const std::string path = folder + e.name;
        if (e.directory) checkTree(path + "/", files, depth + 1);
        else if (e.regular) files.insert(path);
        else fail("neither file nor folder in the destination: " + path);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string temp = processTempFolder("fuzz_exfat");
    static QuietUserInterface quiet;
    setUpProcess(temp);
    setUi(&quiet);

    std::vector<std::uint8_t> card(data, data + size);
    if (card.size() >= 512 && exfat::HasExFatName(card)) {
        const std::uint8_t shift = card[108];
        const std::size_t bps = shift >= 9 && shift <= 12 ? std::size_t{1} << shift : 512;
        if (card.size() >= 12 * bps) {
            const std::uint32_t sum = exfat::BootChecksum(std::span<const std::uint8_t>(card.data(), 11 * bps),
                                                          static_cast<std::uint32_t>(bps));
            for (std::size_t at = 11 * bps; at + 4 <= 12 * bps; at += 4)
                for (int i = 0; i < 4; ++i) card[at + i] = static_cast<std::uint8_t>(sum >> (8 * i));
        }
    }

    const std::string root = temp + "/run";
    const std::string dest = root + "/out/";
    removeTree(root);
    if (::mkdir(root.c_str(), 0700) != 0) fail("mkdir " + root);
    {
        MemoryDrive drive(card.data(), card.size());
        Listener listener;
        FATEngine engine(&listener);
        listener.engine = &engine;
        engine.setSearchAllowed([](const std::string&) { return true; });
        engine.SetDestFolder(dest);
        engine.SetKeepFolders(size % 2 == 0);
        engine.SetSectorsAtOnce(static_cast<std::int16_t>(size % 97 + 1));
        try {
            camrescue::test::ScanDriveNumbered(engine, 'E');
        } catch (const RaisedError&) {
            // A card the pass cannot read raises its error; that is an answer.
        }
        for (const Entry& e : listFolder(root))
            if (e.name != "out") fail("written beside the destination: " + e.name);
        std::set<std::string> onDisk;
        checkTree(dest, onDisk);
        for (const std::string& n : listener.saved)
            if (!onDisk.count(n)) fail("reported saved but missing: " + n);
        const std::vector<std::uint8_t> after = drive.bytes();
        if (after != card) fail("the drive was changed");
    }
    removeTree(root);
    setUi(nullptr);
    return 0;
}
