#include "camrescue/fat/OldFolderSpotter.h"

#include <algorithm>

namespace camrescue {

OldFolderSpotter::OldFolderSpotter(Layout layout, MayHoldFolder mayHold, LooksLikeFolder looksLike,
                                   std::shared_ptr<SlackSpool> spool)
    : layout_(layout), mayHold_(std::move(mayHold)), looksLike_(std::move(looksLike)), spool_(std::move(spool)) {}

std::uint64_t OldFolderSpotter::clusterByte(std::int64_t cluster) const {
    return layout_.clusterTwoByte + static_cast<std::uint64_t>(cluster - 2) * layout_.clusterBytes;
}

void OldFolderSpotter::see(std::uint64_t firstByte, std::span<const std::uint8_t> bytes,
                           std::span<const std::uint8_t> unreadable) {
    const std::uint32_t cb = layout_.clusterBytes, sb = layout_.sectorBytes;
    if (cb == 0 || sb == 0 || cb % sb != 0 || bytes.empty()) return;
    const std::uint64_t end = firstByte + bytes.size();
    // Up to `until`, what was read: a sector no read could give is zeros,
    // not the card's, and is read again when needed.
    const auto readable = [&](std::uint64_t at, std::uint64_t until) {
        for (std::uint64_t s = at; s < until; s += sb) {
            const std::size_t sector = static_cast<std::size_t>((s - firstByte) / sb);
            if (sector < unreadable.size() && unreadable[sector]) return s;
        }
        return until;
    };
    // The end of a folder cluster that began in the chunk before.
    if (keepUntil_ > firstByte) {
        const std::uint64_t until = readable(firstByte, std::min(keepUntil_, end));
        keep(firstByte, bytes.first(static_cast<std::size_t>(until - firstByte)));
        if (until < std::min(keepUntil_, end)) keepUntil_ = 0;
    }
    noteSwept(firstByte, end);
    if (end <= layout_.clusterTwoByte) return;
    const std::uint64_t from = std::max(firstByte, layout_.clusterTwoByte);
    std::int64_t c = static_cast<std::int64_t>((from - layout_.clusterTwoByte + cb - 1) / cb) + 2;
    for (; c <= layout_.lastCluster; ++c) {
        const std::uint64_t at = clusterByte(c);
        if (at + sb > end) break;
        const std::size_t into = static_cast<std::size_t>(at - firstByte);
        const std::size_t sector = into / sb;
        if (sector < unreadable.size() && unreadable[sector]) continue;
        const auto cluster = static_cast<std::int32_t>(c);
        if (!mayHold_(cluster) || !looksLike_(cluster, bytes.subspan(into, sb))) continue;
        spotted_.insert(cluster);
        const std::uint64_t until = readable(at, std::min<std::uint64_t>(at + cb, end));
        keepUntil_ = until < std::min<std::uint64_t>(at + cb, end) ? 0 : at + cb;
        keep(at, bytes.subspan(into, static_cast<std::size_t>(until - at)));
    }
}

void OldFolderSpotter::keep(std::uint64_t from, std::span<const std::uint8_t> bytes) {
    if (!spool_ || bytes.empty()) return;
    HeldExtent e;
    e.firstByte = from - layout_.volumeByte;
    e.slackAt = spool_->keep(bytes);
    if (e.slackAt < 0) return;   // not kept: read from the card when needed
    e.slackBytes = static_cast<std::uint32_t>(bytes.size());
    kept_.push_back(e);
}

void OldFolderSpotter::noteSwept(std::uint64_t from, std::uint64_t to) {
    if (!swept_.empty() && swept_.back().second == from)
        swept_.back().second = to;
    else
        swept_.emplace_back(from, to);
}

bool OldFolderSpotter::swept(std::int32_t cluster) const {
    const std::uint64_t at = clusterByte(cluster), until = at + layout_.sectorBytes;
    for (const auto& [from, to] : swept_)
        if (at >= from && until <= to) return true;
    return false;
}

}  // namespace camrescue
