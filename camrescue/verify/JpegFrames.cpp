// Motion-JPEG clips (the AVIs and MOVs of older cameras): each frame is a
// JPEG picture, decoded by the same check as a photo. The media libraries
// conceal a broken frame; the picture check sees it, and says which frame.
#include "camrescue/verify/FormatChecks.h"

#include "camrescue/carve/Families.h"
#include "camrescue/carve/FileByteSource.h"
#include "camrescue/carve/MovieSamples.h"
#include "camrescue/carve/formats/Format.h"

#include <fcntl.h>
#include <unistd.h>

namespace camrescue::verify::detail {
namespace {

// The frames of a clip whose frames are JPEG pictures; empty for other clips.
std::vector<carve::MovieSample> jpegFramesOf(carve::ByteSource& src, const std::string& ext) {
    const formats::Format* format = formats::FindFormat(ext);
    if (!format) return {};
    if (format->measure == carve::MeasureRiff) {
        std::vector<carve::MovieSample> frames = carve::AviVideoFrames(src);
        // Only when the first frame is a picture: other codings (DivX, DV) have frames of their own.
        std::uint8_t head[2] = {};
        if (frames.empty() || src.readAt(frames.front().offset, head) != 2 || head[0] != 0xFF || head[1] != 0xD8) return {};
        return frames;
    }
    if (format->measure != carve::MeasureIsoMedia) return {};
    const std::optional<std::vector<carve::MovieTrack>> tracks = carve::ReadMovieTracks(src);
    if (!tracks) return {};
    for (const carve::MovieTrack& t : *tracks)
        if (carve::IsJpegCoding(t.codec)) return t.samples;
    return {};
}

}  // namespace

std::optional<FileCheck> CheckJpegFrames(const std::string& path, const std::string& ext, std::uint64_t size,
                                         const std::string& kind) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    carve::FileByteSource src(fd, size);
    const std::vector<carve::MovieSample> frames = jpegFramesOf(src, ext);
    std::optional<FileCheck> out;
    std::vector<std::uint8_t> bytes;
    for (std::size_t n = 0; n < frames.size() && !out; ++n) {
        const carve::MovieSample& f = frames[n];
        if (f.offset >= size || f.size > size - f.offset || f.size > carve::kMaxPhotoBytes) {
            out = Damaged(kind, "index", "frame " + std::to_string(n + 1) + " lies past the file's end", static_cast<std::int64_t>(size));
            break;
        }
        bytes.resize(static_cast<std::size_t>(f.size));
        if (src.readAt(f.offset, bytes) != bytes.size()) break;
        const FileCheck picture = CheckJpeg(bytes);
        if (picture.status == CheckStatus::Whole) continue;
        const std::int64_t at = static_cast<std::int64_t>(f.offset) + std::max<std::int64_t>(picture.offset, 0);
        out = Damaged(kind, "corrupt",
                      "frame " + std::to_string(n + 1) + " of " + std::to_string(frames.size()) + " (at byte " +
                          std::to_string(f.offset) + ") is a broken picture: " + picture.detail,
                      picture.offset >= 0 ? at : static_cast<std::int64_t>(f.offset));
    }
    ::close(fd);
    return out;
}

}  // namespace camrescue::verify::detail
