#pragma once
// What camrescue knows of each file format, in one table: its names, its
// family, how long a file of it may be, how its start is recognised, how its
// length is read from its own headers, how a saved file of it is checked and
// how the viewer draws it. Each format is one entry, defined in its own file
// of this folder and gathered in FormatTable.cpp; the carving, the file
// system pass, the check and the viewer look formats up here.

#include "camrescue/carve/StructureReader.h"

#include <sigcat/LittleEndianReader.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace camrescue::formats {

enum class Family : std::uint8_t {
    Photo,     // a picture a camera or phone shows as one: JPEG, HEIF, PNG, GIF, BMP
    Raw,       // a camera raw, or a TIFF
    Video,
    Audio,
    Sidecar,   // written beside a clip by its camera (a drone's flight record); no check knows it
};

// Which check a saved file gets.
enum class Check : std::uint8_t {
    Jpeg,        // decoded with libjpeg
    Png,         // every chunk's CRC
    Heif,        // decoded with libheif
    Raw,         // opened and unpacked with LibRaw, then its structure
    Media,       // opened with libavformat, then its structure
    Structure,   // its own headers' length only
};

// What the viewer draws for a file.
enum class Thumb : std::uint8_t {
    Itself,      // a picture the image readers read
    Heif,        // the picture decoded with libheif
    RawPreview,  // the raw's embedded preview
    VideoFrame,  // the camera's THM beside it, or its first frame
    Sound,       // the sound icon with the playing time
    None,        // the icon of an unknown file
};

// How long each family's files may be, the longest a header may claim.
inline constexpr std::uint64_t kPhotoCeiling = carve::kMaxPhotoBytes;
inline constexpr std::uint64_t kRawCeiling = carve::kMaxRawBytes;
inline constexpr std::uint64_t kMediaCeiling = carve::kMaxMediaBytes;

using StartTest = bool (*)(const sigcat::LittleEndianReader& head);
using LengthReader = std::optional<carve::Extent> (*)(carve::ByteSource& src);

struct Format {
    std::string_view description;
    // Upper-case extensions separated by blanks; the first is the one a
    // file of this format is known by.
    std::string_view extensions;
    Family family;
    std::uint64_t ceiling;
    StartTest startsLike;      // nullptr: the start cannot be told
    LengthReader measure;      // nullptr: its headers do not give a length
    Check check;
    Thumb thumb;
    // Never holds a file of another kind inside it (a sound recording): a
    // recognised start inside means the file was not laid down in one piece.
    bool holdsNoOtherFiles = false;
    // Its start carries magic and headers of its own, so a start found is
    // certain enough to end a file before it (not a frame sync that data of
    // another file can hold by chance).
    bool ownMagic = true;
};

// The format an extension names ("heic", ".JPG", "Tiff"); nullptr when none does.
const Format* FindFormat(std::string_view extension);

// The format of a file name's extension ("DCIM/IMG_0001.HEIC"); nullptr when none.
const Format* FormatOfName(std::string_view fileName);

// The format whose start the first bytes of a file show, among those whose
// start can be told; nullptr when none (or head is shorter than 16 bytes).
const Format* FormatOfStart(std::span<const std::uint8_t> head);

// Every format, in the table's order.
std::span<const Format* const> AllFormats();

// A format's extensions, the one it is known by first.
std::vector<std::string> Extensions(const Format& format);

// Whether a format lists an extension (upper case, no dot).
bool HasExtension(const Format& format, std::string_view upperExtension);

// The check's word for a format's kind: "jpeg", "png", "heif", "raw",
// "video", "audio" or "picture".
const char* KindWord(const Format& format);

}  // namespace camrescue::formats
