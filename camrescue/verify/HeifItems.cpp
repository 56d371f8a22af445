/*
 * Walks the boxes of a HEIF file down to the tables in its meta box and joins them by item id into
 * decoder-ready pictures. The item list says which ids are HEVC, the location table where their
 * bytes lie, and the property associations which configuration box holds their parameter sets. An
 * item reaches the result only when all three agree and its extents lie inside the file. Counts
 * and sizes come from the file itself, so the loops are also bounded by the end of the box or by
 * checks on each length.
 */
#include "camrescue/verify/HeifItems.h"

#include "camrescue/carve/MediaReading.h"

#include <map>

namespace camrescue::verify {

namespace {

using carve::media::be16;
using carve::media::be32;
using carve::media::be64;
using carve::media::fourCc;
using sigcat::LittleEndianReader;

// Offsets count from the start of the file, and end is one past the last byte. boxesIn guarantees
// payload <= end, with the two equal for an empty box.
struct Box {
    std::uint32_t type = 0;
    std::size_t payload = 0;   // offset of its contents
    std::size_t end = 0;
};

// The boxes between from and to of the file.
std::vector<Box> boxesIn(const LittleEndianReader& r, std::size_t from, std::size_t to) {
    std::vector<Box> boxes;
    // A box needs at least 8 bytes for its size and type; fewer left over are ignored. The cap of
    // 4096 bounds the work on a file full of tiny boxes.
    for (std::size_t pos = from; pos + 8 <= to && boxes.size() < 4096;) {
        std::uint64_t size = be32(r, pos);
        std::size_t header = 8;
        // Size 1 means the real size follows the type as 64 bits, making the header 16 bytes. Size
        // 0 means the box runs to the end of the range.
        if (size == 1) {
            size = be64(r, pos + 8);
            header = 16;
        } else if (size == 0) {
            size = to - pos;
        }
        // A size below the header would put payload behind end, and one of 0 would never move on.
        // The boxes found before a bad one are still returned.
        if (size < header || size > to - pos) break;
        // A 24-byte box at 100 gets payload 108 and end 124, and the next box is read at 124.
        boxes.push_back({be32(r, pos + 4), pos + header, pos + static_cast<std::size_t>(size)});
        pos += static_cast<std::size_t>(size);
    }
    return boxes;
}

// Returns the first match, or null. The pointer goes into the vector, which must outlive it
// unchanged.
const Box* find(const std::vector<Box>& boxes, std::uint32_t type) {
    for (const Box& b : boxes)
        if (b.type == type) return &b;
    return nullptr;
}

// A field of `size` bytes (0, 4 or 8) at *pos, moving on.
std::uint64_t field(const LittleEndianReader& r, std::size_t& pos, unsigned size) {
    // Two-byte fields are read too. A width of 0 gives 0 and leaves the position alone, which is
    // how absent optional fields are handled.
    const std::uint64_t v = size == 8 ? be64(r, pos) : size == 4 ? be32(r, pos) : size == 2 ? be16(r, pos) : 0;
    pos += size;
    return v;
}

// Item id -> its extents (offset, length) in the file, for items stored in the file itself.
std::map<std::uint32_t, std::vector<std::pair<std::uint64_t, std::uint64_t>>> locations(const LittleEndianReader& r,
                                                                                        const Box& iloc) {
    std::map<std::uint32_t, std::vector<std::pair<std::uint64_t, std::uint64_t>>> out;
    std::size_t p = iloc.payload;
    const unsigned version = r.u8At(p);
    p += 4;
    // Each half byte is a field width: bytes 0x44 0x00 mean 4-byte offsets and lengths, no base
    // offset and no extent index.
    const unsigned offsetSize = r.u8At(p) >> 4, lengthSize = r.u8At(p) & 15, baseSize = r.u8At(p + 1) >> 4;
    const unsigned indexSize = version >= 1 ? (r.u8At(p + 1) & 15) : 0;
    p += 2;
    const std::uint32_t count = static_cast<std::uint32_t>(field(r, p, version < 2 ? 2 : 4));
    // The count is the file's claim, so the end of the box stops the loop as well.
    for (std::uint32_t i = 0; i < count && p < iloc.end; ++i) {
        const auto id = static_cast<std::uint32_t>(field(r, p, version < 2 ? 2 : 4));
        // Version 0 has no construction method field; its items count as method 0, offsets from
        // the start of the file.
        const unsigned method = version >= 1 ? (field(r, p, 2) & 15) : 0;
        p += 2;   // data reference index
        const std::uint64_t base = field(r, p, baseSize);
        const unsigned extents = static_cast<unsigned>(field(r, p, 2));
        std::vector<std::pair<std::uint64_t, std::uint64_t>> list;
        for (unsigned e = 0; e < extents && p < iloc.end; ++e) {
            field(r, p, indexSize);
            const std::uint64_t off = field(r, p, offsetSize), len = field(r, p, lengthSize);
            // With a base of 1000 and an extent offset of 24, the extent starts at byte 1024.
            list.emplace_back(base + off, len);
        }
        // Items of other methods are parsed all the same, because the next entry starts where this
        // one ends, and only then dropped.
        if (method == 0) out[id] = std::move(list);
    }
    return out;
}

// The ids of the items of type hvc1.
std::vector<std::uint32_t> hevcItemIds(const LittleEndianReader& r, const Box& iinf) {
    const unsigned version = r.u8At(iinf.payload);
    // The entry count is skipped, 2 bytes in version 0 and 4 later, and not read: the walk over
    // the boxes finds the entries itself.
    const std::size_t entries = iinf.payload + 4 + (version == 0 ? 2 : 4);
    std::vector<std::uint32_t> ids;
    for (const Box& infe : boxesIn(r, entries, iinf.end)) {
        if (infe.type != fourCc("infe")) continue;
        const unsigned v = r.u8At(infe.payload);
        // Entries before version 2 carry no four-character item type to compare.
        if (v < 2) continue;
        std::size_t p = infe.payload + 4;
        const auto id = static_cast<std::uint32_t>(field(r, p, v == 2 ? 2 : 4));
        p += 2;   // protection index
        // The grid item that joins tiles has another type and is passed over; its hvc1 tiles are
        // listed one by one.
        if (be32(r, p) == fourCc("hvc1")) ids.push_back(id);
    }
    return ids;
}

// Item id -> the 1-based indexes of its properties.
std::map<std::uint32_t, std::vector<unsigned>> associations(const LittleEndianReader& r, const Box& ipma) {
    std::map<std::uint32_t, std::vector<unsigned>> out;
    std::size_t p = ipma.payload;
    const unsigned version = r.u8At(p);
    // The lowest flag bit selects two-byte associations instead of one-byte ones.
    const bool wide = (be32(r, p) & 1) != 0;
    p += 4;
    const std::uint32_t count = be32(r, p);
    p += 4;
    for (std::uint32_t i = 0; i < count && p < ipma.end; ++i) {
        const auto id = static_cast<std::uint32_t>(field(r, p, version < 1 ? 2 : 4));
        const unsigned n = r.u8At(p++);
        for (unsigned k = 0; k < n && p < ipma.end; ++k) {
            // The top bit marks a property as essential and is not part of the index: 0x83 gives
            // 3, as does 0x8003 in the wide form.
            const unsigned index = wide ? (be16(r, p) & 0x7FFF) : (r.u8At(p) & 0x7F);
            p += wide ? 2 : 1;
            out[id].push_back(index);
        }
    }
    return out;
}

// The parameter set NAL units of an hvcC box, and its NAL length size.
bool readConfiguration(const LittleEndianReader& r, const Box& hvcC, HevcItem& item) {
    // Skips 21 bytes of fixed fields. The next byte holds the length size minus one in its low two
    // bits (3 means 4 bytes), and the one after it the number of arrays.
    std::size_t p = hvcC.payload + 21;
    if (p + 2 > hvcC.end) return false;
    item.lengthSize = (r.u8At(p) & 3) + 1;
    const unsigned arrays = r.u8At(p + 1);
    p += 2;
    for (unsigned a = 0; a < arrays; ++a) {
        // The byte at p, the array's NAL unit type, is not needed: the units are passed on in file
        // order whatever their type.
        const unsigned nalus = be16(r, p + 1);
        p += 3;
        for (unsigned n = 0; n < nalus; ++n) {
            const unsigned len = be16(r, p);
            p += 2;
            if (p + len > hvcC.end) return false;
            // The span does not own its bytes, so the file's memory must outlive the item.
            item.parameterSets.push_back(r.spanAt(p, len));
            p += len;
        }
    }
    return true;
}

}  // namespace

// Returns the pictures in the order of the item list, which CheckHeif uses to number them. A
// missing table gives an empty list, not an error.
std::vector<HevcItem> HevcItems(std::span<const std::uint8_t> file) {
    const LittleEndianReader r(file);
    const std::vector<Box> top = boxesIn(r, 0, file.size());
    const Box* meta = find(top, fourCc("meta"));
    if (!meta) return {};
    // meta has 4 bytes of version and flags before its child boxes; iprp and ipco below have none.
    const std::vector<Box> inMeta = boxesIn(r, meta->payload + 4, meta->end);
    const Box *iinf = find(inMeta, fourCc("iinf")), *iloc = find(inMeta, fourCc("iloc")),
              *iprp = find(inMeta, fourCc("iprp"));
    if (!iinf || !iloc || !iprp) return {};
    const std::vector<Box> inIprp = boxesIn(r, iprp->payload, iprp->end);
    const Box *ipco = find(inIprp, fourCc("ipco")), *ipma = find(inIprp, fourCc("ipma"));
    if (!ipco || !ipma) return {};
    // Boxes of other types must stay in this list, since associations name a property by its
    // position.
    const std::vector<Box> properties = boxesIn(r, ipco->payload, ipco->end);
    const auto located = locations(r, *iloc);
    const auto associated = associations(r, *ipma);
    std::vector<HevcItem> items;
    for (const std::uint32_t id : hevcItemIds(r, *iinf)) {
        HevcItem item;
        item.id = id;
        const auto props = associated.find(id);
        const auto where = located.find(id);
        if (props == associated.end() || where == located.end() || where->second.empty()) continue;
        bool configured = false;
        for (const unsigned index : props->second)
            if (index >= 1 && index <= properties.size() && properties[index - 1].type == fourCc("hvcC"))
                configured = readConfiguration(r, properties[index - 1], item);
        bool inside = configured;
        for (const auto& [offset, length] : where->second) {
            // Testing the offset first keeps the subtraction from wrapping. In a file of 1000
            // bytes, offset 900 with length 200 fails, as only 100 remain. One bad or empty extent
            // rules out the whole item.
            if (offset > file.size() || length > file.size() - offset || length == 0) inside = false;
            else item.data.insert(item.data.end(), file.begin() + static_cast<std::ptrdiff_t>(offset),
                                  file.begin() + static_cast<std::ptrdiff_t>(offset + length));
        }
        if (!inside) continue;
        // The start of the first extent only; further extents may lie elsewhere in the file.
        item.firstByte = where->second.front().first;
        items.push_back(std::move(item));
    }
    return items;
}

}  // namespace camrescue::verify
