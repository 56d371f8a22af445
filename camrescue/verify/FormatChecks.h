#pragma once
// The checks of each kind of file, behind CheckFile. Pictures are checked from
// their bytes in memory; raws and containers from their path (their libraries
// read the file themselves).

#include "camrescue/verify/FileCheck.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace camrescue::verify::detail {

// A damaged answer of a kind.
FileCheck Damaged(std::string kind, std::string problem, std::string detail, std::int64_t offset = -1);
FileCheck Whole(std::string kind);

// JPEG: decoded whole (at a reduced scale: every entropy-coded bit is still
// read); the decoder's warnings tell a cut file from corrupt data.
FileCheck CheckJpeg(std::span<const std::uint8_t> bytes);
// A JPEG's Exif block: the APP1 segment that starts "Exif\0\0", from its
// TIFF header to the segment's end (within bytes); nullopt when it has none.
struct ExifBlock {
    std::size_t from = 0;
    std::size_t to = 0;
};
std::optional<ExifBlock> ExifBlockOf(std::span<const std::uint8_t> bytes);

// The pictures a JPEG holds besides its own (the Exif thumbnail in its APP1
// block, the previews an MPF index names behind it), each decoded like the
// picture: the first broken one makes the file damaged. `whole`: the main
// picture's answer, returned when they all decode. structureEnd: the file's
// length by its own structure (its MPF index; nullopt: not known, no
// preview behind the picture is looked for).
FileCheck CheckEmbeddedPictures(std::span<const std::uint8_t> bytes, const FileCheck& whole,
                                std::optional<std::uint64_t> structureEnd);
// PNG: every chunk's CRC up to IEND, and IEND inside the file.
FileCheck CheckPng(std::span<const std::uint8_t> bytes);
// HEIF: opened by libheif; every coded picture in it (primary, tiles,
// thumbnails) decodes with no decoder error or warning. bytes: the file.
FileCheck CheckHeif(const std::string& path, std::span<const std::uint8_t> bytes);
// Raws: opened and unpacked by LibRaw; the sensor data must lie inside the
// file and decode without a data error; the embedded preview must decode.
// structureEndsInside: the file's own structure ends inside it (it is not cut
// short, whatever a decoder that ran off its end says).
FileCheck CheckRaw(const std::string& path, std::int64_t size, bool structureEndsInside = false);
// Video and audio: every packet read by libavformat and decoded, every index
// entry inside the file. mediaEnd: where the file's own structure ends (size
// when not known); bytes behind it are no damage.
FileCheck CheckMedia(const std::string& path, std::int64_t size, std::int64_t mediaEnd, const std::string& kind);

// Motion-JPEG clips (AVI by its index, MOV by its sample tables): each frame
// through CheckJpeg. The first broken frame, or nullopt when every frame
// decodes (or the clip's frames are not JPEG pictures).
std::optional<FileCheck> CheckJpegFrames(const std::string& path, const std::string& ext, std::uint64_t size,
                                         const std::string& kind);

// The length the structure reader of the type gives for the file (its own
// headers: boxes, chunks, directories), read from the file with room past its
// end, so a file cut short shows as a length beyond its size. nullopt when the
// type has no reader or the structure is not recognised.
std::optional<std::uint64_t> StructureLength(const std::string& extension, const std::string& path,
                                             std::uint64_t size);

// "48 %"
std::string PercentText(double part);

}  // namespace camrescue::verify::detail
