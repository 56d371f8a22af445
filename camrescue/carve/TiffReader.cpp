// TIFF and the camera raws built on it (CR2, NEF/NRW, ARW, PEF, DNG, ORF, RW2,
// DCR/KDC): a walk over the image file directories. The file ends at the
// furthest byte any directory claims: the directories themselves, their
// out-of-line values, strips, tiles and embedded JPEG pictures. The headers
// also say what the file is (Make, DNGVersion, the raw starts' own magic).

#include "camrescue/carve/Families.h"
#include "camrescue/carve/TiffFields.h"

#include <sigcat/LittleEndianReader.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace camrescue::carve {
namespace {

using sigcat::LittleEndianReader;
using tiff::ByteOrder;
using tiff::Entry;

constexpr std::size_t kMaxDirectories = 256;
constexpr std::uint32_t kMaxEntries = 4096;       // entries of one directory
constexpr std::uint32_t kMaxSubDirectories = 64;  // SubIFDs of one directory
constexpr std::uint32_t kMaxChunks = 1u << 18;    // strips or tiles of one image
constexpr std::uint64_t kMaxArrayValues = 1u << 20;  // values of all offset and count arrays together

enum class Variant { Tiff, Cr2, Orf, Rw2 };
enum class Kind { Chain, Child };  // IFD0's chain (next-IFD links followed), or a directory a tag points at

bool rawCompression(std::uint32_t c) {
    // Nikon, Sony, Samsung/Epson, Kodak, Pentax raw encodings.
    return c == 34713 || c == 32767 || c == 32769 || c == 32770 || c == 65000 || c == 65535;
}

class TiffWalk {
public:
    TiffWalk(ByteSource& src, std::uint64_t limit, ByteOrder bo, Variant variant)
        : src_(src), limit_(limit), bo_(bo), variant_(variant) {}

    // False when the structure is broken or points outside the limit.
    bool run(std::uint32_t first) {
        std::vector<std::pair<std::uint64_t, Kind>> todo{{first, Kind::Chain}};
        bool firstDirectory = true;
        while (!todo.empty()) {
            const auto [offset, kind] = todo.back();
            todo.pop_back();
            if (std::find(visited_.begin(), visited_.end(), offset) != visited_.end()) {
                if (kind == Kind::Chain) return false;  // the chain loops
                continue;                               // two tags naming one directory
            }
            if (visited_.size() == kMaxDirectories) return false;
            visited_.push_back(offset);
            std::uint32_t next = 0;
            std::vector<std::uint64_t> children;
            if (!readDirectory(offset, firstDirectory, next, children)) return false;
            firstDirectory = false;
            if (kind == Kind::Chain && next != 0) todo.push_back({next, Kind::Chain});
            for (std::uint64_t c : children) todo.push_back({c, Kind::Child});
        }
        olympusMakerNote();
        return true;
    }

    std::uint64_t end() const { return end_; }

    std::string name() const {
        if (dng_) return "DNG";
        switch (variant_) {
            case Variant::Cr2: return "CR2";
            case Variant::Orf: return "ORF";
            case Variant::Rw2: return "RW2";
            case Variant::Tiff: break;
        }
        if (!raw_) return {};  // a TIFF picture, whoever made it
        auto starts = [this](const char* p) { return make_.rfind(p, 0) == 0; };
        auto modelHas = [this](const char* p) { return model_.find(p) != std::string::npos; };
        if (starts("NIKON")) return modelHas("COOLPIX") ? "NRW" : "NEF";
        if (starts("SONY")) return modelHas("DSC-R1") ? "SR2" : "ARW";
        if (starts("PENTAX") || starts("RICOH")) return "PEF";
        if (starts("KODAK") || starts("EASTMAN KODAK")) return modelHas("DCS") ? "DCR" : "KDC";
        return {};
    }

private:
    // Reads n bytes at off into buf_ (false when they are not all inside the limit and readable).
    bool load(std::uint64_t off, std::uint64_t n, std::vector<std::uint8_t>& buf) {
        if (off > limit_ || n > limit_ - off) return false;
        buf.resize(static_cast<std::size_t>(n));
        return src_.readAt(off, buf) == buf.size();
    }

