#pragma once
// The step after a Deep Scan: each photo it cut where another file begins is
// followed through the clusters no saved file holds (ReassembleJpeg) and, when
// the whole picture decodes, written again over the cut one in the result
// folder. Each photo is followed at most 64 MiB; all of them together read no
// more than the card once more, as long as one more Deep Scan takes.

#include "camrescue/device/HeldBytesDevice.h"
#include "camrescue/reassembly/Reassembly.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace camrescue::reassembly {

struct CutPhotoCalls {
    // Before each photo: false stops (Stop pressed).
    std::function<bool(std::size_t tried, std::size_t total)> keepGoing;
    // A photo written again whole (its file now holds r.bytes).
    std::function<void(const HeldExtent& photo, const Reassembled& r)> putBack;
};

// card: the card, with what the run holds read from the destination; photos:
// the cut photos, at their places on it; owned: the bytes saved files and
// folders hold (each photo put back joins them); folders: the folders' clusters.
// Returns how many were put back.
std::size_t ReassembleCutPhotos(Device& card, const ClusterGrid& grid, OwnedBytes& owned, const OwnedBytes& folders,
                                const std::vector<HeldExtent>& photos, const CutPhotoCalls& calls);

// The same after a Deep Scan alone of drive `drive` (1 = A:): its FAT boot
// sector gives the clusters (nullopt: it gives none, nothing is tried);
// `swept` holds every file the scan saved, at its place on the drive.
std::optional<std::size_t> ReassembleAfterDeepScan(std::uint8_t drive, const std::vector<HeldExtent>& swept,
                                                   const std::vector<HeldExtent>& photos, const CutPhotoCalls& calls);

}  // namespace camrescue::reassembly
