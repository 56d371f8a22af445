#pragma once
// Conversions between the encodings found on cards and in data files and the
// UTF-8 used everywhere inside the program.

#include <cstdint>
#include <string>
#include <string_view>

namespace camrescue {

// One Windows-1252 byte as UTF-8; the five codes the code page leaves
// undefined map to the C1 control of the same value, as Windows does.
std::string Cp1252ToUtf8(std::uint8_t byte);
std::string Cp1252ToUtf8(std::string_view bytes);

// Appends one code point as UTF-8 (invalid code points become U+FFFD).
void AppendUtf8(std::string& out, char32_t cp);

// UTF-16 code units as UTF-8; unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view units);

// UTF-8 as code points; malformed bytes become U+FFFD.
std::u32string Utf8ToUtf32(std::string_view text);

}  // namespace camrescue
