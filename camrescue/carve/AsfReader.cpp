// ASF files (WMV, WMA): top-level objects, each a 16-byte identifier and a
// 64-bit little-endian size: the header object, the data object, then index
// objects. The header's File Properties object states the file size, except
// for a broadcast file, where it is not filled in.
//
// The objects are walked first: header, data, and the index objects known by
// their identifiers. The stated file size is taken when the objects behind the
// data object lead exactly to it (an index of a kind not listed here); when it
// disagrees with the objects, the walk decides.
#include "camrescue/carve/Families.h"
#include "camrescue/carve/MediaReading.h"

#include <algorithm>
#include <array>

namespace camrescue::carve {
namespace {

using Guid = std::array<std::uint8_t, 16>;

constexpr Guid kHeaderObject = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr Guid kDataObject = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                              0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr Guid kFileProperties = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                  0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr Guid kIndexObjects[] = {
    {0x90, 0x08, 0x00, 0x33, 0xB1, 0xE5, 0xCF, 0x11, 0x89, 0xF4, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB},  // simple index
    {0xD3, 0x29, 0xE2, 0xD6, 0xDA, 0x35, 0xD1, 0x11, 0x90, 0x34, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xBE},  // index
    {0xF8, 0x03, 0xB1, 0xFE, 0xAD, 0x12, 0x64, 0x4C, 0x84, 0x0F, 0x2A, 0x1D, 0x2F, 0x7A, 0xD4, 0x8C},  // media object index
    {0xD0, 0x3F, 0xB7, 0x3C, 0x4A, 0x0C, 0x03, 0x48, 0x95, 0x3D, 0xED, 0xF7, 0xB6, 0x22, 0x8F, 0x0C},  // timecode index
};

constexpr int kMaxHeaderObjects = 1 << 10;
constexpr int kMaxTrailingObjects = 64;

struct Object {
    Guid id{};
    std::uint64_t size = 0;
};

// The object header at pos, when one fits before limit.
std::optional<Object> readObject(media::SourceWindow& w, std::uint64_t pos, std::uint64_t limit) {
    if (pos > limit || limit - pos < 24) return std::nullopt;
    const sigcat::LittleEndianReader r = w.view(pos, 24);
    Object o;
    if (!r.bytesAt(0, o.id.data(), 16)) return std::nullopt;
    o.size = r.u64At(16);
    if (o.size < 24 || o.size > limit - pos) return std::nullopt;
    return o;
}

bool isIndex(const Guid& id) {
    return std::any_of(std::begin(kIndexObjects), std::end(kIndexObjects), [&](const Guid& g) { return g == id; });
}

}  // namespace

std::optional<Extent> MeasureAsf(ByteSource& src) {
    const std::uint64_t limit = std::min(src.size(), kMaxMediaBytes);
    media::SourceWindow w(src, 128);
    std::optional<Object> header = readObject(w, 0, limit);
    if (!header || header->id != kHeaderObject || header->size < 30) return std::nullopt;

    // The File Properties object inside the header.
    std::optional<std::uint64_t> statedSize;
    const std::uint32_t count = w.view(0, 30).u32At(24);
    std::uint64_t pos = 30;
    for (std::uint32_t i = 0; i < count && i < kMaxHeaderObjects && pos < header->size; ++i) {
        std::optional<Object> o = readObject(w, pos, header->size);
        if (!o) return std::nullopt;
        if (o->id == kFileProperties && o->size >= 104) {
            const sigcat::LittleEndianReader p = w.view(pos, 104);
            const bool broadcast = p.u32At(88) & 1;
            if (p.has(0, 104) && !broadcast) statedSize = p.u64At(40);
        }
        pos += o->size;
    }

    pos = header->size;
    std::optional<Object> data = readObject(w, pos, limit);
    if (!data || data->id != kDataObject || data->size < 50) return std::nullopt;
    pos += data->size;
    for (int i = 0; i < kMaxTrailingObjects; ++i) {
        std::optional<Object> o = readObject(w, pos, limit);
        if (!o || !isIndex(o->id)) break;
        pos += o->size;
    }

    if (statedSize && *statedSize > pos && *statedSize <= limit) {
        std::uint64_t at = pos;
        for (int i = 0; i < kMaxTrailingObjects && at < *statedSize; ++i) {
            std::optional<Object> o = readObject(w, at, *statedSize);
            if (!o) break;
            at += o->size;
        }
        if (at == *statedSize) pos = at;
    }
    return Extent{pos, {}};
}

}  // namespace camrescue::carve