    // Marks [off, off+len) as part of the file.
    bool extend(std::uint64_t off, std::uint64_t len) {
        if (off > limit_ || len > limit_ - off) return false;
        end_ = std::max(end_, off + len);
        return true;
    }

    // The values of a SHORT or LONG entry of the directory in `dir`.
    bool numbers(const LittleEndianReader& dir, const Entry& e, std::vector<std::uint32_t>& out) {
        out.clear();
        if (e.type != 3 && e.type != 4 && e.type != 13) return false;
        if (e.count > kMaxChunks || e.count > arrayBudget_) return false;
        arrayBudget_ -= e.count;
        const unsigned size = tiff::typeSize(e.type);
        LittleEndianReader values = dir;
        std::size_t base = e.valueAt;
        if (!e.inLine()) {
            if (!load(e.value, e.dataSize(), array_)) return false;
            values = LittleEndianReader(array_.data(), array_.size());
            base = 0;
        }
        out.reserve(e.count);
        for (std::uint32_t i = 0; i < e.count; ++i)
            out.push_back(size == 2 ? bo_.u16(values, base + 2u * i) : bo_.u32(values, base + 4u * i));
        return true;
    }

    std::string text(const LittleEndianReader& dir, const Entry& e) {
        const std::size_t n = std::min<std::uint32_t>(e.count, 64);
        std::vector<std::uint8_t> bytes(n);
        if (e.inLine()) {
            if (!dir.bytesAt(e.valueAt, bytes.data(), n)) return {};
        } else if (!load(e.value, n, bytes)) {
            return {};
        }
        std::string s;
        for (std::uint8_t c : bytes) {
            if (c == 0) break;
            s.push_back(static_cast<char>(std::toupper(c)));
        }
        return s;
    }

    // Offsets with their lengths (strips, tiles): each pair must lie inside.
    bool chunks(const LittleEndianReader& dir, const Entry* offsets, const Entry* counts) {
        if (!offsets || !counts) return true;
        std::vector<std::uint32_t> at, len;
        if (!numbers(dir, *offsets, at) || !numbers(dir, *counts, len) || at.size() != len.size()) return false;
        for (std::size_t i = 0; i < at.size(); ++i)
            if (len[i] != 0 && !extend(at[i], len[i])) return false;
        return true;
    }

