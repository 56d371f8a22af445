#pragma once
// What an MP3 file's own headers say of where its sound lies: the ID3v2 tag
// at its start, the Xing or Info frame a LAME-style encoder writes first
// (with the count of the frames that follow), and the length of each MPEG
// audio frame, so that the check can tell a hole before the first frame the
// demuxer gives, and frames missing from the count.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace camrescue::verify {

// The length in bytes of the MPEG audio frame whose header starts `header`
// (four bytes at least); nullopt when they are no frame header.
std::optional<std::uint32_t> MpegAudioFrameLength(std::span<const std::uint8_t> header);

struct Mp3Layout {
    std::int64_t audioStart = 0;           // behind the ID3v2 tag
    std::optional<std::uint32_t> frames;   // the Xing/Info frame's count of the frames after it
    // LAME and FFmpeg count the frames behind their Info frame exactly; other
    // encoders may count it too.
    bool exactCount = false;
};

// Read from the file's first bytes; nullopt when it cannot be read.
std::optional<Mp3Layout> ReadMp3Layout(const std::string& path);

// Where the first frame the demuxer gives should lie: the bytes from
// audioStart to firstPacket must be whole frames one behind the other (an
// Info frame, which the demuxer does not give). -1 when they are; else the
// byte where the chain of frames breaks (zeros only there are padding, no hole).
std::int64_t FirstHoleBefore(const std::string& path, const Mp3Layout& layout, std::int64_t firstPacket);

}  // namespace camrescue::verify
