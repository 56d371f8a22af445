// JPEG pictures decoded whole with libjpeg(-turbo). The picture is decoded at
// an eighth of its size to grey: the decoder still reads every bit of the
// entropy-coded data, which is where a cut file or foreign bytes show, but
// skips most of the colour and scaling work.
//
// The decoder's warnings tell what went wrong: "premature end of JPEG file"
// is a file cut short; a bad Huffman code, a data segment ended early, bytes
// left over before a marker, or a lost restart marker are corrupt data. Each
// warning comes with the row being decoded (the part of the picture that
// decoded before it) and the byte the decoder had reached. That byte says
// where the damage is only when the picture has restart markers: thrown off
// by foreign or lost bytes, the decoder finds its feet again at the next
// marker and says so, and the damage lies in the interval before it, which
// starts at the restart marker before. Otherwise a decoder thrown off reads
// on to the end of the data before it notices, and where the damage lies is
// not known: none is given. The first warning
// that tells of damage ends the decoding: what follows it cannot make the
// picture whole again, and decoding foreign bytes to the end costs as much as
// decoding a whole picture.

#include "camrescue/verify/FormatChecks.h"

#include <csetjmp>
#include <cstdio>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

namespace camrescue::verify::detail {

namespace {

struct Problem {
    bool seen = false;
    bool truncated = false;
    std::string text;
    std::int64_t offset = -1;
    double decoded = -1;
};

struct ErrorManager {
    jpeg_error_mgr pub{};
    std::jmp_buf jump{};
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    bool sequential = true;
    bool decodingRows = false;   // jpeg_read_scanlines is running (rows mean something)
    Problem first;
    char fatal[JMSG_LENGTH_MAX] = {};
    int fatalCode = 0;
    bool stoppedAtProblem = false;   // the jump came from the first damage warning
};

// Warnings that say nothing about damage: unusual but valid headers.
bool harmlessWarning(int code) {
    switch (code) {
        case JWRN_ADOBE_XFORM:
        case JWRN_JFIF_MAJOR:
        case JWRN_BOGUS_ICC:
        case JWRN_BOGUS_PROGRESSION: return true;
        default: return false;
    }
}

// The restart interval a resync warning points to: it starts at the restart
// marker before the byte the decoder reached (or at the start of the picture
// data). Other warnings: no place.
void locateByRestart(Problem& p, int code, const ErrorManager& err, bool restarts) {
    const bool resync = restarts && (code == JWRN_EXTRANEOUS_DATA || code == JWRN_MUST_RESYNC);
    if (!resync || p.offset <= 0) {
        p.offset = -1;
        p.decoded = -1;
        return;
    }
    // The marker the decoder stopped at is at or just before the byte reached.
    std::int64_t at = std::min<std::int64_t>(p.offset, static_cast<std::int64_t>(err.size)) - 2;
    while (at > 0 && !(err.data[at] == 0xFF && err.data[at + 1] >= 0xD0 && err.data[at + 1] <= 0xD7)) --at;
    for (--at; at > 0; --at)
        if (err.data[at] == 0xFF && ((err.data[at + 1] >= 0xD0 && err.data[at + 1] <= 0xD7) || err.data[at + 1] == 0xDA)) break;
    p.offset = at > 0 ? at : -1;
}

void onMessage(j_common_ptr cinfo, int level) {
    if (level != -1) return;  // trace messages
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    if (err->first.seen || harmlessWarning(cinfo->err->msg_code)) return;
    auto* dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
    Problem& p = err->first;
    p.seen = true;
    p.truncated = cinfo->err->msg_code == JWRN_JPEG_EOF;
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    p.text = text;
    // The source inserts a fake end marker when the data runs out: the byte
    // reached is the file's end then.
    if (dinfo->src && dinfo->src->next_input_byte >= err->data && dinfo->src->next_input_byte <= err->data + err->size)
        p.offset = p.truncated ? static_cast<std::int64_t>(err->size)
                               : static_cast<std::int64_t>(dinfo->src->next_input_byte - err->data);
    if (err->sequential && err->decodingRows && dinfo->output_height > 0)
        p.decoded = static_cast<double>(dinfo->output_scanline) / dinfo->output_height;
    if (!p.truncated) locateByRestart(p, cinfo->err->msg_code, *err, dinfo->restart_interval != 0);
    err->stoppedAtProblem = true;
    std::longjmp(err->jump, 1);
}

[[noreturn]] void onError(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->fatal);
    err->fatalCode = cinfo->err->msg_code;
    std::longjmp(err->jump, 1);
}

// Pictures this decoder cannot read at all, though they may be whole.
bool unsupported(int code) {
    switch (code) {
        case JERR_BAD_PRECISION:
        case JERR_NOT_COMPILED:
        case JERR_SOF_UNSUPPORTED:
        case JERR_CCIR601_NOTIMPL:
        case JERR_CONVERSION_NOTIMPL:
        case JERR_NO_ARITH_TABLE: return true;
        default: return false;
    }
}

FileCheck damagedBy(const Problem& p) {
    std::string detail;
    if (p.truncated) {
        detail = "the file ends inside the picture";
        if (p.decoded >= 0) detail += " after " + PercentText(p.decoded) + " of it";
        detail += "; the rest is grey";
    } else {
        detail = "the picture's data is corrupt";
        if (p.offset >= 0) detail += " from about byte " + std::to_string(p.offset);
        else detail += " somewhere in the picture data";
        if (p.offset >= 0 && p.decoded >= 0) detail += ", after about " + PercentText(p.decoded) + " of the picture";
        detail += " (" + p.text + ")";
    }
    FileCheck c = Damaged("jpeg", p.truncated ? "truncated" : "corrupt", detail, p.offset);
    c.decoded = p.decoded;
    return c;
}

}  // namespace

