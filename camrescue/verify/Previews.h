#pragma once
// Pictures of files that are not pictures themselves, for the viewer's
// thumbnails: a raw's embedded preview (LibRaw), a video's first frame
// (libavcodec, scaled with libswscale) and the length of a video or audio
// file. Empty answers when the file holds none or cannot be read.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace camrescue::verify {

// A raw's embedded preview: JPEG bytes, or an 8-bit RGB bitmap.
struct RawPreviewImage {
    bool jpeg = false;
    std::vector<std::uint8_t> bytes;   // JPEG file bytes, or width*height*3 RGB
    int width = 0;
    int height = 0;
};
std::optional<RawPreviewImage> RawPreview(const std::string& path);

// A frame of a video as 8-bit RGB rows (width*3 bytes each), scaled to fit
// maxWidth x maxHeight with its aspect kept.
struct VideoFrameImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
};
std::optional<VideoFrameImage> VideoFrame(const std::string& path, int maxWidth, int maxHeight);

// A HEIF picture (its stored thumbnail where it has one) as 8-bit RGB rows,
// scaled to fit maxWidth x maxHeight.
std::optional<VideoFrameImage> HeifPicture(const std::string& path, int maxWidth, int maxHeight);

// The playing time of a video or audio file in seconds; nullopt when unknown.
std::optional<double> MediaSeconds(const std::string& path);

// "1:05", "12:03:09"; under a second its tenths ("0:00.1")
std::string DurationText(double seconds);

}  // namespace camrescue::verify
