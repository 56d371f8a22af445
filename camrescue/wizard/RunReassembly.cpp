// The step between the Deep Scan and the old folders: photos and movies the
// sweep cut short where another file begins are put back together (reassembly/), and
// the run takes what that changes: the report, the checks, the held bytes.

#include "camrescue/wizard/RecoveryRun.h"

#include "camrescue/carve/formats/Format.h"
#include "camrescue/fat/OldFolderSpotter.h"
#include "camrescue/platform/UserInterface.h"
#include "camrescue/reassembly/CutFiles.h"
#include "camrescue/shell/StoreTexts.h"
#include "camrescue/verify/CheckQueue.h"

#include <algorithm>

namespace camrescue {

std::vector<HeldExtent> RecoveryRun::holdingFor(const std::vector<HeldExtent>& swept, const OldFolderSpotter* spotter) const {
    std::vector<HeldExtent> others = held_;
    others.insert(others.end(), swept.begin(), swept.end());
    if (spotter) others.insert(others.end(), spotter->kept().begin(), spotter->kept().end());
    return PreferSweptChunks(sweptChunks_, others);
}

void RecoveryRun::reassembleCutFiles(const FATEngine& pass, const SelectedDrive& drive, RecoveryOutcome& outcome,
                                      const OldFolderSpotter* spotter, std::vector<HeldExtent>& swept) {
    if (cutFiles_.empty() || outcome.readerGone || stopped_ || stopFlag_) return;
    // What the run holds (the saved files, the folders the sweep kept) is
    // read from the destination; only the free clusters from the card.
    std::vector<HeldExtent> holding = holdingFor(swept, spotter);
    HeldBytesDevice card(this->card(drive.letter), holding, slack_);
    const reassembly::ClusterGrid grid{pass.clusterAreaByte(), pass.clusterBytes(), card.size()};
    if (grid.firstByte == 0 || grid.clusterBytes == 0 || grid.endByte <= grid.firstByte) return;
    reassembly::OwnedBytes owned, saved;
    for (const HeldExtent& e : held_) {
        owned.add(e.firstByte, e.size);
        saved.add(e.firstByte, e.size);
    }
    // A file the file system pass saved already (its pieces came from the
    // allocation table) needs no search: only the others are followed.
    std::vector<HeldExtent> cut;
    for (const HeldExtent& p : cutFiles_)
        if (!saved.touches(p.firstByte, p.firstByte + 1)) cut.push_back(p);
    if (cut.empty()) return;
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
    reassembly::CutFileCalls calls;
    calls.keepGoing = [this](std::size_t tried, std::size_t total) {
        view_.setCurrent(std::to_string(tried + 1) + " / " + std::to_string(total));
        ui().pumpEvents();
        return !stopped_ && !stopFlag_;
    };
    calls.putBack = [&](const HeldExtent& file, const reassembly::Reassembled& r) {
        SavedFile told;
        told.source = SavedFileSource::DeepScan;
        told.path = file.path;
        told.startSector = static_cast<std::int64_t>((file.firstByte + volumeOnScannedDrive()) /
                                                     std::max<std::uint32_t>(card.sectorSize(), 1));
        told.size = static_cast<std::int64_t>(r.size);
        told.status = SavedFileStatus::Reassembled;
        // Its pieces are the run's to hold. The first may be shorter than what
        // the sweep saved (a folder's cluster ended it) or longer (free
        // clusters right after it).
        for (HeldExtent& e : swept)
            if (e.path == file.path && e.fileOffset == 0) {
                e.size = r.pieces.front().size;
                e.fileSize = r.size;
            }
        std::uint64_t offset = 0;
        for (const reassembly::Piece& p : r.pieces) {
            told.pieces.emplace_back(p.firstByte + volumeOnScannedDrive(), p.size);
            if (offset > 0) swept.push_back({p.firstByte, p.size, file.path, offset, r.size});
            offset += p.size;
        }
        reassembled_[file.path] = told.pieces;
        ++outcome.reassembled;
        if (onFileSaved) onFileSaved(told);
        if (checks_) checks_->changed(file.path, static_cast<std::uint32_t>(r.pieces.size()));
    };
    reassembly::ReassembleCutFiles(card, grid, owned, folders, cut, calls);
    view_.setCurrent("");
}

}  // namespace camrescue
