#include "camrescue/device/DriveOpen.h"

#include "camrescue/device/DeviceBroker.h"
#include "camrescue/device/DriveMap.h"
#include "camrescue/device/MapGuardedDevice.h"
#include "camrescue/device/ReaderGone.h"
#include "camrescue/device/RescueMap.h"
#include "camrescue/shell/StoreTexts.h"
#include "camrescue/shell/TextStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>

namespace camrescue {

namespace {

std::mutex& installedMutex() {
    static std::mutex m;
    return m;
}
std::array<std::shared_ptr<Device>, 256>& installed() {
    static std::array<std::shared_ptr<Device>, 256> devices;
    return devices;
}

std::optional<DriveEntry> mapEntry(std::uint8_t drive) {
    if (drive < 1 || drive > 26) return std::nullopt;
    return DriveMap::instance().entry(drive);
}

// The device service's refusals, by source and access: a refusal holds for a
// few seconds, so that the several opens of one selection or run (its size,
// the run's handle) ask once and say it once.
struct Refusal {
    std::chrono::steady_clock::time_point when;
    std::string message;
    bool said = false;
};
constexpr auto kRefusalHolds = std::chrono::seconds(10);
std::map<std::pair<std::string, bool>, Refusal>& brokerRefusals() {
    static std::map<std::pair<std::string, bool>, Refusal> refusals;
    return refusals;
}
std::mutex& brokerRefusalsMutex() {
    static std::mutex m;
    return m;
}

// One authorisation and one open per source: the descriptor the service
// handed over is kept, and every later open of the same drive takes a copy
// of it, as long as it still reads the device that path names now.
std::map<std::pair<std::string, bool>, int>& openedBefore() {
    static std::map<std::pair<std::string, bool>, int> fds;
    return fds;
}
std::mutex& openedBeforeMutex() {
    static std::mutex m;
    return m;
}

std::unique_ptr<FileDevice> copyOfOpenedBefore(const DriveEntry& entry, bool forWriting, int& error) {
    std::lock_guard lock(openedBeforeMutex());
    auto& fds = openedBefore();
    const auto it = fds.find({entry.sourcePath, forWriting});
    if (it == fds.end()) return nullptr;
    struct stat now {}, kept {};
    if (::stat(entry.sourcePath.c_str(), &now) == 0 && ::fstat(it->second, &kept) == 0 &&
        now.st_rdev == kept.st_rdev && now.st_ino == kept.st_ino && ::lseek(it->second, 0, SEEK_END) > 0) {
        const int copy = ::fcntl(it->second, F_DUPFD_CLOEXEC, 0);
        if (copy >= 0) return FileDevice::adopt(copy, entry.byteOffset, entry.byteLength, forWriting, error);
    }
    ::close(it->second);
    fds.erase(it);
    return nullptr;
}

// A source this process may not open (a card reader's block device without
// root): the desktop's device service asks the person and hands over a
// descriptor, for reading only unless the drive is opened for writing.
void openThroughBroker(const DriveEntry& entry, bool forWriting, DriveOpening& out) {
    DeviceBroker* broker = deviceBroker();
    if (!broker) return;
    const auto key = std::make_pair(entry.sourcePath, forWriting);
    {
        std::lock_guard lock(brokerRefusalsMutex());
        const auto it = brokerRefusals().find(key);
        if (it != brokerRefusals().end() && std::chrono::steady_clock::now() - it->second.when < kRefusalHolds) {
            out.text = it->second.message;
            out.refused = out.fromService = true;
            return;
        }
    }
    if ((out.device = copyOfOpenedBefore(entry, forWriting, out.error))) return;
    const BrokerResult r = broker->open(entry.sourcePath, forWriting ? BrokerAccess::Write : BrokerAccess::Read);
    switch (r.outcome) {
        case BrokerResult::Outcome::Opened: {
            const int keep = ::fcntl(r.fd, F_DUPFD_CLOEXEC, 0);
            if (keep >= 0) {
                std::lock_guard lock(openedBeforeMutex());
                openedBefore()[key] = keep;
            }
            out.device = FileDevice::adopt(r.fd, entry.byteOffset, entry.byteLength, forWriting, out.error);
            return;
        }
        case BrokerResult::Outcome::Refused: {
            std::lock_guard lock(brokerRefusalsMutex());
            brokerRefusals()[key] = {std::chrono::steady_clock::now(), r.message};
            out.text = r.message;
            out.refused = out.fromService = true;
            return;   // error stays EACCES
        }
        case BrokerResult::Outcome::Failed:
            // It could not open the device: said as any failed open is.
            out.text = r.message;
            out.fromService = true;
            return;
        case BrokerResult::Outcome::Unavailable: return;
    }
}

// The drive's source as a plain device; `entry` is the map's entry for it.
DriveOpening openSource(std::uint8_t drive, bool forWriting, std::optional<DriveEntry>& entry) {
    DriveOpening out;
    entry = mapEntry(drive);
    if (!entry) out.error = ENOENT;
    else if (entry->sourcePath.empty()) out.error = ENOMEDIUM;
    else if (DriveMap::instance().gone(entry->letter)) out.error = ENODEV;
    if (out.error) return out;
    std::shared_ptr<Device> test;
    {
        std::lock_guard lock(installedMutex());
        test = installed()[drive];
    }
    if (test) {
        if (forWriting && !test->writable()) out.error = EACCES;
        else out.device = std::make_unique<ForwardingDevice>(test);
        return out;
    }
    out.device = FileDevice::open(entry->sourcePath, entry->byteOffset, entry->byteLength, forWriting, out.error);
    if (!out.device && (out.error == EACCES || out.error == EPERM)) openThroughBroker(*entry, forWriting, out);
    return out;
}

void explainFailure(DriveOpening& out, bool forWriting) {
    if (out.device || out.fromService) return;
    if (!out.error) out.error = EIO;
    out.text = frmPasser().text(forWriting ? storetext::CannotOpenForWriting : storetext::CannotOpenForReading) +
               " " + std::to_string(out.error);
}

std::vector<FaultRange> faultRanges(const std::vector<SectorRange>& ranges) {
    std::vector<FaultRange> out;
    for (const SectorRange& r : ranges) out.push_back({r.first, r.last});
    return out;
}

// The drive as a run sees it: the source, wrapped in the faults the drive map
// asks for. A reader can be pulled while the drive is open, so every access
// asks the map.
std::unique_ptr<Device> withFaults(std::unique_ptr<Device> device, const DriveEntry& e) {
    FaultPlan plan;
    plan.badReads = faultRanges(e.badRanges);
    plan.badWrites = faultRanges(e.badWriteRanges);
    plan.sectorSize = device->sectorSize() ? device->sectorSize() : 512;
    plan.readDelayMicros = e.slowMicros;
    plan.reader = e.reader;
    const char letter = e.letter;
    plan.access = [letter] { return DriveMap::instance().countAccess(letter); };
    return std::make_unique<FaultInjectingDevice>(std::move(device), std::move(plan));
}

// True once for each refusal of the drive's source: whoever gets true says it.
bool claimRefusalToSay(std::uint8_t drive) {
    const std::optional<DriveEntry> entry = mapEntry(drive);
    if (!entry || entry->sourcePath.empty()) return false;
    std::lock_guard lock(brokerRefusalsMutex());
    for (const bool forWriting : {false, true}) {
        const auto it = brokerRefusals().find({entry->sourcePath, forWriting});
        if (it == brokerRefusals().end() || std::chrono::steady_clock::now() - it->second.when >= kRefusalHolds ||
            it->second.said)
            continue;
        it->second.said = true;
        return true;
    }
    return false;
}

}  // namespace

DriveOpening OpenDriveSource(std::uint8_t drive, bool forWriting) {
    std::optional<DriveEntry> entry;
    DriveOpening out = openSource(drive, forWriting, entry);
    explainFailure(out, forWriting);
    return out;
}

DriveOpening OpenDrive(std::uint8_t drive, bool forWriting) {
    std::optional<DriveEntry> entry;
    DriveOpening out = openSource(drive, forWriting, entry);
    explainFailure(out, forWriting);
    if (!out.device) return out;
    // An image of a failing card with its map beside it: what the map does
    // not list as read is unreadable, as it was on the card.
    std::string mapError;
    std::optional<RescueMap> map = MapBesideImage(entry->sourcePath, mapError);
    if (!mapError.empty()) {
        out.device.reset();
        out.error = EINVAL;
        out.text = "The map beside the image cannot be read (" + mapError +
                   "), so the image's unread sectors cannot be told from its read ones. Move the map away "
                   "to read the image without it.";
        return out;
    }
    out.device = withFaults(std::move(out.device), *entry);
    if (map) out.device = std::make_unique<MapGuardedDevice>(std::move(out.device), std::move(*map), entry->byteOffset);
    return out;
}

DriveGeometry GeometryOf(const Device& device) {
    const std::uint32_t sectorSize = device.sectorSize() ? device.sectorSize() : 512;
    return {static_cast<std::int32_t>(sectorSize), static_cast<std::int64_t>(device.size() / sectorSize)};
}

bool QueryGeometry(std::uint8_t drive, DriveGeometry& geometry) {
    const DriveOpening source = OpenDriveSource(drive, false);
    if (!source.device) {
        errno = source.error;
        return false;
    }
    geometry = GeometryOf(*source.device);
    return true;
}

std::uint64_t DriveSizeBytes(std::uint8_t drive) {
    const DriveOpening source = OpenDriveSource(drive, false);
    return source.device ? source.device->size() : 0;
}

bool DriveAccessRefused(std::uint8_t drive) {
    const std::optional<DriveEntry> entry = mapEntry(drive);
    if (!entry || entry->sourcePath.empty()) return false;
    std::lock_guard lock(brokerRefusalsMutex());
    const auto it = brokerRefusals().find({entry->sourcePath, false});
    return it != brokerRefusals().end() && std::chrono::steady_clock::now() - it->second.when < kRefusalHolds;
}

bool FailureToSay(std::uint8_t drive) { return !DriveAccessRefused(drive) || claimRefusalToSay(drive); }

std::string DriveName(std::uint8_t drive) { return std::string(1, static_cast<char>('A' + drive - 1)) + ":"; }

void InstallDriveDevice(std::uint8_t drive, std::shared_ptr<Device> device) {
    std::lock_guard lock(installedMutex());
    installed()[drive] = std::move(device);
}

}  // namespace camrescue
