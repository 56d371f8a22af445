#include "camrescue/fat/OutputNames.h"

#include <sys/stat.h>

namespace camrescue {

namespace {

constexpr std::size_t kMaxNameBytes = 255;

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Cuts a UTF-8 text to at most n bytes without splitting a character.
std::string cutUtf8(const std::string& s, std::size_t n) {
    if (s.size() <= n) return s;
    std::size_t end = n;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    return s.substr(0, end);
}

// stem + suffix + ext in at most kMaxNameBytes bytes; the suffix (a counter)
// always survives, the stem gives way first, then an overlong extension.
std::string fitName(const std::string& stem, const std::string& ext, const std::string& suffix = {}) {
    std::string e = ext.size() > kMaxNameBytes / 2 ? cutUtf8(ext, kMaxNameBytes / 2) : ext;
    return cutUtf8(stem, kMaxNameBytes - e.size() - suffix.size()) + suffix + e;
}

void splitName(const std::string& name, std::string& stem, std::string& ext) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        stem = name;
        ext.clear();
    } else {
        stem = name.substr(0, dot);
        ext = name.substr(dot);
    }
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
                if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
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

std::string UniqueOutputPath(const std::string& folder, const std::string& name) {
    if (!exists(folder + name)) return folder + name;
    std::string stem, ext;
    splitName(name, stem, ext);
    for (unsigned n = 2;; ++n) {
        const std::string candidate = fitName(stem, ext, " (" + std::to_string(n) + ")");
        if (!exists(folder + candidate)) return folder + candidate;
    }
}

}  // namespace camrescue
