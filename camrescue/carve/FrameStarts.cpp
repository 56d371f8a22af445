// Whether a movie's video frames start where its sample tables put them: an
// H.264 or H.265 sample is a row of NAL units, each after its big-endian
// length, that ends exactly where the sample ends, and each unit's header has
// its forbidden bit clear and a type the standard defines; a Motion-JPEG
// sample begins with FF D8. A cluster out of place where a frame begins, or a
// movie whose pieces were joined at the wrong place, breaks this at once.
#include "camrescue/carve/MediaReading.h"
#include "camrescue/carve/MovieSamples.h"

namespace camrescue::carve {
namespace {

using media::fourCc;
using media::SourceWindow;

enum class Coding { Avc, Hevc, Jpeg, Other };

Coding codingOf(const MovieTrack& t) {
    switch (t.codec) {
        case fourCc("avc1"):
        case fourCc("avc3"): return t.nalLengthBytes ? Coding::Avc : Coding::Other;
        case fourCc("hvc1"):
        case fourCc("hev1"): return t.nalLengthBytes ? Coding::Hevc : Coding::Other;
        default: return IsJpegCoding(t.codec) ? Coding::Jpeg : Coding::Other;
    }
}

bool nalHeaderRight(Coding coding, const sigcat::LittleEndianReader& r, std::size_t at) {
    if (!r.has(at, coding == Coding::Hevc ? 2 : 1)) return false;
    const unsigned b0 = r.u8At(at);
    if (b0 & 0x80) return false;   // forbidden_zero_bit
    if (coding == Coding::Avc) {
        const unsigned type = b0 & 0x1F;
        return type >= 1 && type <= 23;
    }
    const unsigned type = (b0 >> 1) & 0x3F;
    const unsigned temporalIdPlus1 = r.u8At(at + 1) & 7;
    return type <= 47 && temporalIdPlus1 != 0;
}

bool frameRight(SourceWindow& w, Coding coding, unsigned lengthBytes, const MovieSample& s) {
    if (s.size == 0) return true;   // an empty sample holds nothing to misplace
    if (coding == Coding::Jpeg) {
        const sigcat::LittleEndianReader r = w.view(s.offset, 2);
        return r.has(0, 2) && r.u8At(0) == 0xFF && r.u8At(1) == 0xD8;
    }
    const std::uint64_t end = s.offset + s.size;
    std::uint64_t pos = s.offset;
    while (pos < end) {
        if (end - pos < lengthBytes + 1u) return false;
        const sigcat::LittleEndianReader r = w.view(pos, lengthBytes + 2);
        if (!r.has(0, lengthBytes + 1)) return false;
        std::uint64_t length = 0;
        for (unsigned k = 0; k < lengthBytes; ++k) length = (length << 8) | r.u8At(k);
        if (length == 0 || length > end - pos - lengthBytes) return false;
        if (!nalHeaderRight(coding, r, lengthBytes)) return false;
        pos += lengthBytes + length;
    }
    return true;
}

}  // namespace

bool IsJpegCoding(std::uint32_t codec) {
    return codec == fourCc("jpeg") || codec == fourCc("mjpa") || codec == fourCc("AVDJ") || codec == fourCc("dmb1");
}

FrameStartCheck CheckFrameStarts(ByteSource& src, const std::vector<MovieTrack>& tracks) {
    SourceWindow w(src, 64 << 10);
    FrameStartCheck out;
    for (const MovieTrack& t : tracks) {
        const Coding coding = codingOf(t);
        if (coding == Coding::Other) continue;
        for (const MovieSample& s : t.samples) {
            if (!frameRight(w, coding, t.nalLengthBytes, s)) return {FrameStarts::Wrong, s.offset};
            out.verdict = FrameStarts::Right;
        }
    }
    return out;
}

}  // namespace camrescue::carve
