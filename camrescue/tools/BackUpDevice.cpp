// Device image backup: every sector of the device into one image file (raw
// bytes, no header; a partition's whole disk, partition table and all), with
// a map beside it of what could be read and which card it was read from. The
// size and sector size are the device's own: a damaged boot sector changes
// nothing. A card that fails is copied in passes (RescueCopy): what reads at
// once first, the bad areas narrowed down to single sectors afterwards; an
// image whose map says it is unfinished is continued where it stopped, from
// the same card only, and never by two backups at once.

#include "camrescue/shell/LanguageStrings.h"
#include "camrescue/shell/StoreTexts.h"
#include "camrescue/tools/DeviceTools.h"
#include "camrescue/tools/DeviceToolsInternal.h"

#include "camrescue/device/DriveDescription.h"
#include "camrescue/device/DriveMap.h"
#include "camrescue/device/RescueMap.h"
#include "camrescue/device/DriveDevice.h"
#include "camrescue/platform/AtomicFile.h"
#include "camrescue/tools/CardIdentity.h"
#include "camrescue/tools/ImageLock.h"
#include "camrescue/tools/RescueCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace camrescue {

using namespace tools_detail;

namespace {

// Today's date as 2026-12-16 (local time).
std::string todayIso() {
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    ::localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

// Anything already at the path counts, a dangling link or a device node too:
// a backup never writes over an existing name.
bool nameTaken(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// lstat does not follow links, so a link to a regular file gives false, and BackUpDevice will not
// continue an image through a link.
bool regularFile(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A length that cannot be read counts as 0. In the room test below, that makes the backup ask for
// space for the whole card.
std::uint64_t fileLength(const std::string& path) {
    std::error_code ec;
    const auto n = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<std::uint64_t>(n);
}

// The image being written: positioned writes anywhere below the card's size;
// the file grows as far as something was written (unwritten gaps read as zeros).
class ImageFile final : public Device {
public:
    // With create, O_EXCL makes the open fail if the name has appeared since it was checked.
    // Without create the file is opened as it is and not truncated, so a continued backup keeps
    // what it has. error is set only when nullptr is returned.
    static std::unique_ptr<ImageFile> open(const std::string& path, bool create, std::uint64_t limit, int& error) {
        int fd;
        do fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT | O_EXCL : 0), 0644);
        while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            error = errno;
            return nullptr;
        }
        // The constructor is private, so std::make_unique could not reach it.
        return std::unique_ptr<ImageFile>(new ImageFile(fd, limit));
    }
    ~ImageFile() override {
        ::fdatasync(fd_);
        ::close(fd_);
    }
    IoResult readAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
        // The file may be shorter than size() says, because it grows only as far as it was
        // written. Reading past its end gives fewer bytes, or 0, with no error.
        const ssize_t r = ::pread(fd_, out.data(), out.size(), static_cast<off_t>(offset));
        return r < 0 ? IoResult{0, errno} : IoResult{static_cast<std::size_t>(r), 0};
    }
    IoResult writeAt(std::uint64_t offset, std::span<const std::uint8_t> data) override {
        // Besides refusing the write, this test keeps limit_ - offset in the next statement from
        // wrapping around.
        if (offset >= limit_) return {0, ENOSPC};
        // A write across the limit is cut, not refused: with a limit of 1000, 200 bytes at offset
        // 900 become 100. The result then carries the short count and error 0, so a caller has to
        // look at the count.
        const std::size_t allowed = static_cast<std::size_t>(std::min<std::uint64_t>(data.size(), limit_ - offset));
        std::size_t done = 0;
        // pwrite may take less than it was given; the loop goes on from the first byte not yet
        // written. On an error, the count of bytes already written is returned with it.
        while (done < allowed) {
            const ssize_t w = ::pwrite(fd_, data.data() + done, allowed - done, static_cast<off_t>(offset + done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return {done, errno};
            }
            // A write that takes nothing reports no errno and would keep the loop turning for
            // ever, so it is treated as a full disk.
            if (w == 0) return {done, ENOSPC};
            done += static_cast<std::size_t>(w);
        }
        return {done, 0};
    }
    int flush() override { return ::fdatasync(fd_) == 0 ? 0 : errno; }
    std::uint64_t size() const override { return limit_; }
    std::uint32_t sectorSize() const override { return 512; }
    bool writable() const override { return true; }
    // Makes the file the card's full length (a bad area at the very end was never written).
    int extendTo(std::uint64_t length) {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) return errno;
        // The file is only ever lengthened here: ftruncate on a longer file would cut off its end.
        // The added part reads as zeros.
        if (static_cast<std::uint64_t>(st.st_size) >= length) return 0;
        return ::ftruncate(fd_, static_cast<off_t>(length)) == 0 ? 0 : errno;
    }

private:
    ImageFile(int fd, std::uint64_t limit) : fd_(fd), limit_(limit) {}
    int fd_;
    std::uint64_t limit_;
};

