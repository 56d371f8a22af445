#pragma once
// The step after a Deep Scan: each photo or movie it cut where another file
// begins is followed through the clusters no saved file holds
// (ReassembleJpeg, ReassembleMovie) and, when the whole file holds together,
// written again over the cut one in the result folder. Each photo is followed
// at most 64 MiB; all of them together read no more than the card once more,
// as long as one more Deep Scan takes.

#include "camrescue/device/HeldBytesDevice.h"
#include "camrescue/reassembly/Reassembly.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <memory>
#include <vector>

namespace camrescue::reassembly {

// Whether a file the Deep Scan cut where another file began may lie in pieces
// that can be put back together: a JPEG, or an MP4, MOV, 3GP or AVI movie.
bool MayBeInPieces(const std::string& path);

struct CutFileCalls {
    // Before each file: false stops (Stop pressed).
    std::function<bool(std::size_t tried, std::size_t total)> keepGoing;
    // A file written again whole (it now holds r.size bytes, from r.pieces).
    std::function<void(const HeldExtent& file, const Reassembled& r)> putBack;
};

// card: the card, with what the run holds read from the destination; cut:
// the cut files, at their places on it; owned: the bytes saved files and
// folders hold (each file put back joins them); folders: the folders' clusters.
// Returns how many were put back.
std::size_t ReassembleCutFiles(Device& card, const ClusterGrid& grid, OwnedBytes& owned, const OwnedBytes& folders,
                               const std::vector<HeldExtent>& cut, const CutFileCalls& calls);

// The same after a Deep Scan alone of the card `drive`: its FAT boot
// sector gives the clusters (nullopt: it gives none, nothing is tried);
// `swept` holds every file the scan saved, at its place on the drive;
// `chunks` the chunks it read kept in `spool` (none: the clusters are read
// from the card).
std::optional<std::size_t> ReassembleAfterDeepScan(std::shared_ptr<Device> drive, const std::vector<HeldExtent>& swept,
                                                   const std::vector<HeldExtent>& cut, const CutFileCalls& calls,
                                                   std::shared_ptr<SlackSpool> spool = nullptr,
                                                   const std::vector<HeldExtent>& chunks = {});

}  // namespace camrescue::reassembly
