#pragma once
// The file system pass on an exFAT card. FATEngine::scan hands over to it
// when the boot sector (main or backup) carries the name "EXFAT   ": it fills
// the pass's directory and file records (PassHost), raises its events in
// the same order with the same texts, saves into the same folders under the
// same names, records the files saved whole from consecutive sectors for the
// Deep Scan, and gives the cluster heap as the volume's first data sector. The recovery run,
// the pages and the command line see one pass.
//
// What it reads: the boot region the checksum sectors trust (main, else
// backup), the FAT, the allocation bitmap, the up-case table and every folder
// from the root down, live and deleted entry sets alike. Deleted files come
// back from their first cluster and length (NoFatChain), from their FAT chain
// where it is still whole, or from the free clusters after their first where
// it is gone (and the pass says so). The files those folders list are saved
// at once, in the order of their first cluster; then every free cluster
// whose first sector holds entry sets with a valid set checksum (a folder of
// the card before it was formatted) is walked too, and what it adds saved:
// during scan(), or, with FATEngine::SetOldFoldersLater, after a sweep that
// spotted them as it went by (the engine keeps the walk until then).

#include "camrescue/device/HeldBytesDevice.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace camrescue {

class Device;
class ExFatWalker;
class OldFolderSpotter;
class PassHost;
namespace exfat {
class Volume;
}

// The drive's boot region names exFAT (sector 0, or sector 12 of the backup
// region when the main one is damaged).
bool DriveHoldsExFat(Device& device);

class ExFatPass {
public:
    explicit ExFatPass(PassHost& host);
    ~ExFatPass();
    ExFatPass(const ExFatPass&) = delete;
    ExFatPass& operator=(const ExFatPass&) = delete;
    // The file system pass for an exFAT volume; raises error 10 when no
    // boot region describes a volume and error 70 when the walk was stopped.
    void run();
    // Whether the walk's old folders wait for a sweep (the pass set them to later).
    bool waiting() const { return walker_ != nullptr; }
    // The old folders the walk left for later: a spotter for the sweep (null
    // without a walk waiting), and the search and saving after it, reading
    // `held` from the destination. False: the search was stopped.
    std::unique_ptr<OldFolderSpotter> spotOldFolders(std::uint64_t volumeByte);
    bool readOldFolders(const OldFolderSpotter* spotted, std::vector<HeldExtent> held);

private:
    // What the boot region reading could not read or trust, into the pass's problems.
    void noteBootProblems(const exfat::Volume& vol);

    PassHost& host_;
    std::unique_ptr<ExFatWalker> walker_;
};

}  // namespace camrescue
