// Camera raws through LibRaw: the file must open as a raw of a known camera,
// the sensor data LibRaw finds must lie inside the file, unpacking it must run
// without a data error (LibRaw reports a read past the file's end or data it
// cannot decode through its data error handler), and the embedded preview,
// where there is one, must decode.

#include "camrescue/verify/FormatChecks.h"

#include <libraw/libraw.h>

#include <memory>

namespace camrescue::verify::detail {

namespace {

struct DataErrors {
    int count = 0;
    int firstOffset = -2;   // LibRaw gives -1 for the file's end, else the byte it reached
};

void onDataError(void* data, const char* /*file*/, const int offset) {
    auto* errors = static_cast<DataErrors*>(data);
    if (errors->count++ == 0) errors->firstOffset = offset;
}

}  // namespace

FileCheck CheckRaw(const std::string& path, std::int64_t size, bool structureEndsInside) {
    auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
    DataErrors errors;
    raw->set_dataerror_handler(onDataError, &errors);
    int rc = raw->open_file(path.c_str());
    if (rc == LIBRAW_FILE_UNSUPPORTED) {
        FileCheck c;
        c.kind = "raw";
        c.problem = "unsupported";
        c.detail = "no raw decoder here knows this file";
        return c;
    }
    if (rc != LIBRAW_SUCCESS)
        return Damaged("raw", "corrupt", std::string("the raw cannot be opened: ") + libraw_strerror(rc));

    const auto& unpacker = raw->get_internal_data_pointer()->unpacker_data;
    const std::int64_t dataOffset = unpacker.data_offset;
    const std::int64_t dataSize = unpacker.data_size;
    if (dataOffset >= size)
        return Damaged("raw", "truncated",
                       "the sensor data should start at byte " + std::to_string(dataOffset) + ", past the file's end (" +
                           std::to_string(size) + " bytes)",
                       size);
    if (dataSize > 0 && dataOffset + dataSize > size)
        return Damaged("raw", "truncated",
                       "the sensor data runs to byte " + std::to_string(dataOffset + dataSize) +
                           " but the file ends at byte " + std::to_string(size),
                       size);

    rc = raw->unpack();
    if (rc != LIBRAW_SUCCESS || errors.count > 0) {
        // A decoder that ran off the end of a file whose own structure ends
        // inside it was thrown off by damaged data, not by a cut.
        const bool atEnd = (errors.firstOffset == -1 || rc == LIBRAW_IO_ERROR) && !structureEndsInside;
        std::string detail = atEnd                 ? "the sensor data ends early: the file is cut short"
                             : structureEndsInside ? "the sensor data is corrupt: its decoder was thrown off and ran past it"
                                                   : "the sensor data is corrupt";
        if (!atEnd && errors.firstOffset >= 0) detail += " at byte " + std::to_string(errors.firstOffset);
        if (rc != LIBRAW_SUCCESS) detail += std::string(" (") + libraw_strerror(rc) + ")";
        return Damaged("raw", atEnd ? "truncated" : "corrupt", detail,
                       atEnd ? size : (errors.firstOffset >= 0 ? errors.firstOffset : -1));
    }

    // The embedded preview: a JPEG is decoded like any picture.
    if (raw->imgdata.thumbnail.tlength > 0 || raw->imgdata.thumbnail.tformat != LIBRAW_THUMBNAIL_UNKNOWN) {
        rc = raw->unpack_thumb();
        if (rc == LIBRAW_SUCCESS && raw->imgdata.thumbnail.tformat == LIBRAW_THUMBNAIL_JPEG &&
            raw->imgdata.thumbnail.thumb && raw->imgdata.thumbnail.tlength > 0) {
            const FileCheck preview = CheckJpeg(std::span<const std::uint8_t>(
                reinterpret_cast<const std::uint8_t*>(raw->imgdata.thumbnail.thumb), raw->imgdata.thumbnail.tlength));
            if (preview.status == CheckStatus::Damaged)
                return Damaged("raw", preview.problem, "the embedded preview is damaged: " + preview.detail);
        } else if (rc != LIBRAW_SUCCESS && rc != LIBRAW_NO_THUMBNAIL && rc != LIBRAW_UNSUPPORTED_THUMBNAIL) {
            return Damaged("raw", "corrupt", std::string("the embedded preview cannot be read: ") + libraw_strerror(rc));
        }
    }
    FileCheck c = Whole("raw");
    c.decoded = 1;
    return c;
}

}  // namespace camrescue::verify::detail
