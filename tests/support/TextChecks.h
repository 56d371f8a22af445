#pragma once
// Checks on text the program produced, shared by the tests and the fuzz
// targets (header only: the fuzz targets link no test library).

#include <string>

namespace camrescue::textchecks {

// Walks s as UTF-8 and calls onChar(code point) for each character; false
// and why set when s is not valid UTF-8 (bad lead or continuation byte, a
// cut sequence, an overlong form, a surrogate, a code point past U+10FFFF).
template <class OnChar>
bool walkUtf8(const std::string& s, OnChar onChar, const char** why = nullptr) {
    const auto bad = [&](const char* w) {
        if (why) *why = w;
        return false;
    };
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + static_cast<std::size_t>(len) > s.size()) return bad("not UTF-8");
        char32_t cp = len == 1 ? c : c & (0x7F >> len);
        for (int k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
            if ((cc & 0xC0) != 0x80) return bad("not UTF-8");
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return bad("overlong UTF-8");
        if (cp >= 0xD800 && cp <= 0xDFFF) return bad("a surrogate in UTF-8");
        if (cp > 0x10FFFF) return bad("past U+10FFFF");
        if (!onChar(cp)) return false;
        i += static_cast<std::size_t>(len);
    }
    return true;
}

// Valid UTF-8 holding no carriage return or line feed: one line of text.
inline bool cleanLine(const std::string& s) {
    return walkUtf8(s, [](char32_t cp) { return cp != U'\r' && cp != U'\n'; });
}

// A name a destination may hold: valid UTF-8, at most 255 bytes, not "." or
// "..", no separator, no character a file name may not hold, no control
// character (C0, DEL or C1).
inline bool saneFileName(const std::string& n, std::string* why = nullptr) {
    const char* reason = nullptr;
    const auto bad = [&](const char* w) {
        if (why) *why = w;
        return false;
    };
    if (n.empty()) return bad("empty");
    if (n.size() > 255) return bad("longer than 255 bytes");
    if (n == "." || n == "..") return bad("a dot name");
    const bool ok = walkUtf8(
        n,
        [&](char32_t cp) {
            if (cp < 32 || cp == 127) reason = "a control character";
            else if (cp >= 0x80 && cp <= 0x9F) reason = "a C1 control character";
            else if (cp < 0x80 && std::string("\\/:*?\"<>|").find(static_cast<char>(cp)) != std::string::npos)
                reason = "a forbidden character";
            return reason == nullptr;
        },
        &reason);
    return ok ? true : bad(reason);
}

}  // namespace camrescue::textchecks