FileCheck CheckJpeg(std::span<const std::uint8_t> bytes) {
    jpeg_decompress_struct cinfo{};
    ErrorManager err;
    err.data = bytes.data();
    err.size = bytes.size();
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = onError;
    err.pub.emit_message = onMessage;
    std::vector<JSAMPLE> row;

    // Nothing below setjmp that needs a destructor may be created after it.
    if (setjmp(err.jump)) {
        if (err.stoppedAtProblem) {
            jpeg_destroy_decompress(&cinfo);
            return damagedBy(err.first);
        }
        const double decoded = err.sequential && err.decodingRows && cinfo.output_height > 0
                                   ? static_cast<double>(cinfo.output_scanline) / cinfo.output_height
                                   : -1;
        const std::int64_t offset =
            cinfo.src && cinfo.src->next_input_byte >= bytes.data() && cinfo.src->next_input_byte <= bytes.data() + bytes.size()
                ? static_cast<std::int64_t>(cinfo.src->next_input_byte - bytes.data())
                : -1;
        const int code = err.fatalCode;
        const std::string text = err.fatal;
        jpeg_destroy_decompress(&cinfo);
        if (unsupported(code)) {
            FileCheck c;
            c.kind = "jpeg";
            c.problem = "unsupported";
            c.detail = "the picture could not be decoded here (" + text + ")";
            return c;
        }
        FileCheck c = Damaged("jpeg", "corrupt", "the picture cannot be decoded: " + text, offset);
        c.decoded = decoded < 0 ? 0 : decoded;
        return c;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    err.sequential = !jpeg_has_multiple_scans(&cinfo);
    cinfo.scale_num = 1;
    cinfo.scale_denom = 8;
    cinfo.dct_method = JDCT_IFAST;
    cinfo.do_fancy_upsampling = FALSE;
    cinfo.do_block_smoothing = FALSE;
    cinfo.out_color_space = JCS_GRAYSCALE;
    jpeg_start_decompress(&cinfo);
    row.resize(static_cast<std::size_t>(cinfo.output_width) * static_cast<std::size_t>(cinfo.output_components));
    err.decodingRows = true;
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_read_scanlines(&cinfo, rows, 1);
    }
    err.decodingRows = false;
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);

    FileCheck c = Whole("jpeg");
    c.decoded = 1;
    return c;
}

}  // namespace camrescue::verify::detail
