#pragma once
// The device tools without widgets: image backup of a drive's volume into a
// file, restore of such an image onto a drive, and secure erase (one pass of
// zeros after the reserved sectors). All three run to their end on the
// calling thread, report every outcome through message boxes of the
// UserInterface seam titled with store slot LANG232, and hand the page back
// through DeviceToolsView::EnablePage at each of their ends.
//
// The tools page (or the command line) binds a DeviceToolsView:
//
//   struct Page : camrescue::DeviceToolsView {
//       void EnablePage() override { form->setEnabled(true); }
//       void ShowProgress(std::uint64_t done, std::uint64_t total) override { ... }
//   } page;
//   form->setEnabled(false);                 // the page lock
//   camrescue::BackUpDevice(drive, page);     // enables the page again
//
// Sizes, sector counts and positions are 64-bit throughout, so cards of 2 GiB
// and more are backed up, restored and erased like small ones; every run reads
// the boot sector of the drive it works on.

#include "camrescue/device/RescueMap.h"
#include "camrescue/tools/RescueCopy.h"

#include <cstdint>
#include <string>

namespace camrescue {

// The page's side of a device tool run.
class DeviceToolsView {
public:
    virtual ~DeviceToolsView() = default;
    // The page lock ends: the page disabled itself before it started the tool,
    // and the tool calls this once at every one of its ends.
    virtual void EnablePage() {}
    // After every chunk: bytes handled so far and the run's total (the erase
    // counts its position on the drive, starting after the reserved sectors).
    virtual void ShowProgress(std::uint64_t done, std::uint64_t total) {
        (void)done;
        (void)total;
    }
    // The backup's progress after every read: bytes read, bad and not tried
    // yet, the phase and the reading speed. By default the progress bar's
    // share of it (read and known bad bytes of the card).
    virtual void ShowRescueProgress(const RescueProgress& p) { ShowProgress(p.settled, p.total); }
    // The backup's passes over the bad sectors after they are narrowed down.
    virtual int RetryPasses() { return 1; }
    // The backup stops after its first phase (large reads only), leaving the
    // bad areas in the map for a later run.
    virtual bool FirstPassOnly() { return false; }
    // Tested after every chunk; true ends the run there, reported like a
    // failure at that point. The desktop page has no Stop button and keeps
    // the default; the command line answers Ctrl-C.
    virtual bool StopRequested() { return false; }
    // Bytes free for a new file in the folder of path (the backup's room
    // test). The system's answer by default; tests lower it.
    virtual double FreeBytes(const std::string& path);
};

enum class DeviceToolResult {
    Completed,  // ran to its end; the completion message was shown
    Cancelled,  // the person cancelled the file choice or did not confirm; nothing written
    Refused,    // a check failed before anything was opened (boot sector, capacity, room, drive in use)
    Failed,     // stopped by a read, write or other error after the run began
    Stopped,    // StopRequested() ended the run
};

struct DeviceToolOutcome {
    DeviceToolResult result = DeviceToolResult::Refused;
    std::uint64_t bytesDone = 0;    // backup: bytes copied; restore, erase: position reached on the drive
    std::uint64_t bytesTotal = 0;   // the drive's capacity (backup: whole sectors of it)
    std::string imagePath;          // backup, restore: the image file chosen (a backup not complete: its partial file)
    // Backup: bytes that failed (bad sectors and areas not narrowed down yet),
    // the unreadable sectors of a finished backup and their list ("3000,
    // 4000-4010"), whether the card stopped answering, and the time the
    // large-read phase took in this run.
    std::uint64_t badBytes = 0;
    std::uint64_t badSectors = 0;
    std::string badSectorList;
    bool readerGone = false;
    double firstPassSeconds = 0;
    bool completed() const { return result == DeviceToolResult::Completed; }
};

// --- The three tools (drive number: 1 = A:, 5 = E:) -------------------------

// Copies every sector of the drive's device (BackupSourceDrive) into an image
// file the person chooses (a new file; an existing one is never overwritten),
// with the map "<image>.map" beside it; the size and sector size come from
// the device, so a card whose boot sector is damaged is copied all the same. What cannot be read is skipped (zeros in the
// image) and narrowed down to single sectors, which the map and the closing
// message list. A failed, stopped or interrupted copy keeps the image and
// its map and says how to continue: choosing that image again continues it
// where its map says (also a map another imaging tool wrote), once the card
// is known to be the one the image was begun from (the map's "# Card:" line,
// and a few read stretches compared); a card of another identity, or an image
// another backup is writing into (its lock "<image>.lock"), is refused.
DeviceToolOutcome BackUpDevice(std::uint8_t bDrive, DeviceToolsView& view);

// The drive a backup of the drive reads: the whole disk (or image) when the
// drive is one partition of it, else the drive itself.
std::uint8_t BackupSourceDrive(std::uint8_t drive);

// Writes an image file of exactly the drive's capacity onto the drive, after
// the person confirms.
DeviceToolOutcome RestoreDevice(std::uint8_t bDrive, DeviceToolsView& view);

// Overwrites the drive with zeros from the end of its reserved sectors up to
// its capacity. Asks first unless blnSkipConfirm; completed() is true when the
// erase ran to its end and its completion message was shown.
DeviceToolOutcome SecureEraseDevice(std::uint8_t bDrive, bool blnSkipConfirm, DeviceToolsView& view);

// --- The run frame the three share -----------------------------------------

// Reads the boot sector of the drive (the boot region of an exFAT card, which
// its checksum sectors decide between main and backup; otherwise a fresh
// FATEngine's ReadDeviceBootSector) and sets the geometry-known flag to the
// outcome; a boot sector with no usable sector size counts as unreadable.
// Every run calls it, so BytesPerSector and ReservedSectors are those of the
// drive it works on: on exFAT the 24 sectors of the main and backup boot
// regions, and the capacity is the volume's (VolumeLength).
void EnsureBootSectorRead(std::uint8_t bDrive);
bool GeometryKnown();

// The capacity of the drive's volume in bytes ("E:" through GetDiskCapacity);
// 0 when unknown or without a medium.
double GetDeviceCapacity(std::uint8_t bDrive);

// The transfer chunk for a size (callers pass the capacity / 100): 1 MiB above
// 1 MiB, else the size rounded half to even and cut down to whole sectors of
// bytesPerSector; 0 below one sector. The one-argument form takes the sector
// size of the boot sector read last.
std::int32_t ChooseChunkSize(double size, std::int32_t bytesPerSector);
std::int32_t ChooseChunkSize(double size);

// Chunks between two services of the message loop: (round(capacity / chunk)
// + 1) / 20, rounded half to even, never below 1.
std::int64_t PacingInterval(double capacity, std::int32_t chunkSize);
// Whether the loop is serviced after chunk number chunkCounter.
bool PacingDue(std::int64_t interval, std::int64_t chunkCounter);

// The format "##0.##%": the ratio times 100 with at least one integer digit,
// up to two decimals and always the decimal point (0.5 -> "50.%",
// 0.524288 -> "52.43%").
std::string FormatPercent(double ratio);

// The file chooser of the tools: title (a language text), the common dialog
// flags (0x8006 for the backup's new image, 0x1000 for the restore's existing
// one) and save. The full path, or "" when the person cancels. A file to
// save starts in the documents folder under suggestedName (when given) and
// gets ".img" when the name chosen has no extension.
std::string AskForImageFile(const std::string& title, std::int32_t flags, bool save,
                            const std::string& suggestedName = {});

// The backup's suggested file name: the card's label (or "card") and the
// date, "CANON-2026-12-16.img".
std::string SuggestedImageName(const std::string& label, const std::string& isoDate);

// When the drive's source is a block device held by someone else (a mounted
// file system, another program's exclusive open), or an image file mounted
// through a loop device or by a FUSE file system, the text that says so and
// names the mount point; "" otherwise. Restore and erase never write such a
// drive; front ends may ask first to refuse before any question.
std::string DriveInUseText(std::uint8_t bDrive);

// What a front end tells the person before it confirms a destructive run.
struct DeviceToolTarget {
    char letter = 0;
    std::string source;            // DriveSourceDescription: device node or image file
    double capacity = 0;           // bytes
    bool bootSectorRead = false;
    std::int32_t bytesPerSector = 0;
    std::uint32_t reservedSectors = 0;
    std::uint64_t eraseStart() const {
        return static_cast<std::uint64_t>(bytesPerSector > 0 ? bytesPerSector : 0) * reservedSectors;
    }
};
DeviceToolTarget DescribeToolTarget(std::uint8_t bDrive);

// The texts this module adds where the language file has no line: the
// partial-image note of a failed backup and the first line of a stopped run.
std::string PartialImageNote(const std::string& imagePath);
std::string ContinueBackupNote(const std::string& imagePath);
std::string ReaderGoneText();
std::string UnreadableSectorsText(std::uint64_t sectors, const std::string& list, const std::string& mapPath);
std::string StoppedAtRequestText();

}  // namespace camrescue
