#include "camrescue/exfat/ExFatVolume.h"

#include "camrescue/platform/TextEncoding.h"

#include <sigcat/LittleEndianReader.h>

#include <algorithm>
#include <unordered_set>

namespace camrescue::exfat {

namespace {

constexpr std::uint32_t kFatEnd = 0xFFFFFFFFu;
constexpr std::uint32_t kFatBad = 0xFFFFFFF7u;
// The largest folder exFAT allows.
constexpr std::uint64_t kMaxDirectoryBytes = 256ull * 1024 * 1024;
// The usual up-case table is under 6 KB; a full one 128 KB.
constexpr std::uint64_t kMaxUpcaseBytes = 128 * 1024;

// Extends the last run only when c follows it directly: adding 5, 6 and 9 gives {5,2} and {9,1},
// and a chain that steps back from 6 to 5 starts a new run.
void addCluster(StreamLayout& l, std::uint32_t c) {
    if (!l.runs.empty() && l.runs.back().first + l.runs.back().count == c && l.runs.back().count < 0xFFFFFFFFu)
        ++l.runs.back().count;
    else
        l.runs.push_back({c, 1});
    ++l.clusters;
}

}  // namespace

bool Volume::readAt(std::uint64_t offset, std::span<std::uint8_t> out, int tries) {
    for (int i = 0; i < std::max(1, tries); ++i) {
        const IoResult r = device_->readAt(offset, out);
        if (r.complete(out.size())) return true;
        if (r.error == 0) return false;   // the device's end: another try reads no more
    }
    return false;
}

// Returns true for any region that parses, even with a failed checksum; checksumOk tells the
// caller the difference. sector0 counts sectors of bps bytes, so sector 12 lies at byte 6144 for
// 512 and at byte 49152 for 4096.
bool Volume::tryRegion(std::uint64_t sector0, std::uint32_t bps, BootSector& out, bool& checksumOk, std::string& why) {
    std::vector<std::uint8_t> region(std::size_t{bps} * 12);
    if (!readAt(sector0 * bps, region)) {
        why = "cannot be read";
        return false;
    }
    const auto b = ParseBootSector(std::span<const std::uint8_t>(region).first(bps), &why);
    // A region found with one sector size but naming another was read at the wrong offset and
    // length, so it is refused.
    if (!b || b->bytesPerSector() != bps) {
        if (b) why = "its sector size is another";
        return false;
    }
    out = *b;
    checksumOk = BootRegionChecksumHolds(region, bps);
    if (!checksumOk) why = "its checksum sector does not match";
    return true;
}

bool Volume::open(std::string& why) {
    // The main boot sector names its own sector size; the backup region starts
    // at sector 12 of that size. When the main one cannot say, each size is tried.
    std::vector<std::uint8_t> first(512);
    std::uint32_t mainBps = 0;
    const bool firstRead = readAt(0, first);
    if (firstRead && HasExFatName(first)) {
        const std::uint8_t shift = first[108];
        if (shift >= 9 && shift <= 12) mainBps = 1u << shift;
    }
    BootSector mainBoot{}, backupBoot{};
    bool mainSum = false, backupSum = false;
    std::string mainWhy = firstRead ? "no exFAT boot sector" : "cannot be read";
    std::string backupWhy = "no exFAT boot sector";
    const bool mainOk = mainBps && tryRegion(0, mainBps, mainBoot, mainSum, mainWhy);
    // The backup region is read only when the main one cannot be trusted: on a
    // failing card every read counts.
    bool backupOk = false;
    const bool needBackup = !(mainOk && mainSum && fitsDevice(mainBoot));
    for (std::uint32_t bps : {mainBps, 512u, 4096u, 1024u, 2048u}) {
        if (!needBackup || bps == 0 || backupOk) continue;
        std::string w;
        if (tryRegion(12, bps, backupBoot, backupSum, w)) backupOk = true;
        else if (bps == mainBps || backupWhy == "no exFAT boot sector") backupWhy = w;
    }
    backupUsed_ = false;
    checksumFailed_ = false;
    // The region whose volume fits the device wins, then the one whose
    // checksum holds, then the main one: a flipped sector size with its
    // checksum made good again must not put the heap past the card's end.
    const auto score = [this](bool ok, const BootSector& b, bool sum, bool isMain) {
        return ok ? (fitsDevice(b) ? 4 : 0) + (sum ? 2 : 0) + (isMain ? 1 : 0) : -1;
    };
    const int mainScore = score(mainOk, mainBoot, mainSum, true);
    const int backupScore = score(backupOk, backupBoot, backupSum, false);
    if (mainScore < 0 && backupScore < 0) {
        why = "main boot region: " + mainWhy + "; backup boot region: " + backupWhy;
        return false;
    }
    const bool useBackup = backupScore > mainScore;
    boot_ = useBackup ? backupBoot : mainBoot;
    backupUsed_ = useBackup;
    checksumFailed_ = useBackup ? !backupSum : !mainSum;
    if (mainOk && !fitsDevice(mainBoot)) mainWhy = "its volume is larger than the card";
    mainUnreadable_ = !firstRead;
    mainProblem_ = useBackup || !mainSum ? mainWhy : std::string();
    if (useBackup || !mainSum) why = "main boot region: " + mainWhy;
    loadRootFacts();
    return true;
}

bool Volume::fitsDevice(const BootSector& b) const {
    const std::uint64_t bytes = device_->size();
    return bytes == 0 || b.VolumeLength <= (bytes >> b.BytesPerSectorShift);
}

std::uint32_t Volume::clustersOnDevice() const {
    const std::uint64_t bytes = device_->size();
    const std::uint64_t heap = std::uint64_t{boot_.ClusterHeapOffset} * bytesPerSector();
    if (bytes <= heap || bytesPerCluster() == 0) return 0;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(boot_.ClusterCount, (bytes - heap) / bytesPerCluster()));
}

