/*
 * Runs one background thread that calls back when block devices change. The constructor picks the
 * source: bus signals if udisks2 has an owner on the system bus and both matches succeed,
 * otherwise a sysfs snapshot compared at intervals. If the bus fails later, the same thread
 * carries on with the snapshots. The stop flag ends both loops, and the destructor sets it, wakes
 * the thread and joins it.
 */
#include "camrescue/device/DriveWatcher.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#ifdef CAMRESCUE_HAVE_SDBUS
#include <systemd/sd-bus.h>
#endif

namespace camrescue {

namespace fs = std::filesystem;

namespace {

// A missing or unreadable file gives an empty string, so a device that vanishes during the look
// does no harm here.
std::string firstLine(const fs::path& p) {
    std::ifstream in(p);
    std::string line;
    std::getline(in, line);
    return line;
}

}  // namespace

// Shared by the object and its thread. The mutex and condition serve the sysfs wait; the bus
// handles are used by the thread once it runs.
struct DriveWatcher::Impl {
    std::mutex mutex;
    std::condition_variable wake;
#ifdef CAMRESCUE_HAVE_SDBUS
    sd_bus* bus = nullptr;
    sd_bus_slot* added = nullptr;
    sd_bus_slot* removed = nullptr;
    ~Impl() {
        // The slots go before the bus they belong to. These calls accept null, so a half-finished
        // setup can be released the same way.
        sd_bus_slot_unref(added);
        sd_bus_slot_unref(removed);
        sd_bus_flush_close_unref(bus);
    }
#endif
};

std::string DriveWatcher::SysfsSnapshot(const std::string& sysRoot) {
    std::vector<std::string> lines;
    std::error_code ec;
    // With the error code a missing block directory gives an empty snapshot instead of an
    // exception.
    for (const auto& d : fs::directory_iterator(fs::path(sysRoot) / "block", ec)) {
        const std::string name = d.path().filename().string();
        lines.push_back(name + " " + firstLine(d.path() / "size") + " " + firstLine(d.path() / "removable"));
        // The partitions of a card put into the reader.
        for (const auto& p : fs::directory_iterator(d.path(), ec))
            if (fs::exists(p.path() / "partition")) lines.push_back(name + "/" + p.path().filename().string());
    }
    // Directory order is unspecified; unsorted, the same devices could look like a change.
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

#ifdef CAMRESCUE_HAVE_SDBUS

namespace {

// A drive's or block device's object came or went (not a job's).
int onObjectSignal(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const char* object = nullptr;
    // InterfacesAdded and InterfacesRemoved both begin with the object path, so one handler reads
    // either.
    if (sd_bus_message_read(m, "o", &object) < 0 || !object) return 0;
    const std::string path = object;
    if (path.rfind("/org/freedesktop/UDisks2/block_devices/", 0) == 0 ||
        path.rfind("/org/freedesktop/UDisks2/drives/", 0) == 0)
        (*static_cast<std::function<void()>*>(userdata))();
    return 0;
}

// The bus with both signals matched, or null where udisks2 does not answer.
bool watchUDisks2(sd_bus*& bus, sd_bus_slot*& added, sd_bus_slot*& removed, std::function<void()>* callback) {
    // On false, handles already opened stay in the caller's variables for the caller to release.
    if (sd_bus_open_system(&bus) < 0) return false;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int owned = 0;
    // The bus daemon is asked, not udisks2: a match can be installed for a name nobody owns, and
    // then no signal would come.
    const bool asked = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                          "NameHasOwner", &error, &reply, "s", "org.freedesktop.UDisks2") >= 0 &&
                       sd_bus_message_read(reply, "b", &owned) >= 0;
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    if (!asked || !owned) return false;
    constexpr const char* kManager = "org.freedesktop.DBus.ObjectManager";
    return sd_bus_match_signal(bus, &added, "org.freedesktop.UDisks2", "/org/freedesktop/UDisks2", kManager,
                               "InterfacesAdded", onObjectSignal, callback) >= 0 &&
           sd_bus_match_signal(bus, &removed, "org.freedesktop.UDisks2", "/org/freedesktop/UDisks2", kManager,
                               "InterfacesRemoved", onObjectSignal, callback) >= 0;
}

}  // namespace

#endif

DriveWatcher::DriveWatcher(std::function<void()> onChange, Options options)
    : onChange_(std::move(onChange)), options_(std::move(options)), impl_(std::make_shared<Impl>()) {
#ifdef CAMRESCUE_HAVE_SDBUS
    if (options_.useUDisks2) {
        if (watchUDisks2(impl_->bus, impl_->added, impl_->removed, &onChange_)) {
            source_ = Source::UDisks2;
        } else {
            // Whatever was set up goes; sysfs it is.
            impl_ = std::make_shared<Impl>();
        }
    }
#endif
    // Started last, because run() reads source_, options_ and impl_ without a lock.
    thread_ = std::thread([this, impl = impl_] { run(impl); });
}

// stop_ is set under the mutex so that it cannot slip in between the thread's check and its sleep,
// which would cost a whole poll interval. The join waits for a running callback, so the callback
// must not destroy the watcher itself.
DriveWatcher::~DriveWatcher() {
    {
        std::lock_guard lock(impl_->mutex);
        stop_ = true;
    }
    impl_->wake.notify_all();
    if (thread_.joinable()) thread_.join();
}

void DriveWatcher::run(std::shared_ptr<Impl> impl) {
#ifdef CAMRESCUE_HAVE_SDBUS
    if (source_ == Source::UDisks2) {
        while (!stop_) {
            const int r = sd_bus_process(impl->bus, nullptr);
            if (r < 0) break;   // the bus went away: sysfs from here on
            // A positive result means something was processed and more may be queued; the queue is
            // drained before waiting.
            if (r > 0) continue;
            sd_bus_wait(impl->bus, 100'000);   // a tenth of a second, then Stop is looked at
        }
        if (stop_) return;
    }
#endif
    // The starting point for comparison: only what changes after this look is reported.
    std::string last = SysfsSnapshot(options_.sysRoot);
    for (;;) {
        {
            std::unique_lock lock(impl->mutex);
            // The wait doubles as the poll timer: true means stop was asked, false means the
            // interval ran out and it is time to look.
            if (impl->wake.wait_for(lock, options_.pollEvery, [this] { return stop_.load(); })) return;
        }
        std::string now = SysfsSnapshot(options_.sysRoot);
        if (now != last) {
            last = std::move(now);
            onChange_();
        }
    }
}

std::unique_ptr<DriveWatcher> WatchDrives(std::function<void()> onChange) {
    // Being set is enough: an empty value also means no watcher, and callers must expect null.
    if (std::getenv("CAMRESCUE_DRIVES")) return nullptr;
    return std::make_unique<DriveWatcher>(std::move(onChange));
}

}  // namespace camrescue
