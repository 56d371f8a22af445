/*
 * Follows cut files one after another and replaces each with its reassembled whole, within one
 * reading budget for the entire run. ReassembleAfterDeepScan takes the cluster grid from the boot
 * sector, marks the swept files as owned and hands over to ReassembleCutFiles. The clusters a
 * restored file took join the owned bytes, so the order of the cut files decides which gets a
 * cluster first. New content is written beside the old file and renamed over it, so a failed write
 * leaves the cut file in place.
 */
#include "camrescue/reassembly/CutFiles.h"

#include "camrescue/carve/Families.h"
#include "camrescue/carve/formats/Format.h"
#include "camrescue/fat/EntryTimes.h"
#include "camrescue/fat/FATEngine.h"
#include "camrescue/verify/TakenTime.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace camrescue::reassembly {

namespace {

// The photo's new bytes over its old ones: written beside it, then renamed over it.
bool rewrite(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    const std::string temp = path + ".reassembling";
    // O_EXCL refuses a temporary file that already exists instead of writing into it; the photo
    // then counts as not put back.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // The bytes must be on the disk before the rename, or a power cut could leave an incomplete
    // photo under the old name.
    const bool whole = WriteAll(fd, bytes) && ::fsync(fd) == 0;
    ::close(fd);
    if (!whole || std::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace

bool MayBeInPieces(const std::string& path) {
    const formats::Format* format = formats::FormatOfName(path);
    if (!format) return false;
    return format->check == formats::Check::Jpeg ||
           (format->family == formats::Family::Video &&
            (format->measure == carve::MeasureIsoMedia || format->measure == carve::MeasureRiff));
}

namespace {

// One cut file followed; its new bytes written over the cut ones.
std::optional<Reassembled> reassembleOne(Device& card, const ClusterGrid& grid, const OwnedBytes& owned,
                                         const OwnedBytes& folders, const HeldExtent& file, std::uint64_t maxBytes,
                                         std::uint64_t& read) {
    const Piece first{file.firstByte, file.size};
    const formats::Format* format = formats::FormatOfName(file.path);
    if (format && format->check == formats::Check::Jpeg) {
        std::optional<Reassembled> r = ReassembleJpeg(card, grid, owned, folders, first, maxBytes, read);
        if (!r || !rewrite(file.path, r->bytes)) return std::nullopt;
        return r;
    }
    // A movie is built in the temporary file rather than in memory, so only the rename is left to
    // do here.
    const std::string temp = file.path + ".reassembling";
    std::optional<Reassembled> r = ReassembleMovie(card, grid, owned, folders, first, maxBytes, temp, read);
    if (!r) return std::nullopt;
    if (std::rename(temp.c_str(), file.path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return std::nullopt;
    }
    return r;
}

}  // namespace

std::size_t ReassembleCutFiles(Device& card, const ClusterGrid& grid, OwnedBytes& owned, const OwnedBytes& folders,
                               const std::vector<HeldExtent>& cut, const CutFileCalls& calls) {
    constexpr std::uint64_t kPerPhoto = 64ull << 20;
    const std::uint64_t budget = card.size();
    std::uint64_t spent = 0;
    std::size_t tried = 0, putBack = 0;
    for (const HeldExtent& file : cut) {
        // Stopping at the budget also keeps budget - spent below from wrapping. keepGoing gets the
        // number tried before this file, 0 for the first.
        if (spent >= budget || (calls.keepGoing && !calls.keepGoing(tried, cut.size()))) break;
        ++tried;
        const formats::Format* format = formats::FormatOfName(file.path);
        // A photo may use 64 MiB and another known format its own ceiling, but neither more than
        // is left: with 16 MiB of budget remaining, a photo gets 16 MiB.
        const std::uint64_t most = format && format->check == formats::Check::Jpeg ? kPerPhoto : format ? format->ceiling : 0;
        std::uint64_t read = 0;
        const std::optional<Reassembled> r =
            reassembleOne(card, grid, owned, folders, file, std::min(most, budget - spent), read);
        // Failed attempts count too, since they read the card just the same.
        spent += read;
        if (!r) continue;
        // Written anew: it carries its camera's time again, as the cut one did.
        if (const std::optional<verify::TakenTime> taken = verify::TakenTimeOf(file.path))
            SetFileTime(file.path, taken->epoch);
        // Its pieces are no other file's to take.
        for (const Piece& p : r->pieces) owned.add(p.firstByte, p.size);
        ++putBack;
        if (calls.putBack) calls.putBack(file, *r);
    }
    return putBack;
}

std::optional<std::size_t> ReassembleAfterDeepScan(std::shared_ptr<Device> drive, const std::vector<HeldExtent>& swept,
                                                   const std::vector<HeldExtent>& cut, const CutFileCalls& calls,
                                                   std::shared_ptr<SlackSpool> spool, const std::vector<HeldExtent>& chunks) {
    if (cut.empty()) return 0;
    FATEngine volume;
    if (!volume.ReadDeviceBootSector(drive)) return std::nullopt;
    HeldBytesDevice card(drive, spool ? PreferSweptChunks(chunks, swept) : swept, spool);
    const ClusterGrid grid{volume.clusterAreaByte(), volume.clusterBytes(), card.size()};
    // The cluster size is used as a divisor later, and an area that ends before it begins has no
    // clusters to follow.
    if (grid.firstByte == 0 || grid.clusterBytes == 0 || grid.endByte <= grid.firstByte) return std::nullopt;
    OwnedBytes owned;
    for (const HeldExtent& e : swept) owned.add(e.firstByte, e.size);
    return ReassembleCutFiles(card, grid, owned, OwnedBytes{}, cut, calls);
}

}  // namespace camrescue::reassembly