    bool readDirectory(std::uint64_t offset, bool first, std::uint32_t& next, std::vector<std::uint64_t>& children) {
        if (offset < 8 || !load(offset, 2, dir_)) return false;
        const std::uint16_t count = bo_.u16(LittleEndianReader(dir_.data(), dir_.size()), 0);
        if (count > kMaxEntries || (first && count == 0)) return false;
        const std::uint64_t size = 2 + 12ull * count + 4;
        if (!load(offset, size, dir_) || !extend(offset, size)) return false;
        const LittleEndianReader dir(dir_.data(), dir_.size());
        next = bo_.u32(dir, 2 + 12u * count);

        const Entry* stripOffsets = nullptr;
        const Entry* stripCounts = nullptr;
        const Entry* tileOffsets = nullptr;
        const Entry* tileCounts = nullptr;
        const Entry* rawOffset = nullptr;
        std::uint64_t jpegAt = 0, jpegLength = 0, sr2At = 0, sr2Length = 0;
        std::vector<Entry> entries(count);
        for (std::uint16_t i = 0; i < count; ++i) {
            Entry& e = entries[i];
            e = tiff::entryAt(dir, 2 + 12u * i, bo_);
            if (tiff::typeSize(e.type) == 0) continue;  // a type this reader does not know: skipped
            if (!e.inLine() && !extend(e.value, e.dataSize())) return false;
            const std::uint32_t number = tiff::inLineNumber(dir, e, bo_);
            switch (e.tag) {
                case 0x103: raw_ = raw_ || rawCompression(number); break;
                case 0x106: raw_ = raw_ || number == 32803 || number == 34892; break;  // CFA, linear raw
                case 0x10F: if (make_.empty() && e.type == 2) make_ = text(dir, e); break;
                case 0x110: if (model_.empty() && e.type == 2) model_ = text(dir, e); break;
                case 0x111: stripOffsets = &e; break;
                case 0x117: stripCounts = &e; break;
                case 0x118: rawOffset = &e; break;
                case 0x144: tileOffsets = &e; break;
                case 0x145: tileCounts = &e; break;
                case 0x201: jpegAt = number; break;
                case 0x202: jpegLength = number; break;
                case 0x7200: sr2At = number; break;     // Sony's private block: offset and length
                case 0x7201: sr2Length = number; break;
                case 0xC612: dng_ = true; break;
                case 0x927C: if (makerNote_ == 0 && e.type == 7 && !e.inLine()) makerNote_ = e.value; break;
                case 0x14A: {  // SubIFDs
                    std::vector<std::uint32_t> subs;
                    if (e.count > kMaxSubDirectories || !numbers(dir, e, subs)) return false;
                    for (std::uint32_t s : subs) children.push_back(s);
                    break;
                }
                case 0x8769:  // Exif
                case 0x8825:  // GPS
                case 0xA005:  // Interoperability
                case 0x8290:  // Kodak's private directory
                    if (e.count == 1 && (e.type == 4 || e.type == 13) && e.value != 0) children.push_back(e.value);
                    break;
                case 0xC634:  // Sony's private directory (in DNG files the same tag is a block of bytes)
                    if (e.count == 1 && (e.type == 4 || e.type == 13) && e.value != 0) children.push_back(e.value);
                    break;
                default: break;
            }
        }
        if (!chunks(dir, stripOffsets, stripCounts) || !chunks(dir, tileOffsets, tileCounts)) return false;
        if (jpegAt != 0 && jpegLength != 0 && !extend(jpegAt, jpegLength)) return false;
        if (sr2At != 0 && sr2Length != 0 && !extend(sr2At, sr2Length)) return false;
        if (variant_ == Variant::Rw2 && rawOffset) {
            // Panasonic: the raw data at its own offset, as long as the strip byte count says.
            std::vector<std::uint32_t> len;
            const std::uint32_t at = tiff::inLineNumber(dir, *rawOffset, bo_);
            if (!stripCounts || !numbers(dir, *stripCounts, len) || len.empty() || len[0] == 0) return false;
            if (!extend(at, len[0])) return false;
        }
        return true;
    }

