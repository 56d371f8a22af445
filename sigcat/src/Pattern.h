#pragma once
// Pattern entries: signed 16-bit values, 0..255 a byte, 256 a byte whose
// value does not matter. Their text form and their comparison with bytes.

#include <sigcat/Com.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sigcat {

using Entry = std::int16_t;
using Entries = std::vector<Entry>;

constexpr Entry kDontCare = 256;
constexpr std::size_t kMaxEntries = 255;  // per FileContent, start or end sequence
constexpr std::size_t kMaxItems = 255;    // contents, end sequences, signatures

// In a comparison an entry of 256 or more matches any byte, one below 0 no byte.
inline bool entryMatches(Entry e, std::uint8_t b) { return e >= 256 || (e >= 0 && e == b); }

// The k entries match the bytes at data when k <= available and each matches.
inline bool runMatches(const Entry* e, std::size_t k, const std::uint8_t* data, std::size_t available) {
    if (k > available) return false;
    for (std::size_t i = 0; i < k; ++i)
        if (!entryMatches(e[i], data[i])) return false;
    return true;
}

// A ByteValue's form of an entry as read from data: a nonzero high byte is a
// don't-care byte, otherwise the low byte.
inline Entry normalisedEntry(std::int32_t v) {
    return (v & 0xFF00) ? kDontCare : static_cast<Entry>(v & 0xFF);
}

// Text form: "xx" for an entry with a nonzero high byte, else "%02X".
inline void appendEntryText(std::u16string& out, Entry e) {
    static const char16_t* hex = u"0123456789ABCDEF";
    if (static_cast<std::uint16_t>(e) & 0xFF00) {
        out += u"xx";
    } else {
        out.push_back(hex[(e >> 4) & 0xF]);
        out.push_back(hex[e & 0xF]);
    }
}

inline std::u16string entriesText(const Entry* e, std::size_t k) {
    std::u16string out;
    out.reserve(2 * k);
    for (std::size_t i = 0; i < k; ++i) appendEntryText(out, e[i]);
    return out;
}
inline std::u16string entriesText(const Entries& e) { return entriesText(e.data(), e.size()); }

inline BSTR newBstr(const std::u16string& s) {
    BSTR b = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
    if (!b) throw std::bad_alloc();
    return b;
}

// Little-endian appending for serialisation.
inline void appendU8(std::vector<std::uint8_t>& out, std::uint8_t v) { out.push_back(v); }
inline void appendI16(std::vector<std::uint8_t>& out, std::int16_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>((static_cast<std::uint16_t>(v) >> 8) & 0xFF));
}
inline void appendI32(std::vector<std::uint8_t>& out, std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>((u >> (8 * i)) & 0xFF));
}

}  // namespace sigcat
