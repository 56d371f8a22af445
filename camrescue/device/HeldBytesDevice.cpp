/*
 * Answers reads of a card from bytes saved earlier, and goes to the card only for the rest. An
 * extent ties a stretch of the card to a range of a saved file, followed by slack kept in a spool
 * file. KeepSweptChunk fills the spool, PreferSweptChunks joins its extents with others, and the
 * HeldBytesDevice constructor sorts them and drops overlaps so that readAt can search them. An
 * extent whose saved bytes fail to read is given up for good and its range comes from the card.
 * Spool and device each have their own mutex.
 */
#include "camrescue/device/HeldBytesDevice.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace camrescue {

namespace {

// Reads n bytes at `at` whole, through short reads and interruptions.
bool ReadWhole(int fd, std::int64_t at, std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(at + done));
        if (n < 0 && errno == EINTR) continue;
        // 0 means the file ended early, which counts as failure; `out` may be partly filled by
        // then.
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::shared_ptr<SlackSpool> SlackSpool::create(const std::string& folder) {
    std::string dir = folder.empty() ? std::string(".") : folder;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    // An unnamed file goes away with its last descriptor, so nothing is left behind even if the
    // program is killed.
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        // A file system without unnamed files (FAT on a USB disk): a named
        // one, unlinked at once.
        std::string name = dir + "/.camrescue-spool-XXXXXX";
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0) ::unlink(name.c_str());
    }
    // Made even when both attempts failed. With fd -1, keep returns -1 and read returns false, so
    // callers need no separate check.
    return std::shared_ptr<SlackSpool>(new SlackSpool(fd));
}

SlackSpool::~SlackSpool() {
    if (fd_ >= 0) ::close(fd_);
}

std::int64_t SlackSpool::keep(std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    // A chunk that would pass kMostBytes is turned down without setting full_, so a smaller one
    // may still fit later.
    if (fd_ < 0 || full_ || end_ + static_cast<std::int64_t>(bytes.size()) > kMostBytes) return -1;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(end_ + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Full: what is kept stays readable, nothing more is kept.
            full_ = true;
            // end_ has not moved, so the bytes of a partial write lie beyond what read accepts.
            return -1;
        }
        done += static_cast<std::size_t>(n);
    }
    const std::int64_t at = end_;
    end_ += static_cast<std::int64_t>(bytes.size());
    return at;
}

bool SlackSpool::read(std::int64_t at, std::span<std::uint8_t> out) const {
    std::lock_guard lock(mutex_);
    return fd_ >= 0 && at >= 0 && at + static_cast<std::int64_t>(out.size()) <= end_ && ReadWhole(fd_, at, out);
}

std::vector<HeldExtent> PreferSweptChunks(std::vector<HeldExtent> chunks, const std::vector<HeldExtent>& others) {
    if (chunks.empty()) return others;
    std::sort(chunks.begin(), chunks.end(), [](const HeldExtent& a, const HeldExtent& b) { return a.firstByte < b.firstByte; });
    std::vector<std::pair<std::uint64_t, std::uint64_t>> covered;
    for (const HeldExtent& c : chunks) {
        const std::uint64_t end = c.firstByte + c.slackBytes;
        // Joins chunks that overlap or touch: 0 to 100 and 100 to 150 become 0 to 150. The list
        // stays sorted and disjoint, which the search in `meets` needs.
        if (!covered.empty() && covered.back().second >= c.firstByte) covered.back().second = std::max(covered.back().second, end);
        else covered.emplace_back(c.firstByte, end);
    }
    const auto meets = [&](std::uint64_t first, std::uint64_t end) {
        // Pairing with UINT64_MAX puts a stretch that starts exactly at `first` before the result,
        // where the std::prev test finds it.
        auto it = std::upper_bound(covered.begin(), covered.end(), std::make_pair(first, UINT64_MAX));
        if (it != covered.begin() && std::prev(it)->second > first) return true;
        return it != covered.end() && it->first < end;
    };
    // An extent that meets a chunk is dropped whole, not trimmed. The minimum length of 1 gives an
    // empty extent a place to test. Kept ones go on the end, so the result is not in card order.
    for (const HeldExtent& e : others)
        if (!meets(e.firstByte, e.firstByte + std::max<std::uint64_t>(e.size + (e.slackAt >= 0 ? e.slackBytes : 0), 1)))
            chunks.push_back(e);
    return chunks;
}

void KeepSweptChunk(SlackSpool& spool, std::uint64_t at, std::span<const std::uint8_t> bytes,
                    std::span<const std::uint8_t> unreadable, std::vector<HeldExtent>& chunks) {
    // One unreadable byte rejects the whole chunk, so that filler is not later served as the
    // card's content. The size limit is there because the length is stored in 32 bits.
    if (bytes.empty() || bytes.size() > UINT32_MAX ||
        std::any_of(unreadable.begin(), unreadable.end(), [](std::uint8_t u) { return u != 0; }))
        return;
    const std::int64_t kept = spool.keep(bytes);
    // The extent has no file part; all its bytes are in the spool. If the spool took nothing, no
    // extent is added and the range is read from the card.
    if (kept >= 0) chunks.push_back({at, 0, std::string(), 0, 0, kept, static_cast<std::uint32_t>(bytes.size())});
}

