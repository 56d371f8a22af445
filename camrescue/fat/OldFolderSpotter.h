#pragma once
// The search for old folders as a sweep over the card goes by: the first
// sector of each free cluster is looked at in the sweep's own chunks, and
// the clusters that begin like a folder are kept (in the run's spool), so
// that the file system pass reads those folders afterwards without sending
// the card one command of its own.

#include "camrescue/device/HeldBytesDevice.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <unordered_set>
#include <vector>

namespace camrescue {

class OldFolderSpotter {
public:
    struct Layout {
        std::uint64_t clusterTwoByte = 0;   // where cluster 2 begins on the swept drive
        std::uint64_t volumeByte = 0;       // where the volume begins on it (a whole disk's partition)
        std::uint32_t clusterBytes = 0;
        std::uint32_t sectorBytes = 0;
        std::int64_t lastCluster = 1;       // the highest cluster number looked at
    };
    // Whether the cluster is one an old folder may lie in (free, not read yet).
    using MayHoldFolder = std::function<bool(std::int32_t cluster)>;
    // Whether the cluster's first sector begins like a folder's.
    using LooksLikeFolder = std::function<bool(std::int32_t cluster, std::span<const std::uint8_t> firstSector)>;

    OldFolderSpotter(Layout layout, MayHoldFolder mayHold, LooksLikeFolder looksLike, std::shared_ptr<SlackSpool> spool);

    // A chunk of the sweep: `bytes` of the drive from firstByte, whole
    // sectors; unreadable has one flag per sector (empty: all were read).
    void see(std::uint64_t firstByte, std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> unreadable);

    // Bytes [from, to) of the drive the sweep knows to be zeros without
    // reading them (a sparse image's hole): gone over, no folder there.
    void passOver(std::uint64_t from, std::uint64_t to) { noteSwept(from, to); }
    // Whether the sweep went over the cluster's first sector.
    bool swept(std::int32_t cluster) const;
    // Whether it began like a folder there.
    bool spotted(std::int32_t cluster) const { return spotted_.count(cluster) != 0; }
    // The spotted clusters' bytes, as kept in the spool, at their places in the volume.
    const std::vector<HeldExtent>& kept() const { return kept_; }

private:
    std::uint64_t clusterByte(std::int64_t cluster) const;
    void keep(std::uint64_t from, std::span<const std::uint8_t> bytes);
    void noteSwept(std::uint64_t from, std::uint64_t to);

    Layout layout_;
    MayHoldFolder mayHold_;
    LooksLikeFolder looksLike_;
    std::shared_ptr<SlackSpool> spool_;
    std::unordered_set<std::int32_t> spotted_;
    std::vector<HeldExtent> kept_;
    std::uint64_t keepUntil_ = 0;   // a spotted cluster runs on into the next chunk up to here
    std::vector<std::pair<std::uint64_t, std::uint64_t>> swept_;   // byte ranges gone over, in order
};

}  // namespace camrescue