// Reads the drive; 0 or why not. A read error on a card whose device node is
// gone is the reader being pulled, not a bad sector.
int readDrive(Device& card, const std::string& nodePath, std::uint64_t pos, std::span<std::uint8_t> out) {
    const IoResult r = card.readAt(pos, out);
    if (r.complete(out.size())) return 0;
    const int err = r.error ? r.error : EIO;
    if (!nodePath.empty() && !nameTaken(nodePath)) return ENODEV;
    return err;
}

// The source path when it is a block device, otherwise an empty string: for a drive with no entry,
// with no source, or with an ordinary file as its source.
std::string blockNodeOf(std::uint8_t drive) {
    const std::optional<DriveEntry> e = DriveMap::instance().entry(drive);
    if (!e || e->sourcePath.empty()) return {};
    struct stat st {};
    return ::stat(e->sourcePath.c_str(), &st) == 0 && S_ISBLK(st.st_mode) ? e->sourcePath : std::string();
}

}  // namespace

std::string ContinueBackupNote(const std::string& imagePath) {
    return desktopTexts().format(DesktopLine::ContinueBackup, {imagePath, MapPathFor(imagePath)});
}

std::string ReaderGoneText() {
    return desktopTexts().line(DesktopLine::CardStoppedAnswering);
}

std::string UnreadableSectorsText(std::uint64_t sectors, const std::string& list, const std::string& mapPath) {
    return desktopTexts().format(DesktopLine::UnreadableInImage, {std::to_string(sectors), list, mapPath});
}

std::uint8_t BackupSourceDrive(std::uint8_t drive) {
    if (!DriveIsPartition(drive)) return drive;
    const WholeDisk disk = AttachWholeDiskOf(drive);
    return disk.letter ? static_cast<std::uint8_t>(disk.letter - 'A' + 1) : drive;
}

