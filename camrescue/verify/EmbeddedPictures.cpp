// The pictures inside a JPEG: a camera writes a thumbnail into the Exif block
// at the front and often a large preview behind the picture (named by an MPF
// index). A block of zeros or of another file there leaves the main picture
// whole, but the file is not the camera's any more.
#include "camrescue/verify/FormatChecks.h"


#include <sigcat/LittleEndianReader.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace camrescue::verify::detail {
namespace {

struct Embedded {
    std::size_t from = 0;   // its FF D8
    std::size_t to = 0;     // the end of the block that holds it
    const char* what = "";
};

bool startsPicture(const sigcat::LittleEndianReader& r, std::size_t at) {
    return r.has(at, 3) && r.u8At(at) == 0xFF && r.u8At(at + 1) == 0xD8 && r.u8At(at + 2) == 0xFF;
}

// The Exif thumbnail: the first picture start inside the APP1 "Exif" block.
std::optional<Embedded> exifThumbnail(std::span<const std::uint8_t> bytes) {
    const std::optional<ExifBlock> exif = ExifBlockOf(bytes);
    if (!exif) return std::nullopt;
    const sigcat::LittleEndianReader r(bytes.data(), bytes.size());
    for (std::size_t at = exif->from; at + 3 <= exif->to; ++at)
        if (startsPicture(r, at)) return Embedded{at, exif->to, "the thumbnail in its Exif block"};
    return std::nullopt;
}

}  // namespace

std::optional<ExifBlock> ExifBlockOf(std::span<const std::uint8_t> bytes) {
    const sigcat::LittleEndianReader r(bytes.data(), bytes.size());
    std::size_t p = 2;
    while (r.has(p, 4) && r.u8At(p) == 0xFF) {
        const unsigned marker = r.u8At(p + 1);
        if (marker == 0xDA || marker == 0xD9) break;
        const std::size_t length = (std::size_t{r.u8At(p + 2)} << 8) | r.u8At(p + 3);
        if (marker == 0xE1 && length >= 8 && r.has(p + 4, 6) && r.u8At(p + 4) == 'E' && r.u8At(p + 5) == 'x' &&
            r.u8At(p + 6) == 'i' && r.u8At(p + 7) == 'f')
            return ExifBlock{p + 10, std::min(bytes.size(), p + 2 + length)};
        p += 2 + length;
    }
    return std::nullopt;
}

FileCheck CheckEmbeddedPictures(std::span<const std::uint8_t> bytes, const FileCheck& whole,
                                std::optional<std::uint64_t> structureEnd) {
    const sigcat::LittleEndianReader r(bytes.data(), bytes.size());
    std::vector<Embedded> found;
    if (const std::optional<Embedded> thumb = exifThumbnail(bytes)) found.push_back(*thumb);
    // Behind the main picture, as far as the file's own structure (its MPF
    // index) reaches: bytes behind that are not the file's.
    const std::size_t last = structureEnd ? static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), *structureEnd)) : 0;
    // The main picture ends at the first EOI after its scan starts; the
    // first picture start after that opens the previews.
    std::size_t scan = 2;
    while (r.has(scan, 4) && r.u8At(scan) == 0xFF && r.u8At(scan + 1) != 0xDA)
        scan += 2 + ((std::size_t{r.u8At(scan + 2)} << 8) | r.u8At(scan + 3));
    std::size_t mainEnd = scan;
    while (mainEnd + 1 < last && !(bytes[mainEnd] == 0xFF && bytes[mainEnd + 1] == 0xD9)) ++mainEnd;
    for (std::size_t at = mainEnd + 2; at + 3 <= last; ++at)
        if (startsPicture(r, at)) {
            found.push_back(Embedded{at, last, "a preview picture behind it"});
            break;   // the previews behind it are checked as one run to the file's end
        }
    for (const Embedded& e : found) {
        const FileCheck inner = CheckJpeg(bytes.subspan(e.from, e.to - e.from));
        // Only corrupt data counts: where a camera keeps a picture that runs
        // on past the block it starts in (a preview in its maker notes), the
        // slice is not the whole picture.
        if (inner.status == CheckStatus::Whole || inner.problem != "corrupt") continue;
        FileCheck c = Damaged("jpeg", "corrupt",
                              std::string("the picture decodes, but ") + e.what + " (at byte " + std::to_string(e.from) +
                                  ") is damaged: " + inner.detail,
                              // Where in it, only when its decoder knows.
                              inner.offset >= 0 ? static_cast<std::int64_t>(e.from) + inner.offset : -1);
        c.decoded = 1;
        return c;
    }
    return whole;
}

}  // namespace camrescue::verify::detail
