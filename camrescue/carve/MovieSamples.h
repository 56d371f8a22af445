#pragma once
// Where the samples of an ISO media movie (MP4, MOV, 3GP) lie, as its sample
// tables say, and whether each video frame starts where they put it; the same
// for an AVI and its index. A movie put back together from pieces is taken
// only when its frames start right.

#include "camrescue/carve/StructureReader.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace camrescue::carve {

struct MovieSample {
    std::uint64_t offset = 0;   // from the file's first byte
    std::uint64_t size = 0;
};

struct MovieTrack {
    std::uint32_t codec = 0;          // the first sample entry's type: avc1, hvc1, mp4a, jpeg ...
    unsigned nalLengthBytes = 0;      // H.264 and H.265: the width of each NAL unit's length; 0 otherwise
    // In the table's order. A track whose samples all have one size (PCM
    // sound) gives each chunk as one sample.
    std::vector<MovieSample> samples;
};

// The tracks of the movie in src; nullopt when it has no movie box, or one
// whose tables cannot be followed. At most kMaxSamples samples are listed.
std::optional<std::vector<MovieTrack>> ReadMovieTracks(ByteSource& src);
inline constexpr std::size_t kMaxSamples = 16u << 20;

enum class FrameStarts : std::uint8_t {
    Right,    // every frame of every video track whose frames can be told starts with its header
    Wrong,    // a frame does not (badOffset: its first byte)
    Untold,   // no track's frames can be told (sound only, or a coding not known here)
};

struct FrameStartCheck {
    FrameStarts verdict = FrameStarts::Untold;
    std::uint64_t badOffset = 0;
};

// H.264 and H.265 frames are NAL units, each after its length, that fill the
// sample exactly; a Motion-JPEG frame starts with a JPEG's start of image.
FrameStartCheck CheckFrameStarts(ByteSource& src, const std::vector<MovieTrack>& tracks);

// An AVI's index (idx1) names each chunk of its movie list with its id and
// size: Right when every entry finds that chunk header where it points,
// Untold when the file has no such index.
FrameStartCheck CheckAviIndex(ByteSource& src);

// The video frames of an AVI as its index (idx1) lists them: each "##dc" or
// "##db" chunk's data. Empty when it has no index.
std::vector<MovieSample> AviVideoFrames(ByteSource& src);

// Whether a track's frames are Motion-JPEG pictures.
bool IsJpegCoding(std::uint32_t codec);

}  // namespace camrescue::carve