namespace {

// What a backup copies, from the device itself (never from a boot sector,
// which on a damaged card says anything): its whole sectors and their size,
// and the large reads of the copying phase.
struct DeviceFacts {
    std::uint32_t sectorSize = 512;
    std::uint64_t bytes = 0;        // whole sectors
    std::uint32_t readBytes = 0;    // the copying phase's reads
};

// The copying phase reads 64 KiB at a time: a read that fails leaves that
// much to be narrowed down sector by sector, as the common imaging tools do.
constexpr std::uint32_t kCopyReadBytes = 64 * 1024;

bool readDeviceFacts(DriveDevice& card, DeviceFacts& facts) {
    std::string why;
    const bool opened = card.open(&why);
    // What the device service answered is said with its reason (a refusal once).
    if (!opened && card.serviceSaid()) {
        if (FailureToSay(card.drive())) Show(why, kWarning);
        return false;
    }
    if (card.sectorSize() > 0) facts.sectorSize = card.sectorSize();
    const std::uint64_t size = opened ? card.size() : 0;
    facts.bytes = size / facts.sectorSize * facts.sectorSize;
    if (facts.bytes == 0) {
        Show(Text(storetext::CardSizeUnknown), kWarning);
        return false;
    }
    const std::int32_t chunk =
        ChooseChunkSize(static_cast<double>(size) / 100.0, static_cast<std::int32_t>(facts.sectorSize));
    if (chunk <= 0) {
        Show(Text(storetext::CardTooSmall), kWarning);
        return false;
    }
    facts.readBytes = std::min<std::uint32_t>(static_cast<std::uint32_t>(chunk), kCopyReadBytes);
    return true;
}

enum class Choice { Chosen, Cancelled, Refused, Failed };

// The image file: a new one, or an image whose map says it is unfinished and
// which was begun from this very card. The image's lock is taken first, so
// that no other backup writes into it meanwhile. `writeTo` is where the bytes
// go: the partial name beside the chosen one until the backup is complete
// (an unfinished image taken over from another tool keeps its own name).
Choice chooseImage(const std::string& suggestedName, const CardIdentity& card, const CardReader& readCard,
                   ImageLock& lock, std::optional<RescueMap>& resumed, std::string& path, std::string& writeTo) {
    for (;;) {
        resumed.reset();
        lock.release();
        path = AskForImageFile(Text(storetext::SaveImageTitle), 0x8006, true, suggestedName);
        if (path.empty()) return Choice::Cancelled;
        int lockError = 0;
        const ImageLock::Outcome taken = lock.take(path, lockError);
        if (taken == ImageLock::Outcome::Busy) {
            Show(desktopTexts().format(DesktopLine::BackupBusy, {path}), kWarning);
            return Choice::Refused;
        }
        if (taken == ImageLock::Outcome::Failed) {
            Show(Text(storetext::ImageCannotBeCreated), kWarning);
            return Choice::Failed;
        }
        const std::string mapPath = MapPathFor(path);
        const std::string partial = PartialImagePath(path);
        const bool imageThere = nameTaken(path), partialThere = nameTaken(partial), mapThere = nameTaken(mapPath);
        writeTo = partial;
        if (!imageThere && !partialThere && !mapThere) return Choice::Chosen;
        if (imageThere && mapThere) writeTo = path;   // another tool's unfinished image, or one of before
        if (!regularFile(writeTo) || !mapThere || (imageThere && !mapThere)) {
            Show(imageThere ? Text(storetext::ImageExists)
                 : mapThere ? desktopTexts().format(DesktopLine::MapWithoutImage, {mapPath})
                            : desktopTexts().format(DesktopLine::PartialWithoutMap, {partial, mapPath}),
                 kInformation);
            continue;
        }
        std::string why;
        resumed = RescueMap::load(mapPath, why);
        if (!resumed) {
            Show(desktopTexts().format(DesktopLine::MapUnreadable, {mapPath, why}), kInformation);
            continue;
        }
        if (resumed->size() > card.size || fileLength(writeTo) > card.size) {
            Show(desktopTexts().format(DesktopLine::ImageOfLargerCard, {writeTo}), kInformation);
            continue;
        }
        const CardIdentity recorded = CardIdentity::parse(resumed->cardIdentity);
        std::string other = resumed->cardIdentity.empty() ? std::string() : CardDifference(recorded, card);
        if (other.empty()) other = ImageDifferenceFromCard(readCard, writeTo, *resumed);
        if (!other.empty()) {
            Show(desktopTexts().format(DesktopLine::ImageOfOtherCard, {writeTo, other}), kWarning);
            return Choice::Refused;
        }
        // What is known of the card now fills in what the map did not say.
        if (resumed->cardIdentity.empty() || recorded.first.empty()) resumed->cardIdentity = card.text();
        resumed->extendTo(card.size);
        return Choice::Chosen;
    }
}

// A complete image takes the name that was chosen, never over a file that
// came there meanwhile (the image's lock is held). Empty, or why not.
std::string giveFinalName(const std::string& from, const std::string& to) {
    const int error = RenameNoReplace(from, to);
    return error ? std::strerror(error) : std::string();
}

// The copy's settings: the device's facts and the page's choices.
RescueSettings backupSettings(const DeviceFacts& device, DeviceToolsView& view, const std::string& mapPath,
                              std::uint8_t source) {
    RescueSettings settings;
    settings.sectorSize = device.sectorSize;
    settings.chunkBytes = device.readBytes;
    settings.retries = view.RetryPasses();
    settings.firstPassOnly = view.FirstPassOnly();
    settings.mapPath = mapPath;
    settings.commandLine = "camrescue backup of " + DriveName(source) + " (" + DriveSourceDescription(source) + ")";
    return settings;
}

// A backup that read everything it could: done, with the unreadable sectors named.
void tellBackedUp(DeviceToolOutcome& outcome, const RescueMap& map, std::uint32_t bps, const std::string& mapPath) {
    const std::uint64_t badBytes = map.bytesWith(mapstatus::BadSector);
    outcome.result = DeviceToolResult::Completed;
    outcome.badSectors = badBytes / bps;
    if (badBytes == 0) {
        Show(Text(storetext::CardBackedUp), kInformation);
        return;
    }
    outcome.badSectorList = BadSectorList(map, bps, SIZE_MAX);
    Show(Text(storetext::CardBackedUp) + "\r\n" + UnreadableSectorsText(outcome.badSectors, BadSectorList(map, bps), mapPath),
         kWarning);
}

}  // namespace