void Volume::loadRootFacts() {
    // Length 0 makes layout() follow the root's FAT chain to its end mark.
    const StreamLayout root = layout(boot_.FirstClusterOfRootDirectory, 0, false, false);
    const DirectoryContents c = readDirectory(root);
    if (c.hasLabel) {
        // The label is shown, never used as a name: no control characters.
        label_ = Utf16ToUtf8(c.label);
        for (char& ch : label_)
            if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = '?';
    }
    if (c.bitmapCluster && boot_.validCluster(c.bitmapCluster)) {
        // One bit per cluster, rounded up: 1001 clusters need 126 bytes.
        const std::uint64_t need = (std::uint64_t{boot_.ClusterCount} + 7) / 8;
        const std::uint64_t length = std::min<std::uint64_t>(c.bitmapLength, need);
        std::vector<std::uint8_t> bits;
        const StreamLayout l = layout(c.bitmapCluster, length, true, false);
        // Taken only when complete, because allocated() indexes it for every valid cluster without
        // checking its size.
        if (length == need && readClusters(l, length, bits) && bits.size() == need) bitmap_ = std::move(bits);
    }
    if (c.upcaseCluster && boot_.validCluster(c.upcaseCluster) && c.upcaseLength >= 256 &&
        c.upcaseLength <= kMaxUpcaseBytes) {
        std::vector<std::uint8_t> table;
        const StreamLayout l = layout(c.upcaseCluster, c.upcaseLength, true, false);
        // The size is compared as well, because readClusters() also returns true when the layout
        // ends before the bytes asked for.
        if (readClusters(l, c.upcaseLength, table) && table.size() == c.upcaseLength &&
            UpcaseTableChecksum(table) == c.upcaseChecksum)
            upcaseLoaded_ = upcase_.load(table);
    }
}

std::uint32_t Volume::fatEntry(std::uint32_t cluster) {
    // 0 reads as a broken chain in layout().
    if (!boot_.validCluster(cluster)) return 0;
    const std::uint32_t bps = bytesPerSector();
    // Entries are four bytes each: cluster 1000 is at byte 4000, which with 512-byte sectors is
    // offset 416 in the FAT's sector 7.
    const std::uint64_t byte = std::uint64_t{cluster} * 4;
    const std::uint64_t sector = boot_.activeFatOffset() + byte / bps;
    auto it = fatCache_.find(sector);
    if (it == fatCache_.end()) {
        // A few hundred sectors of FAT at most are kept: fragmented files are few.
        if (fatCache_.size() >= 4096) fatCache_.clear();
        std::vector<std::uint8_t> s(bps);
        // An unreadable sector is cached as zeros, so chains through it break there and the
        // failing sector is not read again while it stays cached.
        if (!readAt(sector * bps, s)) std::fill(s.begin(), s.end(), 0);
        it = fatCache_.emplace(sector, std::move(s)).first;
    }
    return sigcat::LittleEndianReader(it->second).u32At(static_cast<std::size_t>(byte % bps));
}

