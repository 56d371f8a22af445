#pragma once
// The readable text form of the file type catalogue, and its record bytes.
//
//   # a comment (to the end of the line, outside quotes)
//   type JPG                         a type; its extension (1-3 characters, quoted when
//                                    it holds blanks or other characters: "JP ")
//     description "JPEG picture"     quoted; \" \\ \xHH \uHHHH escapes
//     category 1                     the numeric category (FileType), 0..127
//     search yes                     AllowSearch: yes or no
//     signature FF D8 FF             a signature and its start sequence (may be empty)
//       content 4 66 74 79 70        a FileContent: offset (decimal, or 0x hex), entries
//       end FF D9                    an end-of-file sequence
//       fixed 10000                  a fixed length of that many bytes
//       filesize 10000               a file size without a fixed length
//
// Pattern entries: two hex digits per byte (blanks between them optional),
// xx for a byte whose value does not matter, "text" for the bytes of ASCII
// text, {HHHH} for any other stored 16-bit entry.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sigcat::catalogue {

using Pattern = std::vector<std::int16_t>;

struct Content {
    std::int32_t offset = 0;
    Pattern entries;
};

struct Signature {
    bool fixedLength = false;
    std::int32_t fileSize = 0;
    Pattern start;
    std::vector<Content> contents;
    std::vector<Pattern> ends;
};

struct Type {
    std::u16string extension;                 // exactly 3 characters
    std::optional<std::u16string> description;
    int category = 4;
    bool search = false;
    std::vector<Signature> signatures;
};

struct Catalogue {
    std::vector<Type> types;
};

// Parses the text form; false with "line N: ..." in error on a mistake.
bool parseText(const std::string& text, Catalogue& out, std::string& error);
// The text form (canonical: parseText(formatText(c)) gives c back).
std::string formatText(const Catalogue& c);

// The catalogue record bytes of the catalogue file.
std::vector<std::uint8_t> toRecord(const Catalogue& c);
// Reads a catalogue record from the start of bytes; false when it is not one.
bool fromRecord(std::span<const std::uint8_t> bytes, Catalogue& out, std::string& error);

}  // namespace sigcat::catalogue
