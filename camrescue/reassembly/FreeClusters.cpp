/*
 * Presents a first piece and the free clusters after it as one continuous source of bytes.
 * OwnedBytes answers which card bytes are taken; cover uses it to extend the map of pieces without
 * reading anything, and fill reads the mapped pieces into a cache that grows in order from source
 * byte 0. readAt serves from that cache, except for offsets far ahead, which go straight to the
 * card. The map only grows, so a cluster once chosen stays in the source even if it becomes owned
 * later.
 */
#include "camrescue/reassembly/FreeClusters.h"

#include "camrescue/carve/CarveLimits.h"

#include <algorithm>

namespace camrescue::reassembly {

void OwnedBytes::add(std::uint64_t firstByte, std::uint64_t size) {
    if (size == 0) return;
    // Runs may come in any order and overlap; sorting waits for the next query, so many adds in a
    // row cost one sort.
    runs_.push_back({firstByte, size});
    merged_ = false;
}

void OwnedBytes::merge() const {
    if (merged_) return;
    std::sort(runs_.begin(), runs_.end(), [](const Piece& a, const Piece& b) { return a.firstByte < b.firstByte; });
    std::vector<Piece> out;
    for (const Piece& p : runs_) {
        // Runs that overlap or just touch become one: {0, 100} and {100, 50} give {0, 150}. The
        // max keeps a run that contains the next: {0, 100} and {20, 30} stay {0, 100}.
        if (!out.empty() && p.firstByte <= out.back().firstByte + out.back().size)
            out.back().size = std::max(out.back().size, p.firstByte + p.size - out.back().firstByte);
        else
            out.push_back(p);
    }
    runs_ = std::move(out);
    merged_ = true;
}

std::uint64_t OwnedBytes::skip(std::uint64_t at) const {
    merge();
    // After the merge, only the last run starting at or before the byte can hold it. Touching runs
    // are joined, so the end returned is itself not owned.
    auto it = std::upper_bound(runs_.begin(), runs_.end(), at, [](std::uint64_t v, const Piece& p) { return v < p.firstByte; });
    if (it == runs_.begin()) return at;
    --it;
    return at < it->firstByte + it->size ? it->firstByte + it->size : at;
}

bool OwnedBytes::touches(std::uint64_t from, std::uint64_t to) const {
    merge();
    auto it = std::upper_bound(runs_.begin(), runs_.end(), from, [](std::uint64_t v, const Piece& p) { return v < p.firstByte; });
    // Both ranges are half-open: with a run at 100 to 150, neither [90, 100) nor [150, 200)
    // touches it.
    if (it != runs_.begin() && std::prev(it)->firstByte + std::prev(it)->size > from) return true;
    return it != runs_.end() && it->firstByte < to;
}

std::uint64_t OwnedBytes::nextOwned(std::uint64_t from) const {
    merge();
    auto it = std::upper_bound(runs_.begin(), runs_.end(), from, [](std::uint64_t v, const Piece& p) { return v < p.firstByte; });
    if (it != runs_.begin() && std::prev(it)->firstByte + std::prev(it)->size > from) return from;
    return it != runs_.end() ? it->firstByte : UINT64_MAX;
}

// card, owned and folders are held by reference or pointer and must outlive the source. An empty
// own turns its exception in cover off.
FreeClusterSource::FreeClusterSource(Device& card, const ClusterGrid& grid, const OwnedBytes& owned, Piece first,
                                     std::uint64_t ceiling, Piece own, const OwnedBytes* folders)
    : card_(card), grid_(grid), owned_(owned), ceiling_(ceiling), own_(own), folders_(folders) {
    pieces_.push_back(first);
    starts_.push_back(0);
    covered_ = first.size;
    // The search goes on at the first cluster boundary at or after the piece's end.
    const std::uint64_t end = first.firstByte + first.size;
    nextCluster_ = end;
    if (grid_.clusterBytes > 0 && end > grid_.firstByte) {
        // With the grid at 1000, clusters of 4096 and a piece ending at 6000, into is 904 and the
        // search goes on at 9192, two clusters into the grid.
        const std::uint64_t into = (end - grid_.firstByte) % grid_.clusterBytes;
        if (into) nextCluster_ = end + (grid_.clusterBytes - into);
    }
}

bool FreeClusterSource::cover(std::uint64_t offset) {
    while (covered_ <= offset) {
        if (grid_.clusterBytes == 0 || covered_ >= ceiling_) return false;
        std::uint64_t at = nextCluster_;
        // Past every cluster a saved file holds (a run ends inside a cluster: the next one).
        for (;;) {
            if (at >= grid_.endByte) return false;
            // The file's own cut past its first piece: its clusters but the folders'.
            if (at < own_.firstByte + own_.size && at + grid_.clusterBytes > own_.firstByte) {
                // Deep Scan results list these bytes as owned, so asking owned_ would skip the
                // file's own data; only a folder rules such a cluster out.
                if (!folders_ || !folders_->touches(at, at + grid_.clusterBytes)) break;
                at += grid_.clusterBytes;
                continue;
            }
            const std::uint64_t beyond = owned_.skip(at);
            if (beyond == at && !owned_.touches(at, at + grid_.clusterBytes)) break;
            // Adding 1 guarantees progress when the run starts later in the cluster. With the grid
            // at 1000 and clusters of 100, a run at 1250 moves 1200 to 1201, then up to 1300.
            at = std::max(beyond, at + 1);
            const std::uint64_t into = (at - grid_.firstByte) % grid_.clusterBytes;
            if (into) at += grid_.clusterBytes - into;
        }
        const std::uint64_t size = std::min(grid_.clusterBytes, grid_.endByte - at);
        // Neighbouring clusters extend one piece, so starts_ grows only together with pieces_ and
        // the two keep the same indexes.
        if (!pieces_.empty() && pieces_.back().firstByte + pieces_.back().size == at)
            pieces_.back().size += size;
        else {
            pieces_.push_back({at, size});
            starts_.push_back(covered_);
        }
        covered_ += size;
        nextCluster_ = at + size;
    }
    return true;
}

bool FreeClusterSource::fill(std::uint64_t end) {
    constexpr std::uint64_t kStep = 1 << 20;
    if (end <= cache_.size()) return true;
    // Small requests are widened to a MiB past the cache, but not past the ceiling.
    end = std::min(std::max(end, std::min<std::uint64_t>(cache_.size() + kStep, ceiling_)), ceiling_);
    while (cache_.size() < end && !failed_) {
        const std::uint64_t at = cache_.size();
        if (!cover(at)) break;
        cover(end - 1);   // the pieces ahead, to read them together
        const std::size_t k = pieceAt(at);
        // One read over this piece and those that follow it closely (the
        // clusters between them are read and dropped): a reader pays more
        // for each command than for the bytes.
        const std::uint64_t from = pieces_[k].firstByte + (at - starts_[k]);
        std::uint64_t to = from + std::min(pieces_[k].size - (at - starts_[k]), end - at);
        // Pieces of 32 KiB at card bytes 0 and 96 KiB become one read of 128 KiB, of which the 64
        // KiB between them are dropped. A piece that would stretch the read past kSpan waits for
        // the next round.
        for (std::size_t j = k + 1; j < pieces_.size() && starts_[j] < end; ++j) {
            const std::uint64_t need = std::min(pieces_[j].size, end - starts_[j]);
            if (pieces_[j].firstByte < to || pieces_[j].firstByte + need - from > kSpan) break;
            to = pieces_[j].firstByte + need;
        }
        span_.resize(static_cast<std::size_t>(to - from));
        const IoResult r = card_.readAt(from, span_);
        read_ += r.bytes;
        const std::uint64_t got = from + r.bytes;
        // The pieces' bytes that the read holds, in the source's order.
        for (std::size_t j = k; j < pieces_.size() && cache_.size() < end; ++j) {
            const std::uint64_t into = cache_.size() - starts_[j];
            const std::uint64_t cardAt = pieces_[j].firstByte + into;
            // A piece outside this read ends the copying; the outer loop starts a new read there.
            if (cardAt < from || cardAt >= got) break;
            const std::uint64_t n = std::min({pieces_[j].size - into, got - cardAt, end - cache_.size()});
            const auto first = span_.begin() + static_cast<std::ptrdiff_t>(cardAt - from);
            cache_.insert(cache_.end(), first, first + static_cast<std::ptrdiff_t>(n));
            if (into + n < pieces_[j].size) break;
        }
        // What did arrive stays usable. The second test ends the loop if a round added nothing,
        // which would otherwise repeat forever.
        if (r.bytes < span_.size() || cache_.size() == at) failed_ = true;
        // A megabyte of nothing but 0x00 or 0xFF was never written (or was
        // erased): no photo holds that much, and the source ends before it.
        for (std::uint64_t s = blankChecked_; s + kBlankWindow <= cache_.size(); s += kBlankWindow) {
            blankChecked_ = s + kBlankWindow;
            if (!carve::IsBlankSector(cache_.data() + s, kBlankWindow)) {
                blankRun_ = 0;
                continue;
            }
            if (blankRun_ == 0) blankFrom_ = s;
            blankRun_ += kBlankWindow;
            if (blankRun_ >= static_cast<std::uint64_t>(carve::kBlankRunEndsFile)) {
                // Earlier calls may already have handed out part of this run; cutting the cache
                // back keeps it out of later reads and of takeBytes.
                cache_.resize(static_cast<std::size_t>(blankFrom_));
                failed_ = true;
                break;
            }
        }
    }
    return cache_.size() >= end;
}

std::size_t FreeClusterSource::readAt(std::uint64_t offset, std::span<std::uint8_t> out) {
    if (offset >= ceiling_) return 0;
    // Far ahead of what was read in order (an index entry's offset): just those bytes.
    if (offset > cache_.size() + (1u << 20)) return readThrough(offset, out);
    fill(std::min<std::uint64_t>(offset + out.size(), ceiling_));
    if (offset >= cache_.size()) return 0;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), cache_.size() - offset));
    std::copy_n(cache_.begin() + static_cast<std::ptrdiff_t>(offset), n, out.begin());
    return n;
}