bool Volume::allocated(std::uint32_t cluster) const {
    // Without a bitmap nothing counts as free, so layout() finds no clusters for a deleted file
    // that depends on its chain.
    if (bitmap_.empty()) return true;
    if (!boot_.validCluster(cluster)) return false;
    // Bit 0 stands for cluster 2. Cluster 13 is bit 11: byte 1, bit 3.
    const std::uint32_t i = cluster - 2;
    return (bitmap_[i / 8] >> (i % 8)) & 1;
}

// Finds the clusters of a stream; length 0 means unknown. An invalid first cluster gives an empty
// layout, and whole tells whether all the clusters needed were found. claimed must be sorted by
// first cluster and is used only when free clusters have to be guessed.
StreamLayout Volume::layout(std::uint32_t firstCluster, std::uint64_t length, bool noFatChain, bool deleted,
                            const std::vector<ClusterRun>* claimed) {
    StreamLayout l;
    if (!boot_.validCluster(firstCluster)) return l;
    const std::uint64_t clusterBytes = bytesPerCluster();
    // The clusters the length needs; a stream of unknown length (the root
    // folder) follows its chain to the end, at most the largest folder exFAT allows.
    const bool known = length > 0;
    // Rounded up: 100,000 bytes in clusters of 32,768 need 4.
    const std::uint64_t need = known ? (length + clusterBytes - 1) / clusterBytes
                                     : std::max<std::uint64_t>(1, kMaxDirectoryBytes / clusterBytes);
    const std::uint64_t lastCluster = std::uint64_t{boot_.ClusterCount} + 1;
    if (noFatChain) {
        l.source = LayoutSource::Contiguous;
        // Cut at the end of the heap: with last cluster 1001, a stream from 999 that needs 5 gets
        // 3 and is not whole.
        const std::uint64_t n = std::min<std::uint64_t>(need, lastCluster - firstCluster + 1);
        l.runs.push_back({firstCluster, static_cast<std::uint32_t>(n)});
        l.clusters = n;
        l.whole = n == need;
        return l;
    }
    // The FAT chain, with no cluster twice.
    l.source = LayoutSource::FatChain;
    // A damaged chain can loop back on itself; a cluster seen before ends the walk.
    std::unordered_set<std::uint32_t> seen;
    std::uint32_t c = firstCluster;
    bool endedWell = false;
    while (l.clusters < need) {
        if (!boot_.validCluster(c) || !seen.insert(c).second) break;
        if (deleted && allocated(c)) break;   // another file's now
        addCluster(l, c);
        const std::uint32_t next = fatEntry(c);
        if (next == kFatEnd) {
            endedWell = true;
            break;
        }
        if (next == kFatBad || next == 0) break;
        c = next;
    }
    // With no length there is no count to fill from free clusters, so even a deleted folder gets
    // just what its chain gave.
    if (!known) {
        l.whole = endedWell;
        return l;
    }
    // A live file needs only enough clusters. A deleted one must also meet the end mark on its
    // last cluster, since its old FAT entries may have been cleared or reused.
    l.whole = l.clusters == need && (endedWell || !deleted);
    if (l.whole || !deleted) return l;

    // A deleted file whose chain is gone: the clusters that are free now, in
    // order from its first (the way a card is filled), skipping those other
    // files hold.
    const auto isClaimed = [claimed](std::uint32_t c) {
        if (!claimed || claimed->empty()) return false;
        // upper_bound finds the first run starting after c, so the run before it is the one that
        // could hold c. For {10,3} and {20,2}, cluster 12 is claimed and 13 is not.
        auto it = std::upper_bound(claimed->begin(), claimed->end(), c,
                                   [](std::uint32_t v, const ClusterRun& r) { return v < r.first; });
        if (it == claimed->begin()) return false;
        --it;
        return c - it->first < it->count;
    };
    StreamLayout guess;
    guess.source = LayoutSource::FreeClusters;
    for (std::uint64_t k = firstCluster; k <= lastCluster && guess.clusters < need; ++k) {
        const auto c = static_cast<std::uint32_t>(k);
        // The first cluster is exempt from claims because the file's own entry names it, but it
        // must still be free. Needing 3 from 50, with 51 in use and 52 claimed, gives 50, 53 and
        // 54 if those are free.
        if (!allocated(c) && (c == firstCluster || !isClaimed(c))) addCluster(guess, c);
    }
    guess.whole = guess.clusters == need;
    return guess;
}

