// The first bytes a deleted file must start with to be the file its name says.

#include "camrescue/carve/StartCheck.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using camrescue::carve::StartsLike;

namespace {

// Pads a start to 64 bytes, so a case spells out just the bytes that matter. The string arrives by
// value and is resized in place, and zero bytes inside it survive.
std::vector<std::uint8_t> head(std::string start) {
    start.resize(64, '\x11');
    return std::vector<std::uint8_t>(start.begin(), start.end());
}

}  // namespace

TEST(StartCheck, EachFamilyKnowsItsStart) {
    using namespace std::string_literals;
    // An expected value has three states: true for a matching start, false for a contradicting
    // one, nullopt for no verdict. The s suffix keeps embedded zeros, where a plain C string would
    // end "MM\0*" after two characters. The MOV literal is split after \x14 because the f of ftyp
    // would otherwise be read as another hex digit.
    struct Case {
        const char* ext;
        std::string bytes;
        std::optional<bool> expected;
    } cases[] = {
        {"JPG", "\xFF\xD8\xFF\xE1"s, true},
        {"jpeg", "\xFF\xD8\xFF\xDB"s, true},
        {"THM", "\xFF\xD8\xFF\xE0"s, true},
        {"JPG", "\x4a\x98\x65\x1a"s, false},  // another file's bytes
        {"NEF", "MM\0*\0\0\0\x08"s, true},     // a TIFF-based raw
        {"CR2", "II*\0\x10\0\0\0CR"s, true},
        {"ORF", "IIRO\x08\0\0\0"s, true},
        {"ARW", "\xFF\xD8\xFF\xE1"s, false},
        {"MOV", "\0\0\0\x14" "ftypqt  "s, true},
        {"MP4", "\0\0\0\x08" "wide"s, true},
        {"MOV", "RIFF\0\0\0\0AVI "s, false},
        {"AVI", "RIFF\0\0\0\0AVI "s, true},
        {"WAV", "RIFF\0\0\0\0AVI "s, false},
        {"MPG", "\0\0\x01\xBA"s, true},
        {"MTS", "\0\0\0\0\x47\x40\0\x10"s, true},
        {"MP3", "ID3\x03"s, true},
        {"MP3", "\xFF\xFB\x90\x64"s, true},
        {"MP3", "\xFF\xFF\xFF\xFF"s, false},
        {"PNG", "\x89PNG\r\n\x1a\n"s, true},
        {"MRW", "\0MRM"s, true},
        {"MRW", "\0MRX"s, false},
        {"TXT", "hello"s, std::nullopt},     // nothing to check
    };
    for (const Case& c : cases) EXPECT_EQ(StartsLike(c.ext, head(c.bytes)), c.expected) << c.ext << " " << c.bytes;
    // Passed without head(), so it stays two bytes long: they agree with a JPEG start as far as
    // they go, yet give no verdict.
    EXPECT_EQ(StartsLike("JPG", std::vector<std::uint8_t>{0xFF, 0xD8}), std::nullopt) << "too short to tell";
}
