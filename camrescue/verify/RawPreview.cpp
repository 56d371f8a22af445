/*
 * Opens a raw with LibRaw, unpacks its thumbnail without touching the sensor data, and copies the
 * bytes out, because they belong to the LibRaw object and go with it.
 */
#include "camrescue/verify/Previews.h"

#include <libraw/libraw.h>

#include <memory>

namespace camrescue::verify {

std::optional<RawPreviewImage> RawPreview(const std::string& path) {
    auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
    if (raw->open_file(path.c_str()) != LIBRAW_SUCCESS) return std::nullopt;
    if (raw->unpack_thumb() != LIBRAW_SUCCESS) return std::nullopt;
    const libraw_thumbnail_t& t = raw->imgdata.thumbnail;
    if (!t.thumb || t.tlength == 0) return std::nullopt;
    RawPreviewImage image;
    image.width = t.twidth;
    image.height = t.theight;
    if (t.tformat == LIBRAW_THUMBNAIL_JPEG) {
        image.jpeg = true;
        image.bytes.assign(t.thumb, t.thumb + t.tlength);
        return image;
    }
    // The length must cover the whole bitmap, or the copy would read past the buffer: 160x120
    // needs 57600 bytes. Widening to size_t first keeps two large sides from overflowing int.
    if (t.tformat == LIBRAW_THUMBNAIL_BITMAP && t.tcolors == 3 && t.twidth > 0 && t.theight > 0 &&
        static_cast<std::size_t>(t.tlength) >= static_cast<std::size_t>(t.twidth) * t.theight * 3) {
        image.bytes.assign(t.thumb, t.thumb + static_cast<std::size_t>(t.twidth) * t.theight * 3);
        return image;
    }
    return std::nullopt;
}

}  // namespace camrescue::verify
