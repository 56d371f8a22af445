// An AVI's old-style index: idx1, behind the movie list, holds 16 bytes for
// each chunk of that list (its id, flags, offset and size). The offset counts
// from the movie list's "movi" code, or, as a few writers have it, from the
// file's start. Every entry must find a chunk header with its id and size
// there; a piece joined at the wrong place moves the chunks behind it.
#include "camrescue/carve/MediaReading.h"
#include "camrescue/carve/MovieSamples.h"

namespace camrescue::carve {
namespace {

using media::be32;
using media::fourCc;
using media::SourceWindow;

constexpr int kMaxChunks = 1 << 16;

struct AviLayout {
    std::uint64_t movi = 0;      // the "movi" code's offset
    std::uint64_t index = 0;     // idx1's first entry
    std::uint64_t entries = 0;
};

std::optional<AviLayout> layoutOf(SourceWindow& w) {
    const sigcat::LittleEndianReader head = w.view(0, 12);
    if (!head.has(0, 12) || be32(head, 0) != fourCc("RIFF") || be32(head, 8) != fourCc("AVI ")) return std::nullopt;
    const std::uint64_t end = std::min<std::uint64_t>(8 + head.u32At(4), w.sourceSize());
    AviLayout out;
    std::uint64_t at = 12;
    for (int i = 0; i < kMaxChunks && at + 8 <= end; ++i) {
        const sigcat::LittleEndianReader r = w.view(at, 12);
        if (!r.has(0, 8)) return std::nullopt;
        const std::uint32_t id = be32(r, 0);
        const std::uint64_t size = r.u32At(4);
        if (id == fourCc("LIST") && r.has(8, 4) && be32(r, 8) == fourCc("movi")) out.movi = at + 8;
        if (id == fourCc("idx1")) {
            out.index = at + 8;
            out.entries = std::min(size, end - out.index) / 16;
        }
        at += 8 + size + (size & 1);
    }
    if (out.movi == 0 || out.entries == 0) return std::nullopt;
    return out;
}

bool chunkAt(SourceWindow& w, std::uint64_t at, std::uint32_t id, std::uint64_t size) {
    const sigcat::LittleEndianReader r = w.view(at, 8);
    if (!r.has(0, 8)) return false;
    // A "rec " entry names the list that groups a frame's chunks.
    const std::uint32_t expected = id == fourCc("rec ") ? fourCc("LIST") : id;
    return be32(r, 0) == expected && (expected == fourCc("LIST") || r.u32At(4) == size);
}

// One idx1 entry: where it is, the chunk it names, and where that chunk's
// header should be (the base, "movi" or the file's start, as the first entry
// shows). read: the entry's bytes are there.
struct IndexEntry {
    std::uint64_t entryAt = 0;
    std::uint32_t id = 0;
    std::uint64_t size = 0;
    std::uint64_t chunkAt = 0;
    bool read = false;
};

// Calls onEntry(entry, chunks) for each entry in order while it returns true.
template <typename OnEntry>
void walkIndex(ByteSource& src, OnEntry&& onEntry) {
    SourceWindow heads(src, 16);
    const std::optional<AviLayout> layout = layoutOf(heads);
    if (!layout) return;
    SourceWindow index(src, 64 << 10);
    SourceWindow chunks(src, 64);
    std::uint64_t base = layout->movi;
    for (std::uint64_t e = 0; e < layout->entries; ++e) {
        IndexEntry entry;
        entry.entryAt = layout->index + e * 16;
        const sigcat::LittleEndianReader r = index.view(entry.entryAt, 16);
        entry.read = r.has(0, 16);
        if (entry.read) {
            entry.id = be32(r, 0);
            entry.size = r.u32At(12);
            const std::uint64_t offset = r.u32At(8);
            if (e == 0 && !chunkAt(chunks, base + offset, entry.id, entry.size) && chunkAt(chunks, offset, entry.id, entry.size))
                base = 0;
            entry.chunkAt = base + offset;
        }
        if (!onEntry(entry, chunks)) return;
    }
}

}  // namespace

FrameStartCheck CheckAviIndex(ByteSource& src) {
    FrameStartCheck out;
    walkIndex(src, [&](const IndexEntry& e, SourceWindow& chunks) {
        if (!e.read) {
            out = {FrameStarts::Wrong, e.entryAt};
            return false;
        }
        if (!chunkAt(chunks, e.chunkAt, e.id, e.size)) {
            out = {FrameStarts::Wrong, e.chunkAt};
            return false;
        }
        out.verdict = FrameStarts::Right;
        return true;
    });
    return out;
}

std::vector<MovieSample> AviVideoFrames(ByteSource& src) {
    std::vector<MovieSample> frames;
    walkIndex(src, [&](const IndexEntry& e, SourceWindow&) {
        if (!e.read || frames.size() >= kMaxSamples) return false;
        const unsigned kind = e.id & 0xFFFF;
        if ((kind == (('d' << 8) | 'c') || kind == (('d' << 8) | 'b')) && e.size > 0) frames.push_back({e.chunkAt + 8, e.size});
        return true;
    });
    return frames;
}

}  // namespace camrescue::carve
