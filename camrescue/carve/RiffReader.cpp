// RIFF files (AVI, WAV): "RIFF", a 32-bit little-endian size, a form type and
// the form's chunks. The file is the RIFF chunk: 8 + size bytes. An AVI over
// 1 GB goes on with further "RIFF" ... "AVIX" chunks right behind the first;
// each is part of the file.
//
// The size alone is not trusted: the chunks inside the form are walked (a few
// reads: an AVI's movie list and index are jumped over whole) and must fill
// it, each with a printable identifier. A WAVE form must hold a data chunk.
// Chunks are padded to an even length. An odd RIFF size is taken as written:
// writers that leave the last chunk unpadded write no pad byte behind it
// either.
#include "camrescue/carve/Families.h"
#include "camrescue/carve/MediaReading.h"

#include <algorithm>

namespace camrescue::carve {
namespace {

using media::fourCc;
using media::SourceWindow;

constexpr int kMaxChunks = 1 << 16;
constexpr int kMaxExtensions = 1 << 10;  // AVIX parts: 64 GB in 1 GB parts needs 64

std::uint32_t codeAt(const sigcat::LittleEndianReader& r, std::size_t off) { return media::be32(r, off); }

// The RIFF chunk at pos with the given form type: its end, when its chunks
// fill it. nullopt when there is no such chunk or its contents do not fit.
std::optional<std::uint64_t> riffEnd(SourceWindow& w, std::uint64_t pos, std::uint64_t limit,
                                     std::uint32_t form, bool needData) {
    if (pos > limit || limit - pos < 20) return std::nullopt;
    const sigcat::LittleEndianReader r = w.view(pos, 20);
    if (!r.has(0, 20) || codeAt(r, 0) != fourCc("RIFF") || codeAt(r, 8) != form) return std::nullopt;
    const std::uint64_t size = r.u32At(4);
    if (size < 4 + 8 || size > limit - pos - 8) return std::nullopt;
    const std::uint64_t end = pos + 8 + size;
    std::uint64_t at = pos + 12;
    bool sawData = false;
    for (int i = 0; at < end; ++i) {
        if (i == kMaxChunks || end - at < 8) return std::nullopt;
        const sigcat::LittleEndianReader c = w.view(at, 8);
        const std::uint32_t id = codeAt(c, 0);
        if (!c.has(0, 8) || !media::printableFourCc(id)) return std::nullopt;
        const std::uint64_t chunkSize = c.u32At(4);
        if (chunkSize > end - at - 8) return std::nullopt;
        if (id == fourCc("data")) sawData = true;
        at += 8 + chunkSize;
        // The pad byte of an odd chunk, unless the chunk is the last and the
        // RIFF size leaves it out.
        if ((chunkSize & 1) && at < end) ++at;
    }
    if (needData && !sawData) return std::nullopt;
    return end;
}

}  // namespace

std::optional<Extent> MeasureRiff(ByteSource& src) {
    const std::uint64_t limit = std::min(src.size(), kMaxMediaBytes);
    SourceWindow w(src, 32);
    const sigcat::LittleEndianReader head = w.view(0, 12);
    const std::uint32_t form = codeAt(head, 8);
    if (form == fourCc("WAVE")) {
        std::optional<std::uint64_t> end = riffEnd(w, 0, limit, form, true);
        if (!end) return std::nullopt;
        return Extent{*end, {}};
    }
    if (form != fourCc("AVI ")) return std::nullopt;
    std::optional<std::uint64_t> end = riffEnd(w, 0, limit, form, false);
    if (!end) return std::nullopt;
    for (int i = 0; i < kMaxExtensions; ++i) {
        // An extension that does not fit (cut off by the end of the drive, or
        // old data that only starts like one) is not counted.
        std::optional<std::uint64_t> next = riffEnd(w, *end, limit, fourCc("AVIX"), false);
        if (!next) break;
        end = next;
    }
    return Extent{*end, {}};
}

}  // namespace camrescue::carve