    // Olympus keeps its preview picture outside the directories above: in the
    // maker note's camera settings, at an offset from the maker note's start.
    // What a maker note says is taken only when all of it checks out; a broken
    // one adds nothing.
    void olympusMakerNote() {
        std::vector<std::uint8_t> head;
        if (makerNote_ == 0 || !load(makerNote_, 16, head)) return;
        const LittleEndianReader h(head.data(), head.size());
        std::size_t ifd = 0;  // the maker note's directory follows its header and byte order mark
        if (std::memcmp(head.data(), "OLYMPUS\0", 8) == 0) ifd = 12;
        else if (std::memcmp(head.data(), "OM SYSTEM\0\0\0", 12) == 0) ifd = 16;
        if (ifd == 0) return;
        const auto order = tiff::byteOrderAt(h, ifd - 4);
        if (!order) return;
        const std::uint64_t base = makerNote_;
        using SubDirectories = std::vector<std::pair<std::uint16_t, std::uint64_t>>;  // tag, offset
        std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
        std::vector<std::uint8_t> buf;
        // One maker note directory: its spans; the sub-directories it names; the preview in the settings.
        auto directory = [&](std::uint64_t at, bool settings, SubDirectories* subs) {
            if (!load(at, 2, buf)) return false;
            const std::uint16_t count = order->u16(LittleEndianReader(buf.data(), buf.size()), 0);
            const std::uint64_t size = 2 + 12ull * count + 4;
            if (count == 0 || count > 1024 || !load(at, size, buf)) return false;
            spans.push_back({at, size});
            const LittleEndianReader dir(buf.data(), buf.size());
            std::uint64_t previewAt = 0, previewLength = 0;
            for (std::uint16_t i = 0; i < count; ++i) {
                const Entry e = tiff::entryAt(dir, 2 + 12u * i, *order);
                if (tiff::typeSize(e.type) == 0) continue;
                if (!e.inLine()) spans.push_back({base + e.value, e.dataSize()});
                const bool subTag = e.tag == 0x2010 || e.tag == 0x2020 || e.tag == 0x2030 || e.tag == 0x2031 ||
                                    e.tag == 0x2040 || e.tag == 0x2050 || e.tag == 0x3000 || e.tag == 0x4000;
                if (subs && subTag && (e.type == 13 || e.type == 4 || (e.type == 7 && e.count >= 6)))
                    subs->push_back({e.tag, base + e.value});
                if (settings && e.tag == 0x101) previewAt = tiff::inLineNumber(dir, e, *order);
                if (settings && e.tag == 0x102) previewLength = tiff::inLineNumber(dir, e, *order);
            }
            if (previewAt != 0 && previewLength != 0) spans.push_back({base + previewAt, previewLength});
            return true;
        };
        SubDirectories subs;
        if (!directory(base + ifd, false, &subs) || subs.size() > 16) return;
        for (const auto& [tag, at] : subs)
            if (!directory(at, tag == 0x2020, nullptr)) return;
        for (const auto& [at, length] : spans)
            if (at > limit_ || length > limit_ - at) return;
        for (const auto& [at, length] : spans) extend(at, length);
    }

    ByteSource& src_;
    std::uint64_t limit_;
    ByteOrder bo_;
    Variant variant_;
    std::vector<std::uint64_t> visited_;
    std::vector<std::uint8_t> dir_, array_;
    std::uint64_t end_ = 0;
    std::uint64_t makerNote_ = 0;
    std::uint64_t arrayBudget_ = kMaxArrayValues;  // a hostile file naming one big array from many directories
    std::string make_, model_;
    bool dng_ = false;
    bool raw_ = false;
};

}  // namespace

std::optional<Extent> MeasureTiff(ByteSource& src) {
    const std::uint64_t limit = std::min(src.size(), kMaxRawBytes);
    std::uint8_t head[16] = {};
    if (limit < sizeof head || src.readAt(0, head) != sizeof head) return std::nullopt;
    const LittleEndianReader r(head, sizeof head);
    const auto bo = tiff::byteOrderAt(r, 0);
    if (!bo) return std::nullopt;
    const std::uint16_t magic = bo->u16(r, 2);
    Variant variant = Variant::Tiff;
    if (magic == 42) {
        if (!bo->bigEndian && r.u8At(8) == 'C' && r.u8At(9) == 'R') variant = Variant::Cr2;
    } else if (magic == 0x4F52 || magic == 0x5352) {  // "RO" / "RS" in either order: Olympus
        variant = Variant::Orf;
    } else if (magic == 0x55 && !bo->bigEndian) {
        variant = Variant::Rw2;
    } else {
        return std::nullopt;
    }
    TiffWalk walk(src, limit, *bo, variant);
    if (!walk.run(bo->u32(r, 4)) || walk.end() == 0) return std::nullopt;
    return Extent{walk.end(), walk.name()};
}

}  // namespace camrescue::carve
