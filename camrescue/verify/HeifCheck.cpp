// HEIF pictures: the file must open in libheif (its boxes and item tables
// parse), and every coded picture in it (the primary picture or its tiles,
// the stored thumbnails) must decode with no decoder error or warning.

#include "camrescue/verify/FormatChecks.h"
#include "camrescue/verify/HeifItems.h"
#include "camrescue/verify/HevcDecode.h"
#include "camrescue/verify/Previews.h"

#include <libheif/heif.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace camrescue::verify {

namespace {

// These deleters let unique_ptr own what libheif's C functions hand out, so an early return needs
// no cleanup code.
struct ContextFree {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleRelease {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageRelease {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
struct OptionsFree {
    void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};
using Context = std::unique_ptr<heif_context, ContextFree>;
using Handle = std::unique_ptr<heif_image_handle, HandleRelease>;
using Image = std::unique_ptr<heif_image, ImageRelease>;

// The members' order matters: they are destroyed in reverse, so the primary picture's handle is
// released before the context it came from. Callers test primary to learn whether the file opened
// and use error only for the wording.
struct Opened {
    Context context;
    Handle primary;
    std::string error;   // why it did not open
};

Opened openHeif(const std::string& path) {
    Opened o;
    o.context.reset(heif_context_alloc());
    if (!o.context) {
        o.error = "out of memory";
        return o;
    }
    heif_error e = heif_context_read_from_file(o.context.get(), path.c_str(), nullptr);
    if (e.code != heif_error_Ok) {
        o.error = e.message ? e.message : "unreadable";
        return o;
    }
    heif_image_handle* h = nullptr;
    e = heif_context_get_primary_image_handle(o.context.get(), &h);
    // Taken over before the error is looked at: on failure h is still null, which leaves primary
    // empty, the sign callers go by.
    o.primary.reset(h);
    if (e.code != heif_error_Ok) o.error = e.message ? e.message : "no primary picture";
    return o;
}

// The picture decoded strictly; the decoder's first complaint in *why.
Image decodeStrict(const heif_image_handle* handle, std::string* why) {
    std::unique_ptr<heif_decoding_options, OptionsFree> options(heif_decoding_options_alloc());
    // With strict decoding libheif returns an error for invalid input that it would otherwise work
    // around with only a warning.
    options->strict_decoding = 1;
    heif_image* raw = nullptr;
    const heif_error e = heif_decode_image(handle, &raw, heif_colorspace_RGB, heif_chroma_interleaved_RGB,
                                           options.get());
    // Owned from here on, so the picture is freed on the failing returns below as well.
    Image image(raw);
    if (e.code != heif_error_Ok) {
        *why = e.message ? e.message : "decoding failed";
        return nullptr;
    }
    heif_error warning{};
    // Asks for one warning from index 0, which is enough: a single one already makes the picture
    // count as not decoded.
    if (image && heif_image_get_decoding_warnings(image.get(), 0, &warning, 1) > 0) {
        *why = warning.message ? warning.message : "the decoder warned";
        return nullptr;
    }
    return image;
}

}  // namespace

namespace detail {

// Opens the file with libheif first, then judges the coded data by one of two ways: the items
// HevcItems finds each go through HevcItemProblem, and only when it finds none does libheif decode
// the primary picture. The first problem ends the check. The damage is named in the sentence
// alone; offset stays -1, since the place inside the item is not known.
FileCheck CheckHeif(const std::string& path, std::span<const std::uint8_t> bytes) {
    const Opened o = openHeif(path);
    if (!o.primary) return Damaged("heif", "corrupt", "the picture's boxes cannot be read: " + o.error);
    // HEVC pictures (HEIC, HIF) through libde265, which says where coded data
    // does not hold together; other codings (AVIF) through libheif, strictly.
    const std::vector<HevcItem> items = HevcItems(bytes);
    for (std::size_t k = 0; k < items.size(); ++k) {
        if (const std::optional<std::string> problem = HevcItemProblem(items[k]))
            return Damaged("heif", "corrupt",
                           (items.size() == 1 ? std::string("the picture data")
                                              : "the data of coded picture " + std::to_string(k + 1) + " of " +
                                                    std::to_string(items.size())) +
                               " does not decode cleanly, somewhere in its " + std::to_string(items[k].data.size()) +
                               " bytes from byte " + std::to_string(items[k].firstByte) + " (" + *problem + ")");
    }
    // The list is also empty for an HEVC file whose items were all left out, for example because
    // their data sits in the idat box. The primary picture then still gets a decode.
    if (items.empty()) {
        std::string why;
        if (!decodeStrict(o.primary.get(), &why))
            return Damaged("heif", "corrupt", "the picture data does not decode: " + why);
    }
    FileCheck c = Whole("heif");
    c.decoded = 1;
    return c;
}

}  // namespace detail

// Gives a picture for showing, not a verdict: it decodes without strict options and ignores
// warnings, so a damaged file may still yield an image. The result fits within maxWidth by
// maxHeight, is never enlarged, and holds RGB rows with no padding between them.
std::optional<VideoFrameImage> HeifPicture(const std::string& path, int maxWidth, int maxHeight) {
    const Opened o = openHeif(path);
    if (!o.primary) return std::nullopt;
    // The stored thumbnail where there is one: a tenth of the work.
    Handle source;
    heif_item_id id = 0;
    // The call is given room for one ID and returns how many it wrote, so 1 means there is at
    // least one thumbnail and id is the first.
    if (heif_image_handle_get_list_of_thumbnail_IDs(o.primary.get(), &id, 1) == 1) {
        heif_image_handle* t = nullptr;
        if (heif_image_handle_get_thumbnail(o.primary.get(), id, &t).code == heif_error_Ok) source.reset(t);
    }
    // source must stay alive until the decode below is done, as handle only borrows from it. A
    // thumbnail that cannot be fetched falls back to the primary picture; one that is fetched but
    // does not decode gives nullopt.
    const heif_image_handle* handle = source ? source.get() : o.primary.get();
    heif_image* raw = nullptr;
    if (heif_decode_image(handle, &raw, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr).code != heif_error_Ok)
        return std::nullopt;
    Image image(raw);
    int w = heif_image_get_width(image.get(), heif_channel_interleaved);
    int h = heif_image_get_height(image.get(), heif_channel_interleaved);
    // Also keeps zero or negative sizes out of the divisions and the buffer size below.
    if (w <= 0 || h <= 0 || maxWidth <= 0 || maxHeight <= 0) return std::nullopt;
    if (w > maxWidth || h > maxHeight) {
        // The smaller ratio makes both sides fit and keeps the proportions: 4096x3072 into 512x512
        // gives min(0.125, 0.167) = 0.125, so 512x384. The floor of 1 is for very flat pictures:
        // 4096x4 would otherwise get a height of 0.
        const double scale = std::min(static_cast<double>(maxWidth) / w, static_cast<double>(maxHeight) / h);
        const int sw = std::max(1, static_cast<int>(w * scale)), sh = std::max(1, static_cast<int>(h * scale));
        heif_image* scaled = nullptr;
        if (heif_image_scale_image(image.get(), &scaled, sw, sh, nullptr).code != heif_error_Ok) return std::nullopt;
        // This frees the full-size picture; w and h must follow, because the copy below measures
        // its rows by them.
        image.reset(scaled);
        w = sw;
        h = sh;
    }
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    // A stride shorter than one row of pixels would make the copy read beyond the row.
    if (!plane || stride < w * 3) return std::nullopt;
    VideoFrameImage out;
    out.width = w;
    out.height = h;
    out.rgb.resize(static_cast<std::size_t>(w) * 3 * h);
    // Copied row by row because the stride may be longer than w * 3, with padding that must not
    // reach the output.
    for (int y = 0; y < h; ++y)
        std::copy_n(plane + static_cast<std::ptrdiff_t>(y) * stride, static_cast<std::size_t>(w) * 3,
                    out.rgb.begin() + static_cast<std::ptrdiff_t>(y) * w * 3);
    return out;
}

}  // namespace camrescue::verify
