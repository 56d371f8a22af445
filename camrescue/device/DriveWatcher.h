#pragma once
// Tells when a drive comes or goes (a card put into or taken out of a
// reader, a reader plugged in or pulled): through udisks2's object manager
// signals (InterfacesAdded, InterfacesRemoved) when its service answers, and
// otherwise by looking at sysfs's block devices every few seconds. The
// callback runs on the watcher's own thread; a page hands it over to its own
// (and lists the drives again).

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace camrescue {

class DriveWatcher {
public:
    enum class Source { UDisks2, Sysfs };

    struct Options {
        bool useUDisks2 = true;                       // off: sysfs only
        std::string sysRoot = "/sys";
        std::chrono::milliseconds pollEvery{2000};    // the sysfs look
    };

    // Watching starts at once; source() tells how from the first moment.
    explicit DriveWatcher(std::function<void()> onChange, Options options);
    explicit DriveWatcher(std::function<void()> onChange) : DriveWatcher(std::move(onChange), Options{}) {}
    // Stops watching; no callback runs after it returns.
    ~DriveWatcher();
    DriveWatcher(const DriveWatcher&) = delete;
    DriveWatcher& operator=(const DriveWatcher&) = delete;

    Source source() const { return source_; }

    // What the sysfs look compares: each block device with its size and
    // removable flag, one line each, in order.
    static std::string SysfsSnapshot(const std::string& sysRoot);

private:
    struct Impl;
    void run(std::shared_ptr<Impl> impl);

    std::function<void()> onChange_;
    Options options_;
    Source source_ = Source::Sysfs;
    std::atomic<bool> stop_{false};
    std::shared_ptr<Impl> impl_;
    std::thread thread_;
};

// A watcher for the program's drive list, or none where the drive map is
// fixed by CAMRESCUE_DRIVES (nothing to discover, nothing to watch).
std::unique_ptr<DriveWatcher> WatchDrives(std::function<void()> onChange);

}  // namespace camrescue
