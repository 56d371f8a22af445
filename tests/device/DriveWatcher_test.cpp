// The drive watcher without udisks2: a look at sysfs's block devices tells
// a card put into a reader, a stick plugged in and pulled out.

#include "support/TestSupport.h"

#include "camrescue/device/DriveWatcher.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace camrescue::test {
namespace {

namespace fs = std::filesystem;

// Calling this again for a device that exists only rewrites its files, which is how a card is put
// into the reader: the size goes from 0 to a real value.
void blockDevice(const fs::path& sys, const std::string& name, const std::string& size) {
    fs::create_directories(sys / "block" / name);
    std::ofstream(sys / "block" / name / "size") << size << "\n";
    std::ofstream(sys / "block" / name / "removable") << "1\n";
}

TEST(DriveWatcherTest, WithoutUdisks2SysfsChangesAreSeen) {
    TempDir dir;
    const fs::path sys = dir / "sys";
    blockDevice(sys, "sda", "1000215216");
    blockDevice(sys, "sdb", "0");   // a card reader without a card
    // The count is atomic because the watcher may call back from another thread while the test
    // reads it.
    std::atomic<int> changes{0};
    DriveWatcher::Options options;
    options.useUDisks2 = false;
    options.sysRoot = sys.string();
    options.pollEvery = std::chrono::milliseconds(20);
    DriveWatcher watcher([&] { ++changes; }, options);
    EXPECT_EQ(watcher.source(), DriveWatcher::Source::Sysfs);
    // Waits in steps of 10 ms until the count reaches n, by default for up to about 5 seconds, and
    // returns as soon as it does. With 20 tries it gives a quiet watcher about 200 ms, some ten
    // polls, to report something it should not.
    const auto waitFor = [&](int n, int tries = 500) {
        for (int i = 0; i < tries && changes < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return changes.load();
    };
    EXPECT_EQ(waitFor(1, 20), 0) << "nothing changed, nothing told";

    struct Step {
        const char* what;
        std::function<void()> change;
    } steps[] = {
        {"a card put into the reader", [&] { blockDevice(sys, "sdb", "62333952"); }},
        {"its partition appears", [&] { fs::create_directories(sys / "block/sdb/sdb1");
                                        std::ofstream(sys / "block/sdb/sdb1/partition") << "1\n"; }},
        {"a stick plugged in", [&] { blockDevice(sys, "sdc", "15633408"); }},
        {"the stick pulled out", [&] { fs::remove_all(sys / "block/sdc"); }},
    };
    // The count is never reset, so each step must add exactly one to it; a change told twice makes
    // a later comparison fail.
    int expected = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.change();
        EXPECT_EQ(waitFor(++expected), expected);
    }
}

}  // namespace
}  // namespace camrescue::test
