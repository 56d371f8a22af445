// Device image restore: an image file of exactly the drive's capacity written
// back onto the drive from its first byte, after the person confirms.

#include "camrescue/shell/StoreTexts.h"
#include "camrescue/tools/DeviceTools.h"
#include "camrescue/tools/BlockWrite.h"
#include "camrescue/tools/DeviceToolsInternal.h"


#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <span>
#include <vector>

namespace camrescue {

using namespace tools_detail;

namespace {

// The length of a file (or a block device) in bytes; -1 when it cannot be opened.
std::int64_t imageLength(const std::string& path) {
    int fd;
    do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    const off_t end = ::lseek(fd, 0, SEEK_END);
    ::close(fd);
    return end < 0 ? -1 : static_cast<std::int64_t>(end);
}

// The image, read strictly in sequence.
class ImageReader {
public:
    explicit ImageReader(const std::string& path) {
        do fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        while (fd_ < 0 && errno == EINTR);
        if (fd_ < 0) throw errorFromErrno(errno, "RestoreDevice");
    }
    ~ImageReader() { close(); }
    ImageReader(const ImageReader&) = delete;
    ImageReader& operator=(const ImageReader&) = delete;

    // Fills the whole span or raises: a short image never puts stale buffer
    // bytes onto the drive.
    void readNext(std::span<std::uint8_t> out) {
        std::size_t done = 0;
        while (done < out.size()) {
            const ssize_t r = ::read(fd_, out.data() + done, out.size() - done);
            if (r < 0) {
                if (errno == EINTR) continue;
                throw errorFromErrno(errno, "RestoreDevice");
            }
            if (r == 0)
                throw RaisedError(62, "RestoreDevice",
                                  "The image file ended after " + std::to_string(offset_ + done) + " bytes.");
            done += static_cast<std::size_t>(r);
        }
        offset_ += done;
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    std::uint64_t offset_ = 0;
};

}  // namespace

DeviceToolOutcome RestoreDevice(std::uint8_t bDrive, DeviceToolsView& view) {
    PageRelease release(view);
    DeviceToolOutcome outcome;

    // Choosing: nothing is opened and nothing written until the person agrees.
    RunFacts facts;
    if (!ReadRunFacts(bDrive, Text(storetext::RestoreBootSectorUnreadable) + "\r\n" + Text(storetext::InsertedAndFormatted), facts)) return outcome;
    const double capacity = facts.capacity;
    std::int32_t chunkSize = (facts.chunkSize / facts.boot.bytesPerSector) * facts.boot.bytesPerSector;
    outcome.bytesTotal = static_cast<std::uint64_t>(capacity);

    std::string path;
    for (;;) {
        path = AskForImageFile(Text(storetext::OpenImageTitle), 0x1000, false);
        if (path.empty()) {
            outcome.result = DeviceToolResult::Cancelled;
            return outcome;
        }
        // Lengths and capacity compare as 64-bit counts: images of 2 GiB and
        // more are restored like small ones.
        const std::int64_t length = imageLength(path);
        if (length >= 0 && static_cast<std::uint64_t>(length) == outcome.bytesTotal) break;
        Show(Text(storetext::SizesDiffer) + "\r\n" + Text(storetext::SameSizeImage), kWarning);
    }
    outcome.imagePath = path;

    // Two answers, the card and the image named; Enter keeps the card.
    const std::string question = Text(storetext::RestoreReplaces) + "\r\n" + Text(storetext::RestoreQuestion) + "\r\n\r\n" + CardLine(bDrive) + "\r\n" +
                                 desktopTexts().line(DesktopLine::ImageFileWord) + " " + path;
    if (ui().ask(question, Text(storetext::DeviceToolsTitle), Buttons::YesNo, kWarning, Answer::No) != Answer::Yes) {
        outcome.result = DeviceToolResult::Cancelled;
        return outcome;
    }

    std::shared_ptr<DriveDevice> drive;
    std::uint64_t reached = 0;
    try {
        ImageReader image(path);
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(chunkSize), 0);
        ui().pumpEvents();

        std::string errorText;
        drive = OpenDriveForWriting(bDrive, errorText);
        if (!drive) {
            image.close();
            Show(errorText, kWarning);
            outcome.result = DeviceToolResult::Refused;
            return outcome;
        }

        BlockWrite run;
        run.drive = drive.get();
        run.to = outcome.bytesTotal;
        run.blockBytes = static_cast<std::uint32_t>(chunkSize);
        run.progressTotal = outcome.bytesTotal;
        const BlockWriteEnd end = WriteBlocks(
            run,
            [&](std::uint64_t at, std::size_t n) {
                reached = at;   // written so far, should the image fail now
                const std::span<std::uint8_t> block(buffer.data(), n);
                image.readNext(block);
                return std::span<const std::uint8_t>(block);
            },
            view);
        reached = end.reached;
        errorText = end.error;
        const bool stopped = end.stopped;
        if (!errorText.empty()) {
            const double at = static_cast<double>(end.reached);
            errorText += "\r\n" + Text(storetext::RestoringStoppedAfter) + " " + Digits(at) + " " + Text(storetext::BytesWord) + " " + Digits(capacity) +
                         " " + Text(storetext::BytesInTotal) + " (" + FormatPercent(at / capacity) + ")";
        }

        // The drive is closed (its written bytes flushed) before the person
        // is told the card is restored.
        image.close();
        drive.reset();
        ReportDriveRunEnd(outcome, errorText, stopped, reached, storetext::CardRestored);
    } catch (const std::exception& e) {
        drive.reset();
        ReportDriveRunError(outcome, e, reached);
    }
    return outcome;
}

}  // namespace camrescue