DeviceToolOutcome BackUpDevice(std::uint8_t bDrive, DeviceToolsView& view) {
    PageRelease release(view);
    DeviceToolOutcome outcome;

    // The whole device: a partition's disk, every partition and the space between.
    const std::uint8_t source = BackupSourceDrive(bDrive);
    const auto sourceCard = std::make_shared<DriveDevice>(source);
    DeviceFacts device;
    if (!readDeviceFacts(*sourceCard, device)) return outcome;
    const std::uint64_t bps = device.sectorSize;
    const std::uint64_t totalBytes = device.bytes;
    const std::uint64_t totalSectors = totalBytes / bps;
    const std::int64_t interval = PacingInterval(static_cast<double>(totalBytes), static_cast<std::int32_t>(device.readBytes));
    const std::string node = blockNodeOf(source);
    const CardReader readCard = [&](std::uint64_t pos, std::span<std::uint8_t> out) {
        return readDrive(*sourceCard, node, pos, out);
    };

    std::string path, writeTo;
    std::optional<RescueMap> resumed;
    ImageLock lock;
    bool newImage = false;
    {
        const std::string suggestedName =
            SuggestedImageName(DescribeDrive(static_cast<char>('A' + bDrive - 1)).label, todayIso());
        const std::optional<DriveEntry> entry = DriveMap::instance().entry(source);
        const CardIdentity card = ReadCardIdentity(readCard, totalBytes, device.sectorSize, entry ? entry->sourcePath : "");
        const Choice choice = chooseImage(suggestedName, card, readCard, lock, resumed, path, writeTo);
        if (choice != Choice::Chosen) {
            outcome.result = choice == Choice::Cancelled ? DeviceToolResult::Cancelled
                             : choice == Choice::Failed  ? DeviceToolResult::Failed
                                                         : DeviceToolResult::Refused;
            return outcome;
        }
        if (!resumed) {
            resumed.emplace(totalBytes);
            resumed->cardIdentity = card.text();
            newImage = true;
        }
    }
    // Until it is complete the image is the partial one, under its own name.
    outcome.imagePath = writeTo;
    const std::string mapPath = MapPathFor(path);

    // A device image never goes onto a drive without room for all of it.
    const double needed = static_cast<double>(totalBytes) - (newImage ? 0.0 : static_cast<double>(fileLength(writeTo)));
    if (view.FreeBytes(writeTo) < needed) {
        Show(Text(storetext::NoSpaceForImage), kInformation);
        return outcome;
    }
    outcome.bytesTotal = totalBytes;

    int openError = 0;
    std::unique_ptr<ImageFile> image = ImageFile::open(writeTo, newImage, totalBytes, openError);
    if (!image) {
        Show(Text(storetext::ImageCannotBeCreated), kWarning);
        outcome.result = DeviceToolResult::Failed;
        return outcome;
    }
    RescueMap map = std::move(*resumed);
    try {
        ui().pumpEvents();
        if (const std::string why = map.save(mapPath, "camrescue backup of " + DriveName(source)); !why.empty()) {
            outcome.result = DeviceToolResult::Failed;
            outcome.bytesDone = map.bytesWith(mapstatus::Finished);
            Show(desktopTexts().format(DesktopLine::MapNotWritten, {why}), kWarning);
            return outcome;
        }

        RescueCopy copy(readCard, *image, map, backupSettings(device, view, mapPath, source));
        std::int64_t reads = 0;
        copy.onProgress = [&](const RescueProgress& p) {
            ++reads;
            view.ShowRescueProgress(p);
            // The copying phase hands over on the run frame's pacing; the
            // sector-by-sector phases after every read (a bad sector is slow).
            if (p.phase != mapstatus::NonTried || PacingDue(interval, reads)) ui().pumpEvents();
            return p.read < p.total && view.StopRequested();
        };
        const RescueResult r = copy.run();
        outcome.firstPassSeconds = r.firstPassSeconds;

        const std::uint64_t badBytes = map.bytesWith(mapstatus::BadSector);
        outcome.badBytes = badBytes + map.bytesWith(mapstatus::NonTrimmed) + map.bytesWith(mapstatus::NonScraped);
        outcome.bytesDone = map.bytesWith(mapstatus::Finished);
        const std::uint64_t sectorsDone = outcome.bytesDone / bps;
        const auto stoppedLine = [&](const std::string& first, const std::string& reason = {}) {
            const double ratio = totalSectors ? static_cast<double>(sectorsDone) / static_cast<double>(totalSectors) : 0;
            return first + "\r\n" + Text(storetext::BackupStoppedAfter) + " " + std::to_string(sectorsDone) + " " + Text(storetext::SectorsOfWord) + " " +
                   std::to_string(totalSectors) + " " + Text(storetext::SectorsWord) + " (" + FormatPercent(ratio) + ")\r\n" +
                   PartialImageNote(writeTo) + "\r\n" + ContinueBackupNote(path) +
                   (reason.empty() ? std::string() : "\r\n(" + reason + ")");
        };
        if (r.end == RescueEnd::Finished) {
            // Unread areas at the very end are zeros too: the image is the card's length.
            if (const int err = image->extendTo(totalBytes); err != 0) {
                outcome.result = DeviceToolResult::Failed;
                Show(stoppedLine(Text(storetext::ImageUnwritable), std::strerror(err)), kWarning);
                return outcome;
            }
            image.reset();
            if (const std::string why = giveFinalName(writeTo, path); !why.empty()) {
                outcome.result = DeviceToolResult::Failed;
                Show(Text(storetext::CardBackedUp) + "\r\n" +
                         desktopTexts().format(DesktopLine::ImageNotRenamed, {path, why, writeTo}),
                     kWarning);
                return outcome;
            }
            outcome.imagePath = path;
            tellBackedUp(outcome, map, static_cast<std::uint32_t>(bps), mapPath);
        } else if (r.end == RescueEnd::FirstPassDone) {
            outcome.result = DeviceToolResult::Stopped;
            Show(stoppedLine(desktopTexts().line(DesktopLine::FirstPassDone)), kInformation);
        } else if (r.end == RescueEnd::Stopped) {
            outcome.result = DeviceToolResult::Stopped;
            Show(stoppedLine(StoppedAtRequestText()), kWarning);
        } else if (r.end == RescueEnd::ReaderGone) {
            outcome.result = DeviceToolResult::Failed;
            outcome.readerGone = true;
            Show(stoppedLine(ReaderGoneText()), kWarning);
        } else if (r.end == RescueEnd::WriteFailed) {
            outcome.result = DeviceToolResult::Failed;
            Show(stoppedLine(Text(storetext::ImageUnwritable), r.error), kWarning);
        } else {
            outcome.result = DeviceToolResult::Failed;
            Show(stoppedLine(desktopTexts().format(DesktopLine::MapNotWritten, {r.error})), kWarning);
        }
    } catch (const std::exception& e) {
        // A raised error's text is its description.
        outcome.result = DeviceToolResult::Failed;
        outcome.bytesDone = map.bytesWith(mapstatus::Finished);
        Show(Text(storetext::UnexpectedError) + " " + e.what() + "\r\n" + PartialImageNote(writeTo), kWarning);
    }
    return outcome;
}

}  // namespace camrescue
