// The step between the Deep Scan and the old folders: photos the sweep cut
// short where another file begins are put back together (reassembly/), and
// the run takes what that changes: the report, the checks, the held bytes.

#include "camrescue/wizard/RecoveryRun.h"

#include "camrescue/carve/formats/Format.h"
#include "camrescue/device/DriveDevice.h"
#include "camrescue/fat/OldFolderSpotter.h"
#include "camrescue/platform/UserInterface.h"
#include "camrescue/reassembly/CutPhotos.h"
#include "camrescue/shell/StoreTexts.h"
#include "camrescue/verify/CheckQueue.h"

#include <algorithm>

namespace camrescue {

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
    reassembly::OwnedBytes owned, saved;
    for (const HeldExtent& e : held_) {
        owned.add(e.firstByte, e.size);
        saved.add(e.firstByte, e.size);
    }
    // A photo the file system pass saved already (its pieces came from the
    // allocation table) needs no search: only the others are followed.
    std::vector<HeldExtent> photos;
    for (const HeldExtent& p : cutPhotos_)
        if (!saved.touches(p.firstByte, p.firstByte + 1)) photos.push_back(p);
    if (photos.empty()) return;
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
    reassembly::CutPhotoCalls calls;
    calls.keepGoing = [this](std::size_t tried, std::size_t total) {
        view_.setCurrent(std::to_string(tried + 1) + " / " + std::to_string(total));
        ui().pumpEvents();
        return !stopped_ && !stopFlag_;
    };
    calls.putBack = [&](const HeldExtent& photo, const reassembly::Reassembled& r) {
        SavedFile told;
        told.source = SavedFileSource::DeepScan;
        told.path = photo.path;
        told.startSector = static_cast<std::int64_t>((photo.firstByte + volumeOnScannedDrive()) /
                                                     std::max<std::uint32_t>(card.sectorSize(), 1));
        told.size = static_cast<std::int64_t>(r.bytes.size());
        told.status = SavedFileStatus::Reassembled;
        // Its pieces are the run's to hold. The first may be shorter than what
        // the sweep saved (a folder's cluster ended it) or longer (free
        // clusters right after it).
        for (HeldExtent& e : swept)
            if (e.path == photo.path && e.fileOffset == 0) {
                e.size = r.pieces.front().size;
                e.fileSize = r.bytes.size();
            }
        std::uint64_t offset = 0;
        for (const reassembly::Piece& p : r.pieces) {
            told.pieces.emplace_back(p.firstByte + volumeOnScannedDrive(), p.size);
            if (offset > 0) swept.push_back({p.firstByte, p.size, photo.path, offset, r.bytes.size()});
            offset += p.size;
        }
        reassembled_[photo.path] = told.pieces;
        ++outcome.reassembled;
        if (onFileSaved) onFileSaved(told);
        if (checks_) checks_->changed(photo.path, static_cast<std::uint32_t>(r.pieces.size()));
    };
    reassembly::ReassembleCutPhotos(card, grid, owned, folders, photos, calls);
    view_.setCurrent("");
}

}  // namespace camrescue
