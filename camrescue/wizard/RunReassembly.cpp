// The step between the Deep Scan and the old folders: photos the sweep cut
// short where another file begins are followed through the clusters no
// saved file holds, and written again whole where the picture then decodes.

#include "camrescue/wizard/RecoveryRun.h"

#include "camrescue/carve/formats/Format.h"
#include "camrescue/device/DriveDevice.h"
#include "camrescue/fat/OldFolderSpotter.h"
#include "camrescue/platform/UserInterface.h"
#include "camrescue/reassembly/Reassembly.h"
#include "camrescue/shell/StoreTexts.h"
#include "camrescue/verify/CheckQueue.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace camrescue {

namespace {

// The photo's new bytes over its old ones: written beside it, then renamed over it.
bool rewrite(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    const std::string temp = path + ".reassembling";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    const bool whole = done == bytes.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!whole || std::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace

void RecoveryRun::reassembleCutPhotos(const FATEngine& pass, const SelectedDrive& drive, RecoveryOutcome& outcome,
                                      const OldFolderSpotter* spotter, std::vector<HeldExtent>& swept) {
    if (cutPhotos_.empty() || outcome.readerGone || stopped_ || stopFlag_) return;
    // What the run holds (the saved files, the folders the sweep kept) is
    // read from the destination; only the free clusters from the card.
    std::vector<HeldExtent> holding = held_;
    holding.insert(holding.end(), swept.begin(), swept.end());
    if (spotter) holding.insert(holding.end(), spotter->kept().begin(), spotter->kept().end());
    HeldBytesDevice card(std::make_shared<DriveDevice>(static_cast<std::uint8_t>(drive.letter - 'A' + 1)), holding, slack_);
    const reassembly::ClusterGrid grid{pass.clusterAreaByte(), pass.clusterBytes(), card.size()};
    if (grid.firstByte == 0 || grid.clusterBytes == 0 || grid.endByte <= grid.firstByte) return;
    reassembly::OwnedBytes owned;
    for (const HeldExtent& e : held_) owned.add(e.firstByte, e.size);
    for (const HeldExtent& e : swept) owned.add(e.firstByte, e.size);
    // A folder grows into the free clusters as files are added to it: its
    // clusters lie between a photo's pieces.
    reassembly::OwnedBytes folders;
    if (spotter)
        for (const HeldExtent& e : spotter->kept()) {
            const std::uint64_t size = std::max<std::uint64_t>(e.size, e.slackBytes);
            owned.add(e.firstByte, size);
            folders.add(e.firstByte, size);
        }
    view_.setStatus(desktopTexts().line(DesktopLine::Reassembling));
    // Each photo is followed at most 64 MiB; all of them together read no
    // more than the card once more (as long as one more Deep Scan takes).
    constexpr std::uint64_t kPerPhoto = 64ull << 20;
    const std::uint64_t budget = card.size();
    std::uint64_t spent = 0;
    std::size_t tried = 0;
    for (const HeldExtent& photo : cutPhotos_) {
        if (spent >= budget) break;
        view_.setCurrent(std::to_string(++tried) + " / " + std::to_string(cutPhotos_.size()));
        ui().pumpEvents();
        if (stopped_ || stopFlag_) break;
        std::uint64_t read = 0;
        std::optional<reassembly::Reassembled> r = reassembly::ReassembleJpeg(
            card, grid, owned, folders, {photo.firstByte, photo.size}, std::min(kPerPhoto, budget - spent), read);
        spent += read;
        if (!r || !rewrite(photo.path, r->bytes)) continue;
        SavedFile told;
        told.source = SavedFileSource::DeepScan;
        told.path = photo.path;
        told.startSector = static_cast<std::int64_t>((photo.firstByte + volumeOnScannedDrive()) /
                                                     std::max<std::uint32_t>(card.sectorSize(), 1));
        told.size = static_cast<std::int64_t>(r->bytes.size());
        told.status = SavedFileStatus::Reassembled;
        // Its pieces are the run's to hold, and no other photo's to take.
        // The first may be shorter than what the sweep saved (a folder's
        // cluster ended it) or longer (free clusters right after it).
        std::uint64_t offset = 0;
        for (HeldExtent& e : swept)
            if (e.path == photo.path && e.fileOffset == 0) {
                e.size = r->pieces.front().size;
                e.fileSize = r->bytes.size();
            }
        for (const reassembly::Piece& p : r->pieces) {
            told.pieces.emplace_back(p.firstByte + volumeOnScannedDrive(), p.size);
            owned.add(p.firstByte, p.size);
            if (offset > 0) swept.push_back({p.firstByte, p.size, photo.path, offset, r->bytes.size()});
            offset += p.size;
        }
        reassembled_[photo.path] = told.pieces;
        ++outcome.reassembled;
        if (onFileSaved) onFileSaved(told);
        if (checks_) checks_->changed(photo.path);
    }
    view_.setCurrent("");
}

}  // namespace camrescue