// Stops at the first unreadable cluster and returns false, keeping the clusters before it in out.
// The last piece is cut to maxBytes: 5000 bytes from 4096-byte clusters are read as 4096 and 904.
bool Volume::readClusters(const StreamLayout& layout, std::uint64_t maxBytes, std::vector<std::uint8_t>& out) {
    out.clear();
    const std::uint64_t clusterBytes = bytesPerCluster();
    for (const ClusterRun& run : layout.runs) {
        for (std::uint32_t k = 0; k < run.count && out.size() < maxBytes; ++k) {
            const std::uint64_t n = std::min<std::uint64_t>(clusterBytes, maxBytes - out.size());
            const std::size_t at = out.size();
            out.resize(at + static_cast<std::size_t>(n));
            if (!readAt(clusterOffset(run.first + k), std::span<std::uint8_t>(out.data() + at, static_cast<std::size_t>(n)))) {
                out.resize(at);
                return false;
            }
        }
    }
    return true;
}

DirectoryContents Volume::readDirectory(const StreamLayout& clusters) {
    DirectoryContents c;
    std::vector<std::uint8_t> bytes;
    // An unreadable cluster ends the folder where it begins: what was read is kept.
    readClusters(clusters, kMaxDirectoryBytes, bytes);
    const sigcat::LittleEndianReader r(bytes);
    const std::size_t n = bytes.size() / 32;
    for (std::size_t i = 0; i < n;) {
        const std::size_t at = i * 32;
        const std::uint8_t type = r.u8At(at);
        // The end mark closes the folder; whatever follows it in the cluster is not parsed.
        if (type == kEndOfDirectory) {
            c.endSeen = true;
            break;
        }
        switch (type) {
            case kAllocationBitmap:
                // With two FATs there are two bitmaps; bit 0 of the flags names
                // the FAT each belongs to.
                if (c.bitmapCluster == 0 || (r.u8At(at + 1) & 1) == (boot_.VolumeFlags & 1)) {
                    // The first bitmap is taken whichever FAT it names, and a later one replaces
                    // it only if it belongs to the active FAT.
                    c.bitmapCluster = r.u32At(at + 20);
                    c.bitmapLength = r.u64At(at + 24);
                }
                break;
            case kUpcaseTable:
                c.upcaseChecksum = r.u32At(at + 4);
                c.upcaseCluster = r.u32At(at + 20);
                c.upcaseLength = r.u64At(at + 24);
                break;
            case kVolumeLabel: {
                // Eleven UTF-16 units end at byte 24 of the 32-byte entry, so a damaged count
                // cannot run into the next one.
                const std::size_t count = std::min<std::size_t>(r.u8At(at + 1), 11);
                c.label.clear();
                for (std::size_t k = 0; k < count; ++k) c.label.push_back(static_cast<char16_t>(r.u16At(at + 2 + 2 * k)));
                c.hasLabel = true;
                break;
            }
            default:
                break;
        }
        // The top bit marks an entry in use; masking it lets deleted file entries through too.
        if ((type & 0x7F) == (kFile & 0x7F)) {
            if (auto s = ParseEntrySet(bytes, i)) {
                // Steps over the whole set, so its secondary entries are not looked at again as
                // entries of their own.
                i += s->entries();
                c.sets.push_back(std::move(*s));
                continue;
            }
        }
        // After a set that does not parse, only one entry is skipped, so an intact set right
        // behind it is still found.
        ++i;
    }
    return c;
}

}  // namespace camrescue::exfat
