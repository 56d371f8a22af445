// The pictures inside a JPEG: a camera writes a thumbnail into the Exif block
// at the front and often a large preview behind the picture (named by an MPF
// index). A block of zeros or of another file there leaves the main picture
// whole, but the file is not the camera's any more.
#include "camrescue/verify/FormatChecks.h"

#include "camrescue/carve/Families.h"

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
std::optional<Embedded> exifThumbnail(const sigcat::LittleEndianReader& r, std::size_t size) {
    std::size_t p = 2;
    while (r.has(p, 4) && r.u8At(p) == 0xFF) {
        const unsigned marker = r.u8At(p + 1);
        if (marker == 0xDA || marker == 0xD9) break;
        const std::size_t length = (std::size_t{r.u8At(p + 2)} << 8) | r.u8At(p + 3);
        const std::size_t end = std::min(size, p + 2 + length);
        if (marker == 0xE1 && r.has(p + 4, 4) && r.u8At(p + 4) == 'E' && r.u8At(p + 5) == 'x' && r.u8At(p + 6) == 'i' &&
            r.u8At(p + 7) == 'f') {
            for (std::size_t at = p + 10; at + 3 <= end; ++at)
                if (startsPicture(r, at)) return Embedded{at, end, "the thumbnail in its Exif block"};
            return std::nullopt;
        }
        p += 2 + length;
    }
    return std::nullopt;
}

}  // namespace

FileCheck CheckEmbeddedPictures(std::span<const std::uint8_t> bytes, const FileCheck& whole) {
    const sigcat::LittleEndianReader r(bytes.data(), bytes.size());
    std::vector<Embedded> found;
    if (const std::optional<Embedded> thumb = exifThumbnail(r, bytes.size())) found.push_back(*thumb);
    // Behind the main picture, as far as the file's own structure (its MPF
    // index) reaches: bytes behind that are not the file's.
    carve::MemoryByteSource src(bytes);
    std::optional<carve::Extent> extent;
    try {
        extent = carve::MeasureJpeg(src);
    } catch (const std::exception&) {
        extent.reset();
    }
    const std::size_t last = extent ? std::min<std::size_t>(bytes.size(), extent->length) : 0;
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
                              static_cast<std::int64_t>(e.from) + std::max<std::int64_t>(inner.offset, 0));
        c.decoded = 1;
        return c;
    }
    return whole;
}

}  // namespace camrescue::verify::detail
