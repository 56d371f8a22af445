/*
 * Turns Windows-1252 and UTF-16 text into UTF-8, and UTF-8 into code points. The decoders that
 * produce UTF-8 first work out a code point, then hand it to AppendUtf8, which does the byte
 * encoding and replaces invalid values. Utf8ToUtf32 goes the other way on its own. No function
 * here reports failure: bad input leaves U+FFFD in the result and the conversion goes on.
 */
#include "camrescue/platform/TextEncoding.h"

namespace camrescue {

namespace {
// Windows-1252 codes 0x80..0x9F; 0 marks the undefined ones.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178,
};
}  // namespace

void AppendUtf8(std::string& out, char32_t cp) {
    // Replaced before the length is chosen, so a lone surrogate passed in by Utf16ToUtf8 comes out
    // as EF BF BD.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string Cp1252ToUtf8(std::uint8_t byte) {
    std::string out;
    char32_t cp = byte;
    // Byte 0x80 reads slot 0 and becomes U+20AC; 0x81 finds 0 and stays U+0081. Bytes outside this
    // range already equal their code points.
    if (byte >= 0x80 && byte <= 0x9F && kCp1252High[byte - 0x80]) cp = kCp1252High[byte - 0x80];
    AppendUtf8(out, cp);
    return out;
}

std::string Cp1252ToUtf8(std::string_view bytes) {
    std::string out;
    for (unsigned char b : bytes) out += Cp1252ToUtf8(static_cast<std::uint8_t>(b));
    return out;
}

std::string Utf16ToUtf8(std::u16string_view units) {
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            u = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        }
        AppendUtf8(out, u);
    }
    return out;
}

std::u32string Utf8ToUtf32(std::string_view text) {
    std::u32string out;
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // A length of 0 means the byte cannot start a sequence, such as a stray continuation byte.
        int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > text.size()) {
            out += U'\uFFFD';
            ++i;
            continue;
        }
        char32_t cp = len == 1 ? c : c & (0x7F >> len);
        bool ok = true;
        for (int k = 1; k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80) { ok = false; break; }
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (!ok) {
            out += U'\uFFFD';
            // Only the lead byte is skipped, so the bytes after it are read afresh: E2 41 42 gives
            // U+FFFD, "A", "B".
            ++i;
            continue;
        }
        out += cp;
        i += len;
    }
    return out;
}

}  // namespace camrescue
