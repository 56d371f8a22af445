/*
 * Compares the opening bytes of a file with the signature expected for its extension. StartsLike
 * upper-cases the name, asks for at least 16 bytes, then answers from the first group that lists
 * the name. Families with several valid openings go through the helpers above it. No state is kept
 * between calls.
 */
#include "camrescue/carve/StartCheck.h"

#include "camrescue/carve/StructureReader.h"

#include <sigcat/LittleEndianReader.h>

#include <algorithm>
#include <cctype>

namespace camrescue::carve {

namespace {

using sigcat::LittleEndianReader;

// The number 42 follows the byte order: 49 49 2A 00 and 4D 4D 00 2A both pass. The other openings
// belong to raws that put different bytes in its place.
bool tiffLike(const LittleEndianReader& r) {
    return (r.textAt(0, "II") && r.u8At(3) == 0 && (r.u8At(2) == 0x2A || r.u8At(2) == 'U')) ||
           r.textAt(0, "IIRO") || r.textAt(0, "IIRS") ||
           (r.textAt(0, "MM") && r.u8At(2) == 0 && r.u8At(3) == 0x2A) || r.textAt(0, "MMOR");
}

// The box type stands at offset 4, behind a 32-bit size that is not checked here.
bool isoMediaLike(const LittleEndianReader& r) {
    static constexpr const char* kTypes[] = {"ftyp", "moov", "mdat", "wide", "free", "skip", "pnot", "uuid"};
    return std::any_of(std::begin(kTypes), std::end(kTypes), [&](const char* t) { return r.textAt(4, t); });
}

// FF FB 90 passes every mask. FF FF FF has the sync bits but fails on the bitrate (F0), and a
// JPEG's FF D8 fails on the sync: D8 & E0 is C0.
bool mpegAudioFrame(const LittleEndianReader& r) {
    // Frame sync, a known version and layer, a bitrate and sample rate that are not reserved.
    const std::uint8_t b1 = r.u8At(1), b2 = r.u8At(2);
    return r.u8At(0) == 0xFF && (b1 & 0xE0) == 0xE0 && (b1 & 0x18) != 0x08 && (b1 & 0x06) != 0 &&
           (b2 & 0xF0) != 0xF0 && (b2 & 0x0C) != 0x0C;
}

}  // namespace

std::optional<bool> StartsLike(const std::string& extension, std::span<const std::uint8_t> head) {
    const std::string ext = UpperCaseExtension(extension);
    const LittleEndianReader r(head);
    // The longest test below reaches 15 bytes (FUJIFILMCCD-RAW), so 16 cover them all.
    if (head.size() < 16) return std::nullopt;
    const auto is = [&](std::initializer_list<const char*> names) {
        return std::any_of(names.begin(), names.end(), [&](const char* n) { return ext == n; });
    };
    if (is({"JPG", "JPEG", "JPE", "THM"})) return r.u8At(0) == 0xFF && r.u8At(1) == 0xD8 && r.u8At(2) == 0xFF;
    if (is({"TIF", "TIFF", "CR2", "NEF", "NRW", "ARW", "SR2", "SRF", "DNG", "PEF", "ORF", "RW2", "DCR", "KDC", "ERF",
            "3FR", "IIQ", "MOS"}))
        return tiffLike(r);
    if (is({"MOV", "MP4", "M4V", "M4A", "3GP", "3G2", "CR3", "HEIC", "HEIF"})) return isoMediaLike(r);
    if (is({"AVI"})) return r.textAt(0, "RIFF") && r.textAt(8, "AVI ");
    if (is({"WAV"})) return r.textAt(0, "RIFF") && r.textAt(8, "WAVE");
    if (is({"MPG", "MPEG", "MPE", "VOB"}))
        return r.u8At(0) == 0 && r.u8At(1) == 0 && r.u8At(2) == 1 && (r.u8At(3) == 0xBA || r.u8At(3) == 0xB3);
    // M2TS packets carry four bytes ahead of the sync byte 47, hence offset 4.
    if (is({"MTS", "M2TS", "M2T", "TS"})) return r.u8At(0) == 0x47 || r.u8At(4) == 0x47;
    if (is({"MP3"})) return r.textAt(0, "ID3") || mpegAudioFrame(r);
    if (is({"PNG"})) return r.textAt(0, "\x89PNG\r\n\x1a\n");
    if (is({"GIF"})) return r.textAt(0, "GIF87a") || r.textAt(0, "GIF89a");
    if (is({"BMP"})) return r.textAt(0, "BM");
    if (is({"CRW"})) return r.textAt(0, "II") && r.textAt(6, "HEAPCCDR");
    if (is({"RAF"})) return r.textAt(0, "FUJIFILMCCD-RAW");
    if (is({"X3F"})) return r.textAt(0, "FOVb");
    if (is({"MRW"})) return r.u8At(0) == 0 && r.textAt(1, "MRM");
    if (is({"ASF", "WMV", "WMA"})) return r.u8At(0) == 0x30 && r.u8At(1) == 0x26 && r.u8At(2) == 0xB2 && r.u8At(3) == 0x75;
    return std::nullopt;
}

}  // namespace camrescue::carve
