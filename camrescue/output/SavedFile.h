#pragma once
// One file a recovery pass wrote into the result folders, as a front end
// lists it (the command line's report): where it went, where on the drive it
// came from and how whole it is.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace camrescue {

enum class SavedFileSource { FileSystem, DeepScan };

enum class SavedFileStatus {
    Complete,      // every byte read, its length known (directory entry, structure, end sequence, fixed length)
    Damaged,       // some sectors inside could not be read and are zeros in the file
    Cut,           // Deep Scan: no end was found; cut at the next start, the type's ceiling or the drive's end
    Overwritten,   // a deleted file whose first bytes are another file's, saved into Overwritten/ on request
    Reassembled,   // Deep Scan: found cut short and put back together from the free clusters after it (pieces)
};

struct SavedFile {
    SavedFileSource source = SavedFileSource::FileSystem;
    std::string path;                  // the file written, full path
    std::string originalName;          // the name on the card (file system pass); "" for the Deep Scan
    std::string originalFolder;        // its folder on the card, "DCIM/100CANON"; "" for the root or unknown
    bool deleted = false;              // file system pass: the entry was a deleted one
    std::int64_t startSector = 0;      // the sector its first byte came from, of the drive the pass read
    std::int64_t size = 0;             // bytes written
    std::int64_t unreadableSectors = 0;// sectors inside it that no read attempt could read
    SavedFileStatus status = SavedFileStatus::Complete;
    // The Deep Scan's file that this one is, moved here under the name an
    // old folder gives it ("" when the pass wrote it).
    std::string takenFrom;
    // A file put back together: its runs on the drive (first byte, bytes), in
    // the file's order. Told again under its path when it was put together.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pieces;
    // File system pass: its runs on the drive (first byte, bytes) as its
    // clusters gave them, in the file's order.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;
    // File system pass: the times its directory entry gives ("2019-05-04T10:22:14"; "" when none).
    std::string modified, created;
    // Deep Scan: when the picture was taken or the movie made, as the file
    // itself says ("" when it says nothing); the saved file carries it as its time.
    std::string taken;
    // File system pass: a deleted entry's first letter was guessed ("_SC_0003.JPG" saved as DSC_0003.JPG).
    bool nameGuessed = false;
};

}  // namespace camrescue
