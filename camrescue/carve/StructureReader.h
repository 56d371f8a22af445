#pragma once
// Structure readers: from a recognised start, read a format's own headers and
// say how long the file is. The Deep Scan closes a carved file at that length
// instead of guessing its end from an end sequence or the next start; when a
// reader answers "unknown" (no such structure, or a broken one), the scan falls
// back to the catalogue's rule.
//
// Readers see the drive through a ByteSource positioned at the file's first
// byte. They read what the format needs (a few header reads for containers;
// a sequential walk for JPEG's entropy-coded data) and never trust a length
// they have not checked against the source's size and the format's limits.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace camrescue::carve {

// Random access to the bytes of a candidate file: offset 0 is its first byte.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Copies up to out.size() bytes at offset into out; returns how many were
    // copied (fewer at the end of the source or where it cannot be read).
    virtual std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
    // Bytes from offset 0 to the end of the drive: no file runs past it.
    virtual std::uint64_t size() const = 0;
    // The bytes at offset where the source already holds them in memory (up
    // to n of them, valid until the next call), or an empty span: then readAt.
    virtual std::span<const std::uint8_t> view(std::uint64_t offset, std::size_t n) {
        (void)offset;
        (void)n;
        return {};
    }
};

// A ByteSource over bytes in memory (tests, fuzz targets).
class MemoryByteSource final : public ByteSource {
public:
    explicit MemoryByteSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> out) override;
    std::uint64_t size() const override { return bytes_.size(); }

private:
    std::span<const std::uint8_t> bytes_;
};

// What a structure reader found.
struct Extent {
    std::uint64_t length = 0;  // bytes of the file from its first byte
    std::string extension;     // what the file is, when its headers say better than
                               // the catalogue's type ("NEF" for a TIFF-based raw); empty = keep
};

// An extension as the readers compare it ("jpeg" -> "JPEG").
std::string UpperCaseExtension(std::string extension);

// The file that starts at offset 0 of src, recognised by the catalogue as a
// file of type `extension` ("JPG", "TIF", "CR2", "MOV", "AVI", ...; upper or
// lower case). std::nullopt when the type has no reader or the structure is not
// there or is broken: the caller then uses the catalogue's end rule.
std::optional<Extent> MeasureFile(const std::string& extension, ByteSource& src);

// Whether a file of this type never holds a file of another kind inside it
// (a camera's sound recording: WAV). Videos hold their frames as pictures and
// raws their previews, so a recognised start inside those is part of them;
// inside a sound recording it means the file was not laid down in one piece
// and its own length ran over the next file. (MP3 is not among them: its tag
// may hold the cover picture.)
bool HoldsNoOtherFiles(const std::string& extension);

// Whether a recognised start of this type is certain enough to end such a
// file: a start with its own magic and headers, not a frame sync that
// sound data can hold by chance (MP3, MPEG streams).
bool StartsWithOwnMagic(const std::string& extension);

// The longest file each family may be (a hostile header cannot claim more).
inline constexpr std::uint64_t kMaxPhotoBytes = 256ull << 20;     // JPEG, PNG, GIF
inline constexpr std::uint64_t kMaxRawBytes = 1ull << 30;         // TIFF and raws
inline constexpr std::uint64_t kMaxMediaBytes = 64ull << 30;      // video and audio containers

}  // namespace camrescue::carve
