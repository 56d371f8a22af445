// MP3 files: an optional ID3v2 tag (its size in four 7-bit bytes, ten more
// with a footer), then MPEG audio frames, each header giving the frame's
// length from its version, layer, bit rate, sample rate and padding bit, and
// at the end optional APE and ID3v1 ("TAG", 128 bytes) tags.
//
// The frames are walked until a header is missing or changes version, layer
// or sample rate (another stream); at least three frames in a row must be
// there. When the first frame carries an encoder's Xing/Info header with the
// stream's byte count, the audio ends there even if frames seem to go on.
#include "camrescue/carve/Families.h"
#include "camrescue/carve/MediaReading.h"

#include <algorithm>

namespace camrescue::carve {
namespace {

using media::SourceWindow;

constexpr int kMinFrames = 3;

struct FrameHeader {
    unsigned version = 0;     // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    unsigned layer = 0;       // 1 layer III, 2 layer II, 3 layer I (as coded)
    unsigned sampleRate = 0;  // Hz
    std::uint64_t length = 0;
};

std::optional<FrameHeader> readFrameHeader(const sigcat::LittleEndianReader& r) {
    if (!r.has(0, 4)) return std::nullopt;
    const unsigned b1 = r.u8At(1), b2 = r.u8At(2), b3 = r.u8At(3);
    if (r.u8At(0) != 0xFF || (b1 & 0xE0) != 0xE0) return std::nullopt;
    FrameHeader h;
    h.version = (b1 >> 3) & 3;
    h.layer = (b1 >> 1) & 3;
    const unsigned bitrateIndex = b2 >> 4, rateIndex = (b2 >> 2) & 3, padding = (b2 >> 1) & 1;
    if (h.version == 1 || h.layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3 || (b3 & 3) == 2)
        return std::nullopt;
    static constexpr unsigned kBitrates[2][3][15] = {
        // MPEG-1: layer III, II, I
        {{0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
         {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448}},
        // MPEG-2 and 2.5: layer III, II, I
        {{0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256}},
    };
    static constexpr unsigned kRates[3] = {44100, 48000, 32000};
    const bool mpeg1 = h.version == 3;
    const std::uint64_t bitrate = kBitrates[mpeg1 ? 0 : 1][h.layer - 1][bitrateIndex] * 1000ull;
    h.sampleRate = kRates[rateIndex] >> (mpeg1 ? 0 : h.version == 2 ? 1 : 2);
    if (h.layer == 3) {
        h.length = (12 * bitrate / h.sampleRate + padding) * 4;
    } else if (h.layer == 1 && !mpeg1) {
        h.length = 72 * bitrate / h.sampleRate + padding;
    } else {
        h.length = 144 * bitrate / h.sampleRate + padding;
    }
    return h;
}

// The stream's byte count from a Xing/Info header in the first frame, or 0.
std::uint64_t encoderByteCount(const sigcat::LittleEndianReader& frame, const FrameHeader& h) {
    const bool mono = (frame.u8At(3) >> 6) == 3;
    const std::size_t sideInfo = h.version == 3 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    const std::size_t at = 4 + sideInfo;
    const std::uint32_t tag = media::be32(frame, at);
    if (tag != media::fourCc("Xing") && tag != media::fourCc("Info")) return 0;
    const std::uint32_t flags = media::be32(frame, at + 4);
    if (!(flags & 2)) return 0;
    return media::be32(frame, at + 8 + ((flags & 1) ? 4 : 0));
}

}  // namespace

std::optional<Extent> MeasureMp3(ByteSource& src) {
    const std::uint64_t limit = std::min(src.size(), kMaxMediaBytes);
    SourceWindow w(src, 64 << 10);
    std::uint64_t pos = 0;
    {
        const sigcat::LittleEndianReader id3 = w.view(0, 10);
        if (id3.has(0, 10) && media::be32(id3, 0) >> 8 == 0x494433) {  // "ID3"
            std::uint64_t size = 0;
            for (std::size_t i = 6; i < 10; ++i) {
                if (id3.u8At(i) & 0x80) return std::nullopt;
                size = size << 7 | id3.u8At(i);
            }
            const bool footer = id3.u8At(3) >= 4 && (id3.u8At(5) & 0x10);
            pos = 10 + size + (footer ? 10 : 0);
        }
    }
    const std::uint64_t audioStart = pos;
    std::optional<FrameHeader> first;
    std::uint64_t declaredEnd = 0;
    int frames = 0;
    // Every frame takes at least 24 bytes, so the walk ends within the limit.
    while (pos < limit) {
        const sigcat::LittleEndianReader r = w.view(pos, 4 + 32 + 12);
        std::optional<FrameHeader> h = readFrameHeader(r);
        if (!h || h->length < 4 || h->length > limit - pos) break;
        if (first && (h->version != first->version || h->layer != first->layer || h->sampleRate != first->sampleRate))
            break;
        if (!first) {
            first = h;
            const std::uint64_t count = encoderByteCount(r, *h);
            if (count >= h->length && count <= limit - audioStart) declaredEnd = audioStart + count;
        }
        ++frames;
        pos += h->length;
        if (pos == declaredEnd) break;
    }
    if (frames < kMinFrames && !(frames > 0 && pos == declaredEnd)) return std::nullopt;

    // Tags behind the audio: an APE tag (with its header, or by its footer
    // alone), then an ID3v1 tag.
    const sigcat::LittleEndianReader ape = w.view(pos, 32);
    if (ape.has(0, 32) && limit - pos >= 32 && media::be64(ape, 0) == 0x4150455441474558ull) {  // "APETAGEX"
        const std::uint64_t size = ape.u32At(12);  // items and footer
        const std::uint32_t flags = ape.u32At(20);
        if ((flags & (1u << 29)) && size >= 32 && size <= limit - pos - 32) pos += 32 + size;
        else if (!(flags & (1u << 29)) && size == 32) pos += 32;  // a footer-only tag without items
    }
    const sigcat::LittleEndianReader tag = w.view(pos, 3);
    if (tag.has(0, 3) && tag.u8At(0) == 'T' && tag.u8At(1) == 'A' && tag.u8At(2) == 'G' && limit - pos >= 128) pos += 128;
    return Extent{pos, {}};
}

}  // namespace camrescue::carve
