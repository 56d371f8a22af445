// MPEG streams from cameras: program streams (MPG) and transport streams
// (AVCHD MTS with 192-byte packets, plain M2T with 188-byte packets). Neither
// states its length anywhere; both are walked packet by packet through a large
// buffer.
//
// Program stream: pack headers (00 00 01 BA, MPEG-1 or MPEG-2 form), system
// headers (BB) and PES packets (BC to FF, a 16-bit length) follow each other
// until the program end code (00 00 01 B9), which closes the file. Writers
// that leave the end code out end the file where the packets stop: at the end
// of the last whole packet before bytes that are no packet. Another stream
// behind the file is told by its clock: a pack whose system clock lies before
// the previous pack's starts a different recording.
//
// Transport stream: fixed-size packets, each with the sync byte 47 at its
// place; the file ends at the first packet without it. Another stream behind
// the file (two clips one behind the other on the card) keeps the packets in
// step, so the program association table's continuity counter is followed
// too: the table repeats all through a stream with its counter going up by
// one, and a copy whose counter jumps belongs to another stream. (The
// arrival times of 192-byte packets would tell as well, but not every writer
// fills them in.)
#include "camrescue/carve/Families.h"
#include "camrescue/carve/MediaReading.h"

#include <algorithm>

namespace camrescue::carve {
namespace {

using media::SourceWindow;

constexpr std::size_t kStreamWindow = 256 << 10;

bool startCodeAt(const sigcat::LittleEndianReader& r) {
    return r.has(0, 4) && r.u8At(0) == 0 && r.u8At(1) == 0 && r.u8At(2) == 1;
}

struct Pack {
    std::uint64_t length = 0;
    std::uint64_t clock = 0;  // system clock reference (90 kHz part)
};

// A pack header at the start of r, with its marker bits where they belong.
std::optional<Pack> readPack(const sigcat::LittleEndianReader& r) {
    auto b = [&](std::size_t i) { return static_cast<std::uint64_t>(r.u8At(i)); };
    if (!r.has(0, 12)) return std::nullopt;
    if ((b(4) & 0xF1) == 0x21) {  // MPEG-1: 12 bytes
        if (!(b(6) & 1) || !(b(8) & 1) || !(b(9) & 0x80) || !(b(11) & 1)) return std::nullopt;
        const std::uint64_t clock = ((b(4) >> 1) & 7) << 30 | b(5) << 22 | (b(6) >> 1) << 15 | b(7) << 7 | b(8) >> 1;
        return Pack{12, clock};
    }
    if ((b(4) & 0xC4) == 0x44) {  // MPEG-2: 14 bytes and up to 7 stuffing bytes
        if (!r.has(0, 14) || !(b(6) & 4) || !(b(8) & 4) || !(b(9) & 1) || (b(12) & 3) != 3) return std::nullopt;
        const std::uint64_t clock = ((b(4) >> 3) & 7) << 30 | (b(4) & 3) << 28 | b(5) << 20 | (b(6) >> 3) << 15 |
                                    (b(6) & 3) << 13 | b(7) << 5 | b(8) >> 3;
        return Pack{14 + (b(13) & 7), clock};
    }
    return std::nullopt;
}

}  // namespace

std::optional<Extent> MeasureMpegProgram(ByteSource& src) {
    const std::uint64_t limit = std::min(src.size(), kMaxMediaBytes);
    SourceWindow w(src, kStreamWindow);
    std::uint64_t pos = 0;
    std::uint64_t lastClock = 0;
    bool packSeen = false;
    std::uint64_t streamPackets = 0;  // audio, video and private data, not padding
    // Every step moves at least 4 bytes, so the walk ends within the limit.
    while (pos < limit) {
        const sigcat::LittleEndianReader r = w.view(pos, 32);
        if (!startCodeAt(r)) break;
        const std::uint8_t id = r.u8At(3);
        std::uint64_t length = 0;
        if (id == 0xB9) {
            if (!packSeen || streamPackets == 0 || limit - pos < 4) return std::nullopt;
            return Extent{pos + 4, {}};
        }
        if (id == 0xBA) {
            std::optional<Pack> pack = readPack(r);
            if (!pack || (packSeen && pack->clock < lastClock)) break;
            packSeen = true;
            lastClock = pack->clock;
            length = pack->length;
        } else if (id == 0xBB) {  // system header: fixed fields, then 3 bytes a stream
            const std::uint64_t fields = media::be16(r, 4);
            if (!r.has(0, 12) || fields < 6 || (fields - 6) % 3 != 0 || !(r.u8At(6) & 0x80) || !(r.u8At(8) & 1) ||
                !(r.u8At(10) & 0x20))
                break;
            length = 6 + fields;
        } else if (id >= 0xBC) {  // PES packets
            if (!r.has(0, 6)) break;
            length = 6 + static_cast<std::uint64_t>(media::be16(r, 4));
            if (id != 0xBC && id != 0xBE) ++streamPackets;
        } else {
            break;
        }
        if (!packSeen || length > limit - pos) break;
        pos += length;
    }
    // The file must open with a pack and carry some audio or video.
    if (!packSeen || streamPackets == 0) return std::nullopt;
    return Extent{pos, {}};
}

std::optional<Extent> MeasureMpegTransport(ByteSource& src) {
    const std::uint64_t limit = std::min(src.size(), kMaxMediaBytes);
    SourceWindow w(src, kStreamWindow);
    // The packet size is the one under which the first packets keep their sync bytes.
    std::size_t packet = 0;
    std::size_t syncAt = 0;
    for (const std::size_t size : {std::size_t{192}, std::size_t{188}}) {
        const std::size_t at = size == 192 ? 4 : 0;
        const sigcat::LittleEndianReader r = w.view(0, 3 * size);
        if (r.u8At(at) == 0x47 && r.u8At(at + size) == 0x47 && r.u8At(at + 2 * size) == 0x47) {
            packet = size;
            syncAt = at;
            break;
        }
    }
    if (packet == 0) return std::nullopt;
    std::uint64_t pos = 0;
    int lastTableCounter = -1;
    while (limit - pos >= packet) {
        const sigcat::LittleEndianReader r = w.view(pos, packet);
        if (!r.has(0, packet) || r.u8At(syncAt) != 0x47) break;
        const unsigned pid = (r.u8At(syncAt + 1) & 0x1Fu) << 8 | r.u8At(syncAt + 2);
        const bool payload = (r.u8At(syncAt + 3) & 0x10) != 0;
        if (pid == 0 && payload) {
            const int counter = r.u8At(syncAt + 3) & 0x0F;
            if (lastTableCounter >= 0 && counter != ((lastTableCounter + 1) & 0x0F)) break;
            lastTableCounter = counter;
        }
        pos += packet;
    }
    if (pos < 3 * packet) return std::nullopt;
    return Extent{pos, {}};
}

}  // namespace camrescue::carve
