// The HEVC pictures of a HEIF file decoded with libde265, whose warnings say
// where the coded data does not hold together: a block of zeros or of another
// file's bytes inside a picture decodes without an error in libheif, but not
// without libde265 noticing that a slice or substream ends where its data
// does not.

#include "camrescue/verify/HevcDecode.h"

#include <libde265/de265.h>

#include <memory>

namespace camrescue::verify {

namespace {

struct DecoderFree {
    void operator()(de265_decoder_context* c) const { de265_free_decoder(c); }
};

// The NAL units of an item's data, each behind its length; false when a
// length runs past the data.
bool pushUnits(de265_decoder_context* ctx, const HevcItem& item) {
    const std::vector<std::uint8_t>& d = item.data;
    const auto size = static_cast<std::size_t>(item.lengthSize);
    for (std::size_t pos = 0; pos < d.size();) {
        if (d.size() - pos < size) return false;
        std::size_t length = 0;
        for (std::size_t k = 0; k < size; ++k) length = (length << 8) | d[pos + k];
        pos += size;
        if (length > d.size() - pos) return false;
        if (length >= 2) de265_push_NAL(ctx, d.data() + pos, static_cast<int>(length), 0, nullptr);
        pos += length;
    }
    return true;
}

}  // namespace

std::optional<std::string> HevcItemProblem(const HevcItem& item) {
    std::unique_ptr<de265_decoder_context, DecoderFree> ctx(de265_new_decoder());
    if (!ctx) return std::nullopt;
    for (const auto& set : item.parameterSets)
        if (set.size() >= 2) de265_push_NAL(ctx.get(), set.data(), static_cast<int>(set.size()), 0, nullptr);
    if (!pushUnits(ctx.get(), item)) return std::string("its coded data ends inside a unit");
    de265_flush_data(ctx.get());
    int pictures = 0;
    int more = 1;
    de265_error failed = DE265_OK;
    while (more) {
        const de265_error e = de265_decode(ctx.get(), &more);
        while (de265_get_next_picture(ctx.get())) ++pictures;
        if (!de265_isOK(e) && e != DE265_ERROR_WAITING_FOR_INPUT_DATA && e != DE265_ERROR_IMAGE_BUFFER_FULL) {
            failed = e;
            break;
        }
        if (e == DE265_ERROR_WAITING_FOR_INPUT_DATA) break;
    }
    while (de265_get_next_picture(ctx.get())) ++pictures;
    de265_error warning = DE265_OK;
    for (de265_error w; (w = de265_get_warning(ctx.get())) != DE265_OK;)
        if (warning == DE265_OK) warning = w;
    if (failed != DE265_OK) return std::string(de265_get_error_text(failed));
    if (warning != DE265_OK) return std::string(de265_get_error_text(warning));
    if (pictures == 0) return std::string("no picture decodes from it");
    return std::nullopt;
}

}  // namespace camrescue::verify