HeldBytesDevice::HeldBytesDevice(std::shared_ptr<Device> card, std::vector<HeldExtent> extents,
                                 std::shared_ptr<SlackSpool> spool)
    : ForwardingDevice(std::move(card)), spool_(std::move(spool)) {
    // Stable, so of two extents starting at the same byte the one given first is kept.
    std::stable_sort(extents.begin(), extents.end(),
                     [](const HeldExtent& a, const HeldExtent& b) { return a.firstByte < b.firstByte; });
    for (HeldExtent& e : extents) {
        // Without a spool the slack is cut off, but the part held in a file still serves.
        if (!spool_) e.slackAt = -1;
        if (e.slackAt < 0) e.slackBytes = 0;
        if (e.size + e.slackBytes == 0) continue;
        if (e.size > 0 && (e.path.empty() || e.fileOffset + e.size > e.fileSize)) continue;
        // Dropped whole if it starts inside the one before: after 0 to 100, an extent at 50 goes
        // and one at 100 stays. extentAt relies on held_ being sorted and free of overlaps.
        if (!held_.empty() && heldEnd(held_.back()) > e.firstByte) continue;
        held_.push_back({std::move(e), true});
    }
}

HeldBytesDevice::~HeldBytesDevice() {
    if (openFd_ >= 0) ::close(openFd_);
}

std::uint64_t HeldBytesDevice::heldEnd(const Held& h) const {
    return h.extent.firstByte + h.extent.size + h.extent.slackBytes;
}

// Gives the extent holding `offset`, else the next one after it, else held_.size(). With extents
// 100 to 200 and 300 to 400, offset 150 gives 0, 250 gives 1 and 450 gives 2.
std::size_t HeldBytesDevice::extentAt(std::uint64_t offset) const {
    const auto after = std::upper_bound(held_.begin(), held_.end(), offset,
                                        [](std::uint64_t o, const Held& h) { return o < h.extent.firstByte; });
    if (after != held_.begin() && offset < heldEnd(*std::prev(after))) return static_cast<std::size_t>(after - held_.begin() - 1);
    return static_cast<std::size_t>(after - held_.begin());
}

IoResult HeldBytesDevice::readAt(std::uint64_t offset, std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const std::uint64_t at = offset + done;
        const std::size_t i = extentAt(at);
        const bool inside = i < held_.size() && at >= held_[i].extent.firstByte;
        // Each turn stops at the next border, so a part is wholly held or wholly not. Reading 50
        // bytes at 80 with 100 to 200 held takes 20 from the card, then 30 from the extent.
        const std::uint64_t until = i >= held_.size() ? UINT64_MAX : inside ? heldEnd(held_[i]) : held_[i].extent.firstByte;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size() - done, until - at));
        const std::span<std::uint8_t> part = out.subspan(done, n);
        if (inside && readHeld(i, at, part)) {
            done += n;
            continue;
        }
        // Also reached when readHeld failed; the card then overwrites whatever that attempt left
        // in `part`.
        const IoResult r = inner().readAt(at, part);
        done += r.bytes;
        if (!r.complete(n)) return {done, r.error};
    }
    return {done, 0};
}

bool HeldBytesDevice::readHeld(std::size_t index, std::uint64_t offset, std::span<std::uint8_t> out) {
    std::lock_guard lock(mutex_);
    Held& h = held_[index];
    if (!h.usable) return false;
    const std::uint64_t into = offset - h.extent.firstByte;
    // Splits the request where the file part ends. With 1000 file bytes and 24 of slack, 34 bytes
    // from 990 take 10 from the file and 24 from the start of the slack. The caller must keep the
    // request inside this extent.
    const std::size_t fromFile = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), h.extent.size > into ? h.extent.size - into : 0));
    bool ok = fromFile == 0 || readFile(h, into, out.first(fromFile));
    if (ok && fromFile < out.size()) {
        const std::int64_t slackInto = static_cast<std::int64_t>(into + fromFile - h.extent.size);
        ok = spool_ && spool_->read(h.extent.slackAt + slackInto, out.subspan(fromFile));
    }
    if (!ok) {
        // Nothing sets this back, so later reads of the extent skip straight to the card.
        h.usable = false;
        return false;
    }
    bytesHeld_ += out.size();
    return true;
}

bool HeldBytesDevice::readFile(Held& h, std::uint64_t at, std::span<std::uint8_t> out) {
    // Runs under readHeld's lock, as it changes the one cached descriptor. The path is remembered
    // even if opening fails, so further extents of that file fail without another attempt.
    if (openPath_ != h.extent.path) {
        if (openFd_ >= 0) ::close(openFd_);
        openPath_ = h.extent.path;
        // O_NOFOLLOW makes the open fail when a symbolic link stands at the saved file's path.
        openFd_ = ::open(h.extent.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        struct stat st;
        // A file changed since it was saved is not the card's bytes.
        if (openFd_ >= 0 && (::fstat(openFd_, &st) != 0 || !S_ISREG(st.st_mode) ||
                             static_cast<std::uint64_t>(st.st_size) != h.extent.fileSize)) {
            ::close(openFd_);
            openFd_ = -1;
        }
    }
    return openFd_ >= 0 && ReadWhole(openFd_, static_cast<std::int64_t>(h.extent.fileOffset + at), out);
}

std::uint64_t HeldBytesDevice::bytesHeld() const {
    std::lock_guard lock(mutex_);
    return bytesHeld_;
}

}  // namespace camrescue
