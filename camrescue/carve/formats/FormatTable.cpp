// Every format camrescue knows, gathered from the files of this folder. The
// order is the order of FormatOfStart: the formats with a specific start
// before the generic ones whose start they share (HEIF and CR3 before the
// other ISO media, the raws before plain TIFF).
#include "camrescue/carve/formats/Format.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <unordered_map>

namespace camrescue::formats {

// A const at namespace scope is private to its file unless declared extern, so the defining files
// repeat these declarations before their definitions.
extern const Format kJpeg, kPng, kGif, kBmp, kHeif, kFpx, kCam;
extern const Format kCr2, kNef, kSony, kDng, kGpr, kPef, kOrf, kPanasonic, kKodak, kHasselblad, kIiq, kErf, kMef,
    kMos, kSrw, kTiff;
extern const Format kCrw, kCr3, kRaf, kX3f, kMrw;
extern const Format kMov, kMp4, k3gp, kM4a, kAvi, kWav, kMpg, kMts, kMp3, kAsf, kWma, kFlac, kAmr, kAac, kMxf;
extern const Format kMkv, kFlv, kOgg, kAiff, kSrt;

namespace {

// The first match wins: kGif must precede kMts, whose test accepts any head starting with 0x47,
// the letter G. kMp4, kMov, k3gp and kM4a share one test, so a start alone always gives kMp4, as
// it gives kAsf and never kWma. Keep the size equal to the number of entries: a larger one leaves
// null pointers at the end, which FindFormat and FormatOfStart dereference.
const std::array<const Format*, 48> kTable = {
    &kJpeg, &kPng, &kGif, &kHeif, &kCr3, &kFpx, &kCrw, &kRaf, &kX3f, &kMrw,
    &kCr2, &kNef, &kSony, &kDng, &kGpr, &kPef, &kOrf, &kPanasonic, &kKodak, &kHasselblad, &kIiq, &kErf, &kMef, &kMos,
    &kSrw, &kTiff,
    &kMp4, &kMov, &k3gp, &kM4a, &kAvi, &kWav, &kAsf, &kWma, &kMxf, &kMkv, &kFlv, &kOgg, &kAiff, &kFlac, &kAmr,
    &kMpg, &kMts, &kMp3, &kAac,
    &kBmp, &kCam, &kSrt,
};

std::string upper(std::string_view text) {
    std::string s(text);
    // Taken as unsigned char because toupper is undefined for negative values, which bytes above
    // 0x7F can be.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

}  // namespace

// Compares whole names, so "MP" does not match "MP4", and does not change case: "jpg" is not
// found.
bool HasExtension(const Format& format, std::string_view ext) {
    const std::vector<std::string> names = Extensions(format);
    return !ext.empty() && std::find(names.begin(), names.end(), ext) != names.end();
}

std::vector<std::string> Extensions(const Format& format) {
    std::vector<std::string> names;
    std::string_view list = format.extensions;
    for (std::size_t at = 0; at < list.size();) {
        // The last name has no blank after it, so find gives npos and min cuts it to the list's
        // end: "MOV QT" splits at 3, then at 6. Two blanks in a row would yield an empty name.
        const std::size_t blank = std::min(list.find(' ', at), list.size());
        names.emplace_back(list.substr(at, blank - at));
        at = blank + 1;
    }
    return names;
}

const Format* FindFormat(std::string_view extension) {
    // Asked for every sector of a file the Deep Scan has open (its ceiling):
    // one map, made once, instead of a walk over every format's names.
    static const std::unordered_map<std::string, const Format*> byExtension = [] {
        std::unordered_map<std::string, const Format*> m;
        for (const Format* f : kTable)
            for (const std::string& e : Extensions(*f)) m.emplace(e, f);
        return m;
    }();
    while (!extension.empty() && extension.front() == '.') extension.remove_prefix(1);
    while (!extension.empty() && extension.back() == ' ') extension.remove_suffix(1);
    // Longer text is refused before a string is built for it; an extension of more than 8
    // characters in the table would never be found.
    if (extension.empty() || extension.size() > 8) return nullptr;
    const auto it = byExtension.find(upper(extension));
    return it == byExtension.end() ? nullptr : it->second;
}

const Format* FormatOfName(std::string_view fileName) {
    const std::size_t slash = fileName.find_last_of('/');
    // The folders go first, so that a dot in one is not taken for the extension's:
    // "DCIM.1/IMG_0001" gives nullptr.
    if (slash != std::string_view::npos) fileName.remove_prefix(slash + 1);
    const std::size_t dot = fileName.find_last_of('.');
    if (dot == std::string_view::npos) return nullptr;
    return FindFormat(fileName.substr(dot + 1));
}

const Format* FormatOfStart(std::span<const std::uint8_t> head) {
    if (head.size() < 16) return nullptr;
    const sigcat::LittleEndianReader r(head);
    for (const Format* f : kTable)
        if (f->startsLike && f->startsLike(r)) return f;
    return nullptr;
}

std::span<const Format* const> AllFormats() { return kTable; }

const char* KindWord(const Format& format) {
    // Comes before the switch so that a sidecar gets an empty word whatever its check is.
    if (format.family == Family::Sidecar) return "";
    switch (format.check) {
        case Check::Jpeg: return "jpeg";
        case Check::Png: return "png";
        case Check::Heif: return "heif";
        case Check::Raw: return "raw";
        case Check::Media: return format.family == Family::Audio ? "audio" : "video";
        case Check::Structure: break;
    }
    // Only Check::Structure arrives here, and the family decides: kBmp gives "picture".
    if (format.family == Family::Video) return "video";
    if (format.family == Family::Audio) return "audio";
    return "picture";
}

}  // namespace camrescue::formats
