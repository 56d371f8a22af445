#include "camrescue/output/OutputNames.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace camrescue {

namespace {

constexpr std::string_view kPartialMarker = ".partial";
// Counted in bytes, not characters: a name of three-byte characters is full after 85 of them.
constexpr std::size_t kMaxNameBytes = 255;

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Cuts a UTF-8 text to at most n bytes without splitting a character.
std::string cutUtf8(const std::string& s, std::size_t n) {
    if (s.size() <= n) return s;
    // s[end] is the first byte dropped. If it continues a character, the cut moves back to that
    // character's lead byte: a two-byte letter after "a", cut at 2, leaves just "a".
    std::size_t end = n;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    return s.substr(0, end);
}

// stem + suffix + ext in at most kMaxNameBytes bytes; the suffix (a counter)
// always survives, the stem gives way first, then an overlong extension.
std::string fitName(const std::string& stem, const std::string& ext, const std::string& suffix = {}) {
    // Holding the extension to 127 bytes keeps the subtraction below from wrapping. A 300-byte
    // stem with ".JPG" keeps 251 bytes, or 247 with " (2)" added.
    std::string e = ext.size() > kMaxNameBytes / 2 ? cutUtf8(ext, kMaxNameBytes / 2) : ext;
    return cutUtf8(stem, kMaxNameBytes - e.size() - suffix.size()) + suffix + e;
}

void splitName(const std::string& name, std::string& stem, std::string& ext) {
    const auto dot = name.rfind('.');
    // A leading dot belongs to the stem, so ".nomedia" has no extension. Otherwise the extension
    // keeps its dot, and stem + ext gives the name back.
    if (dot == std::string::npos || dot == 0) {
        stem = name;
        ext.clear();
    } else {
        stem = name.substr(0, dot);
        ext = name.substr(dot);
    }
}

// The length of the bidirectional formatting character at s[i] in UTF-8 (0
// when there is none): U+061C, U+200E, U+200F, U+202A..U+202E and
// U+2066..U+2069. They reorder how a name is shown ("photo\u202Egpj.exe"
// shows as "photoexe.jpg"), so a saved name never holds one.
std::size_t bidiControlAt(const std::string& s, std::size_t i) {
    const auto at = [&](std::size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
    if (at(i) == 0xD8 && at(i + 1) == 0x9C) return 2;
    if (at(i) != 0xE2) return 0;
    const unsigned b = at(i + 1), c = at(i + 2);
    if (b == 0x80 && (c == 0x8E || c == 0x8F || (c >= 0xAA && c <= 0xAE))) return 3;
    if (b == 0x81 && c >= 0xA6 && c <= 0xA9) return 3;
    return 0;
}

}  // namespace

std::string SanitiseFileName(const std::string& name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        switch (c) {
            case '\\': case '/': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
                out += '_';
                break;
            default:
                if (const std::size_t bidi = bidiControlAt(name, i)) {
                    out += '_';
                    i += bidi - 1;
                } else if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
                    // U+0080..U+009F, the C1 controls (U+009B starts a
                    // terminal control sequence on its own).
                    out += '_';
                    ++i;
                } else {
                    out += c < 32 || c == 127 ? '_' : name[i];
                }
        }
    }
    if (out.empty() || out == "." || out == "..") out = "_" + out;
    std::string stem, ext;
    splitName(out, stem, ext);
    return fitName(stem, ext);
}

std::string SafeFolderPath(const std::string& folder) {
    std::string out;
    std::size_t start = 0;
    while (start <= folder.size()) {
        const std::size_t slash = std::min(folder.find('/', start), folder.size());
        const std::string part = folder.substr(start, slash - start);
        // Leading, doubled and trailing slashes give empty parts, which are dropped: "/DCIM//../X"
        // becomes "DCIM/_../X/".
        if (!part.empty()) out += SanitiseFileName(part) + "/";
        start = slash + 1;
    }
    return out;
}

bool OutputNameTaken(const std::string& path) {
    return exists(path) || exists(PartialName(path));
}

std::string UniqueOutputPath(const std::string& folder, const std::string& name) {
    if (!OutputNameTaken(folder + name)) return folder + name;
    std::string stem, ext;
    splitName(name, stem, ext);
    for (unsigned n = 2;; ++n) {
        // The stem is fitted afresh for each counter, since a longer number leaves it less room.
        const std::string candidate = fitName(stem, ext, " (" + std::to_string(n) + ")");
        if (!OutputNameTaken(folder + candidate)) return folder + candidate;
    }
}

// The same path has to give the same result each time: OutputFile works the name out anew when it
// opens, cuts and renames the file.
std::string PartialName(const std::string& path) {
    const auto slash = path.rfind('/');
    const std::size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
    std::string stem, ext;
    splitName(path.substr(nameAt), stem, ext);
    if (stem.size() + kPartialMarker.size() + ext.size() > kMaxNameBytes) {
        // A name at the length limit: its partial form keeps the start of the
        // stem and a hash of the whole, so two long names stay apart.
        std::uint32_t hash = 2166136261u;   // FNV-1a
        for (const char c : stem) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
        char tail[16];
        std::snprintf(tail, sizeof tail, "~%08x", static_cast<unsigned>(hash));
        // With ".JPG" this keeps 255 - 4 - 8 - 9 = 234 bytes of the stem, and the finished name
        // has at most 255.
        stem = cutUtf8(stem, kMaxNameBytes - ext.size() - kPartialMarker.size() - std::strlen(tail)) + tail;
    }
    return path.substr(0, nameAt) + stem + std::string(kPartialMarker) + ext;
}

bool IsPartialName(const std::string& name) {
    std::string stem, ext;
    splitName(name, stem, ext);
    // The size test comes first because the subtraction would wrap for a stem shorter than the
    // marker.
    return stem.size() >= kPartialMarker.size() &&
           stem.compare(stem.size() - kPartialMarker.size(), kPartialMarker.size(), kPartialMarker) == 0;
}

}  // namespace camrescue
