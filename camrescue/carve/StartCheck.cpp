#include "camrescue/carve/StartCheck.h"

#include <sigcat/LittleEndianReader.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace camrescue::carve {

namespace {

using sigcat::LittleEndianReader;

bool textAt(const LittleEndianReader& r, std::size_t off, const char* text) {
    const std::size_t n = std::strlen(text);
    const std::span<const std::uint8_t> s = r.spanAt(off, n);
    return !s.empty() && std::memcmp(s.data(), text, n) == 0;
}

bool tiffLike(const LittleEndianReader& r) {
    return (textAt(r, 0, "II") && r.u8At(3) == 0 && (r.u8At(2) == 0x2A || r.u8At(2) == 'U')) ||
           textAt(r, 0, "IIRO") || textAt(r, 0, "IIRS") ||
           (textAt(r, 0, "MM") && r.u8At(2) == 0 && r.u8At(3) == 0x2A) || textAt(r, 0, "MMOR");
}

bool isoMediaLike(const LittleEndianReader& r) {
    static constexpr const char* kTypes[] = {"ftyp", "moov", "mdat", "wide", "free", "skip", "pnot", "uuid"};
    return std::any_of(std::begin(kTypes), std::end(kTypes), [&](const char* t) { return textAt(r, 4, t); });
}

bool mpegAudioFrame(const LittleEndianReader& r) {
    // Frame sync, a known version and layer, a bitrate and sample rate that are not reserved.
    const std::uint8_t b1 = r.u8At(1), b2 = r.u8At(2);
    return r.u8At(0) == 0xFF && (b1 & 0xE0) == 0xE0 && (b1 & 0x18) != 0x08 && (b1 & 0x06) != 0 &&
           (b2 & 0xF0) != 0xF0 && (b2 & 0x0C) != 0x0C;
}

}  // namespace

std::optional<bool> StartsLike(const std::string& extension, std::span<const std::uint8_t> head) {
    std::string ext = extension;
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    const LittleEndianReader r(head);
    if (head.size() < 16) return std::nullopt;
    const auto is = [&](std::initializer_list<const char*> names) {
        return std::any_of(names.begin(), names.end(), [&](const char* n) { return ext == n; });
    };
    if (is({"JPG", "JPEG", "JPE", "THM"})) return r.u8At(0) == 0xFF && r.u8At(1) == 0xD8 && r.u8At(2) == 0xFF;
    if (is({"TIF", "TIFF", "CR2", "NEF", "NRW", "ARW", "SR2", "SRF", "DNG", "PEF", "ORF", "RW2", "DCR", "KDC", "ERF",
            "3FR", "IIQ", "MOS"}))
        return tiffLike(r);
    if (is({"MOV", "MP4", "M4V", "M4A", "3GP", "3G2", "CR3", "HEIC", "HEIF"})) return isoMediaLike(r);
    if (is({"AVI"})) return textAt(r, 0, "RIFF") && textAt(r, 8, "AVI ");
    if (is({"WAV"})) return textAt(r, 0, "RIFF") && textAt(r, 8, "WAVE");
    if (is({"MPG", "MPEG", "MPE", "VOB"}))
        return r.u8At(0) == 0 && r.u8At(1) == 0 && r.u8At(2) == 1 && (r.u8At(3) == 0xBA || r.u8At(3) == 0xB3);
    if (is({"MTS", "M2TS", "M2T", "TS"})) return r.u8At(0) == 0x47 || r.u8At(4) == 0x47;
    if (is({"MP3"})) return textAt(r, 0, "ID3") || mpegAudioFrame(r);
    if (is({"PNG"})) return textAt(r, 0, "\x89PNG\r\n\x1a\n");
    if (is({"GIF"})) return textAt(r, 0, "GIF87a") || textAt(r, 0, "GIF89a");
    if (is({"BMP"})) return textAt(r, 0, "BM");
    if (is({"CRW"})) return textAt(r, 0, "II") && textAt(r, 6, "HEAPCCDR");
    if (is({"RAF"})) return textAt(r, 0, "FUJIFILMCCD-RAW");
    if (is({"X3F"})) return textAt(r, 0, "FOVb");
    if (is({"MRW"})) return r.u8At(0) == 0 && textAt(r, 1, "MRM");
    if (is({"ASF", "WMV", "WMA"})) return r.u8At(0) == 0x30 && r.u8At(1) == 0x26 && r.u8At(2) == 0xB2 && r.u8At(3) == 0x75;
    return std::nullopt;
}

}  // namespace camrescue::carve
