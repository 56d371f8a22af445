// MXF, which professional camcorders write to SD cards: a sequence of KLV
// packets (a 16-byte key, a BER length, the value), opened by a header
// partition pack and closed by a footer partition and the random index pack,
// the file's last packet. A closed file's header partition names where its
// footer begins, so the walk goes there instead of over every frame. Without
// a random index pack the length is not known.
#include "camrescue/carve/MediaReading.h"
#include "camrescue/carve/formats/Format.h"

namespace camrescue::formats {

namespace {

using carve::media::be64;
using carve::media::SourceWindow;

constexpr char kPrefix[] = "\x06\x0E\x2B\x34";
constexpr char kPartition[] = "\x06\x0E\x2B\x34\x02\x05\x01\x01\x0D\x01\x02\x01\x01";
constexpr std::uint8_t kHeader = 0x02, kFooter = 0x04, kRandomIndex = 0x11;

bool starts(const sigcat::LittleEndianReader& r) { return r.textAt(0, std::string_view(kPartition, 13)) && r.u8At(13) == kHeader; }

struct Packet {
    std::uint64_t valueAt = 0;
    std::uint64_t end = 0;
    std::uint8_t partitionKind = 0;   // 0: not a partition pack or random index pack
};

// The KLV packet at pos, or nullopt where no packet starts.
std::optional<Packet> packetAt(SourceWindow& w, std::uint64_t pos, std::uint64_t limit) {
    const sigcat::LittleEndianReader r = w.view(pos, 25);
    if (!r.has(0, 17) || !r.textAt(0, std::string_view(kPrefix, 4))) return std::nullopt;
    std::uint64_t length = r.u8At(16);
    std::uint64_t header = 17;
    if (length & 0x80) {
        const unsigned n = length & 0x7F;
        if (n == 0 || n > 8 || !r.has(17, n)) return std::nullopt;
        length = 0;
        for (unsigned k = 0; k < n; ++k) length = (length << 8) | r.u8At(17 + k);
        header += n;
    }
    if (length > limit || pos + header > limit - length) return std::nullopt;
    Packet p{pos + header, pos + header + length, 0};
    if (r.textAt(0, std::string_view(kPartition, 13))) p.partitionKind = r.u8At(13);
    return p;
}

std::optional<carve::Extent> measure(carve::ByteSource& src) {
    const std::uint64_t limit = std::min(src.size(), kMediaCeiling);
    SourceWindow w(src, 64);
    std::optional<Packet> p = packetAt(w, 0, limit);
    if (!p || p->partitionKind != kHeader) return std::nullopt;
    // A closed file names its footer: go there instead of over every frame.
    const std::uint64_t footer = be64(w.view(p->valueAt + 24, 8), 0);
    std::uint64_t pos = p->end;
    if (footer > pos && footer < limit) {
        if (const std::optional<Packet> f = packetAt(w, footer, limit); f && f->partitionKind == kFooter) pos = footer;
    }
    for (std::uint64_t packets = 0; pos < limit && packets < (1u << 24); ++packets) {
        p = packetAt(w, pos, limit);
        if (!p) break;
        if (p->partitionKind == kRandomIndex) return carve::Extent{p->end, {}};
        pos = p->end;
    }
    // No random index pack: a file cut short, or one whose end cannot be told
    // from the data behind it.
    return std::nullopt;
}

}  // namespace

extern const Format kMxf;
const Format kMxf{"MXF video", "MXF", Family::Video, kMediaCeiling, starts, measure, Check::Media, Thumb::VideoFrame};

}  // namespace camrescue::formats
