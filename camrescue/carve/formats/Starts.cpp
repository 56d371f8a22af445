/*
 * Recognises starts that several formats have in common, by fixed bytes at fixed places and
 * without following any structure. A match therefore narrows the kind down but does not prove the
 * file whole.
 */
#include "camrescue/carve/formats/Starts.h"

#include <algorithm>
#include <iterator>

namespace camrescue::formats {

bool TiffLike(const sigcat::LittleEndianReader& r) {
    return (r.textAt(0, "II") && r.u8At(3) == 0 && (r.u8At(2) == 0x2A || r.u8At(2) == 'U')) ||
           r.textAt(0, "IIRO") || r.textAt(0, "IIRS") ||
           (r.textAt(0, "MM") && r.u8At(2) == 0 && r.u8At(3) == 0x2A) || r.textAt(0, "MMOR");
}

bool IsoMediaLike(const sigcat::LittleEndianReader& r) {
    static constexpr const char* kTypes[] = {"ftyp", "moov", "mdat", "wide", "free", "skip", "pnot", "uuid"};
    return std::any_of(std::begin(kTypes), std::end(kTypes), [&](const char* t) { return r.textAt(4, t); });
}

bool FileTypeBrand(const sigcat::LittleEndianReader& r, std::initializer_list<const char*> brands) {
    if (!r.textAt(4, "ftyp")) return false;
    return std::any_of(brands.begin(), brands.end(), [&](const char* b) { return r.textAt(8, b); });
}

// Example: FF FB 90 passes. FF F1 fails because its layer bits (0x06) are zero, which is what the
// AAC test requires, so the two tests never accept the same head.
bool MpegAudioFrame(const sigcat::LittleEndianReader& r) {
    const std::uint8_t b1 = r.u8At(1), b2 = r.u8At(2);
    return r.u8At(0) == 0xFF && (b1 & 0xE0) == 0xE0 && (b1 & 0x18) != 0x08 && (b1 & 0x06) != 0 &&
           (b2 & 0xF0) != 0xF0 && (b2 & 0x0C) != 0x0C;
}

}  // namespace camrescue::formats