std::size_t FreeClusterSource::pieceAt(std::uint64_t at) const {
    // starts_ begins with 0 and ascends, so the subtraction cannot go below zero. With starts 0,
    // 5000 and 9096, byte 5000 gives piece 1.
    return static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), at) - starts_.begin()) - 1;
}

std::size_t FreeClusterSource::readThrough(std::uint64_t offset, std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size() && offset + done < ceiling_ && !failed_) {
        const std::uint64_t at = offset + done;
        if (!cover(at)) break;
        const std::size_t k = pieceAt(at);
        const std::uint64_t into = at - starts_[k];
        const std::size_t n = static_cast<std::size_t>(
            std::min<std::uint64_t>({pieces_[k].size - into, out.size() - done, ceiling_ - at}));
        // These bytes skip the cache and the blank check, so asking again reads and counts them
        // again. A short read here ends only this call and leaves failed_ alone.
        const IoResult r = card_.readAt(pieces_[k].firstByte + into, out.subspan(done, n));
        read_ += r.bytes;
        done += r.bytes;
        if (r.bytes < n) break;
    }
    return done;
}

std::vector<std::uint8_t> FreeClusterSource::takeBytes(std::uint64_t length) {
    fill(length);
    if (cache_.size() < length) return {};
    cache_.resize(static_cast<std::size_t>(length));
    // The cache leaves with the result, so finish reading first; piecesOf needs only the map and
    // still works afterwards.
    return std::move(cache_);
}

std::vector<Piece> FreeClusterSource::piecesOf(std::uint64_t length) {
    cover(length > 0 ? length - 1 : 0);
    std::vector<Piece> out;
    for (const Piece& p : pieces_) {
        if (length == 0) break;
        // The last piece is trimmed: for a length of 6000, a first piece of 5000 and a separate
        // cluster of 4096 give sizes 5000 and 1000. If the free clusters run out, the pieces add
        // up to less than length.
        const std::uint64_t take = std::min(p.size, length);
        out.push_back({p.firstByte, take});
        length -= take;
    }
    return out;
}

}  // namespace camrescue::reassembly
