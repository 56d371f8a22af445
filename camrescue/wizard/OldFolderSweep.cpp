// The search for old folders when no Deep Scan runs, on a card of small
// clusters: one sequential read of the data area, in reads of 1 MiB, that the
// spotter looks at as it goes by, instead of one read of each free cluster's
// first sector. A reader pays more for each command than for the bytes: on
// clusters of 16 KiB and less the sweep costs less (at 90 MB/s and 0.3 ms a
// command, a cluster's first sector costs 0.31 ms; 16 KiB read in order 0.19 ms).

#include "camrescue/wizard/RecoveryRun.h"

#include "camrescue/device/DriveDevice.h"
#include "camrescue/fat/OldFolderSpotter.h"
#include "camrescue/platform/UserInterface.h"

#include <algorithm>

namespace camrescue {

std::unique_ptr<OldFolderSpotter> RecoveryRun::sweepForOldFolders(FATEngine& pass, const SelectedDrive& drive) {
    constexpr std::uint64_t kLargestSweptCluster = 16 << 10;
    constexpr std::size_t kRead = 1 << 20;
    if (pass.clusterBytes() == 0 || pass.clusterBytes() > kLargestSweptCluster || pass.clusterAreaByte() == 0) return nullptr;
    std::unique_ptr<OldFolderSpotter> spotter = pass.spotOldFolders(0);
    if (!spotter) return nullptr;
    // What the pass saved comes from the destination, the rest from the card.
    const std::shared_ptr<DriveDevice> source = this->card(drive.letter);
    HeldBytesDevice card(source, held_, slack_);
    std::vector<std::uint8_t> chunk(kRead);
    const std::uint64_t first = pass.clusterAreaByte(), cluster = pass.clusterBytes();
    for (std::uint64_t at = first; at < card.size() && !stopped_ && !stopFlag_;) {
        // The holes of a sparse image are zeros, no folder: passed over
        // (from the cluster the data starts in).
        if (const std::uint64_t data = source->dataFrom(at); data > at) {
            const std::uint64_t from = std::min(card.size(), first + (data - first) / cluster * cluster);
            if (from > at) {
                spotter->passOver(at, from);
                at = from;
            }
            if (at >= card.size()) break;
        }
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kRead, card.size() - at));
        const IoResult r = card.readAt(at, std::span<std::uint8_t>(chunk).first(n));
        // What was read is looked at; the clusters after a failed read are
        // looked for one by one afterwards, as when a Deep Scan stopped.
        if (r.bytes > 0) spotter->see(at, std::span<const std::uint8_t>(chunk).first(r.bytes), {});
        if (r.bytes < n) break;
        at += n;
        ui().pumpEvents();
    }
    return spotter;
}

}  // namespace camrescue
