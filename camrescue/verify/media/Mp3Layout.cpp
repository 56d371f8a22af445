/*
 * Works out where the sound of an MP3 file starts and whether the bytes before the demuxer's first
 * packet form an unbroken chain of frames. ReadMp3Layout steps over the ID3v2 tags and reads the
 * frame count from the first frame. FirstHoleBefore then takes that layout and walks from
 * audioStart, one frame length at a time. Both rely on MpegAudioFrameLength, which derives a
 * frame's length from its four header bytes alone. Each read opens the file anew, so no state is
 * shared between calls.
 */
#include "camrescue/verify/media/Mp3Layout.h"

#include <sigcat/LittleEndianReader.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <vector>

namespace camrescue::verify {

namespace {

// kbit/s by version (MPEG 1 or 2/2.5) and layer (I, II, III); index 0 is "free", 15 is bad.
constexpr std::array<std::array<std::array<std::uint16_t, 16>, 3>, 2> kBitrates = {{
    {{{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}}},
    {{{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}}},
}};
constexpr std::array<std::uint32_t, 3> kRates = {44100, 48000, 32000};

// Gives fewer than n bytes when the file ends early, and none when it cannot be opened or
// positioned, so callers must go by the size of the result.
std::vector<std::uint8_t> readFrom(const std::string& path, std::int64_t at, std::size_t n) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes(n);
    if (!in.seekg(at)) return {};
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(n));
    bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return bytes;
}

std::uint32_t be32(const sigcat::LittleEndianReader& r, std::size_t at) {
    return static_cast<std::uint32_t>(r.u8At(at)) << 24 | static_cast<std::uint32_t>(r.u8At(at + 1)) << 16 |
           static_cast<std::uint32_t>(r.u8At(at + 2)) << 8 | r.u8At(at + 3);
}

}  // namespace

std::optional<std::uint32_t> MpegAudioFrameLength(std::span<const std::uint8_t> header) {
    const sigcat::LittleEndianReader r(header);
    if (!r.has(0, 4)) return std::nullopt;
    const std::uint32_t h = be32(r, 0);
    // The top eleven bits of a frame header are all set; this is the sync pattern.
    if ((h & 0xFFE00000u) != 0xFFE00000u) return std::nullopt;
    const unsigned version = (h >> 19) & 3;   // 0: 2.5, 2: 2, 3: 1
    const unsigned layer = (h >> 17) & 3;     // 1: III, 2: II, 3: I
    const unsigned bitrate = (h >> 12) & 15, rateIndex = (h >> 10) & 3, padding = (h >> 9) & 1;
    if (version == 1 || layer == 0 || bitrate == 0 || bitrate == 15 || rateIndex == 3) return std::nullopt;
    const bool mpeg1 = version == 3;
    // The table holds the MPEG 1 rates; version 2 halves them and 2.5 quarters them, so 44100
    // becomes 22050 or 11025.
    const std::uint32_t rate = kRates[rateIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    // The header numbers the layers backwards, so 3 - layer turns layer I (3) into row 0 and layer
    // III (1) into row 2.
    const std::uint32_t kbps = kBitrates[mpeg1 ? 0 : 1][3 - layer][bitrate];
    if (layer == 3) return (12 * kbps * 1000 / rate + padding) * 4;                 // layer I
    if (layer == 1 && !mpeg1) return 72 * kbps * 1000 / rate + padding;             // layer III, MPEG 2 and 2.5
    // For example, the header FF FB 90 00 is MPEG 1 layer III at 128 kbit/s and 44100 Hz: 144 *
    // 128000 / 44100 gives 417 bytes, or 418 with the padding bit set. The division must round
    // down, as the padding bit makes up for the remainder.
    return 144 * kbps * 1000 / rate + padding;
}

std::optional<Mp3Layout> ReadMp3Layout(const std::string& path) {
    Mp3Layout layout;
    // ID3v2 tags, one behind the other: a syncsafe size (seven bits a
    // byte) behind each ten-byte header, and a footer when its flag says so.
    for (int tags = 0; tags < 16; ++tags) {
        const std::vector<std::uint8_t> head = readFrom(path, layout.audioStart, 10);
        const sigcat::LittleEndianReader h(head);
        if (!h.textAt(0, "ID3") || !h.has(6, 4)) break;
        // Size bytes 00 00 02 01 give 2 * 128 + 1 = 257, so audioStart moves on by 267, or by 277
        // with a footer.
        const std::uint32_t size = (h.u8At(6) & 0x7Fu) << 21 | (h.u8At(7) & 0x7Fu) << 14 | (h.u8At(8) & 0x7Fu) << 7 |
                                   (h.u8At(9) & 0x7Fu);
        layout.audioStart += 10 + static_cast<std::int64_t>(size) + ((h.u8At(5) & 0x10) ? 10 : 0);
    }
    // The first frame: a Xing or Info frame names its frame count (flag 1)
    // behind the side information, whose length the version and the channels give.
    const std::vector<std::uint8_t> frame = readFrom(path, layout.audioStart, 2048);
    const sigcat::LittleEndianReader f(frame);
    const std::optional<std::uint32_t> length = MpegAudioFrameLength(frame);
    // Without a frame header here the layout carries only audioStart, and frames stays empty.
    if (!length) return layout;
    const std::uint32_t hdr = be32(f, 0);
    const bool mpeg1 = ((hdr >> 19) & 3) == 3, mono = ((hdr >> 6) & 3) == 3;
    // The tag lies at byte 36 for MPEG 1 stereo, 21 for MPEG 1 mono or MPEG 2 stereo, and 13 for
    // MPEG 2 mono.
    const std::size_t at = 4 + (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17));
    if ((f.textAt(at, "Xing") || f.textAt(at, "Info")) && (be32(f, at + 4) & 1) && f.has(at + 8, 4)) {
        layout.frames = be32(f, at + 8);
        // The search ends with the first frame, so an encoder name in a later frame does not make
        // the count exact.
        for (std::size_t i = at; i + 4 <= std::min<std::size_t>(*length, frame.size()); ++i)
            if (f.textAt(i, "LAME") || f.textAt(i, "Lavf") || f.textAt(i, "Lavc")) layout.exactCount = true;
    }
    return layout;
}

std::int64_t FirstHoleBefore(const std::string& path, const Mp3Layout& layout, std::int64_t firstPacket) {
    if (firstPacket <= layout.audioStart) return -1;
    const std::vector<std::uint8_t> gap =
        readFrom(path, layout.audioStart, static_cast<std::size_t>(std::min<std::int64_t>(firstPacket - layout.audioStart, 1 << 20)));
    std::size_t at = 0;
    while (at < gap.size()) {
        const std::optional<std::uint32_t> length = MpegAudioFrameLength(std::span(gap).subspan(at));
        // Fewer than four bytes left also give no length and end the chain; a length of zero would
        // keep the loop on the same spot.
        if (!length || *length == 0) break;
        at += *length;
    }
    if (at == gap.size()) return -1;
    // Zeros behind the tag (padding a tagger left) are no hole.
    if (std::all_of(gap.begin() + static_cast<std::ptrdiff_t>(std::min(at, gap.size())), gap.end(),
                    [](std::uint8_t b) { return b == 0; }))
        return -1;
    // With audioStart 267 and one 417-byte frame followed by other data, the break is reported at
    // byte 684.
    return layout.audioStart + static_cast<std::int64_t>(at);
}

}  // namespace camrescue::verify
