/*
 * Turns a file type catalogue from readable text into a Catalogue structure and on into record
 * bytes, and back again. parseText cuts each line into tokens, lets the first one choose the
 * field, and hands patterns and numbers to parsePattern and parseInt; formatText writes lines that
 * the same parser accepts. toRecord and fromRecord walk the same fields in the same order, so a
 * change to one has to be matched in the other. The size limits are checked while parsing text,
 * and toRecord relies on them. No state is kept between calls, and a failed read returns false
 * with a message in error.
 */
#include "CatalogueText.h"

#include <sigcat/CatalogueFormat.h>
#include <sigcat/ComUtil.h>
#include <sigcat/LittleEndianReader.h>

#include <cctype>
#include <cstdio>
#include <sstream>

// The catalogue library's component types.
using namespace sigcat;

namespace sigcat::catalogue {

namespace {

// ---------------------------------------------------------------------------
// Tokens of one line
// ---------------------------------------------------------------------------
struct Token {
    // The kinds are kept apart because the same characters mean different things in a pattern: FF
    // as a Word is one entry, 0xFF, while "FF" as Quoted is two, 0x46 and 0x46.
    enum Kind { Word, Quoted, Raw } kind;
    std::string word;       // Word, Raw (the hex digits)
    std::u16string text;    // Quoted
};

// Gives -1 for a character that is no hex digit; callers test for that before they build a value
// from the result.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Appends to out, so the caller passes an empty vector; a blank or comment-only line leaves it
// empty and still succeeds. Blanks between tokens are optional where the next one opens with a
// quote or brace: FF"abc"{0100} gives three tokens. A carriage return counts as a blank, so lines
// ending in CR LF read the same.
bool tokenize(const std::string& line, std::vector<Token>& out, std::string& error) {
    std::size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
        } else if (c == '#') {
            break;
        } else if (c == '"') {
            ++i;
            // Plain bytes are collected here and converted together, because one character can
            // take several UTF-8 bytes. Escapes bypass this buffer and go into text as finished
            // UTF-16 units.
            std::string utf8;
            std::u16string text;
            auto flush = [&] {
                text += utf16FromUtf8(utf8);
                utf8.clear();
            };
            bool closed = false;
            while (i < line.size()) {
                const char d = line[i];
                if (d == '"') {
                    closed = true;
                    ++i;
                    break;
                }
                if (d == '\\') {
                    // A backslash as the last character of the line leaves the loop with closed
                    // still false, so it is reported as a missing closing quote.
                    if (i + 1 >= line.size()) break;
                    const char e = line[i + 1];
                    if (e == '"' || e == '\\') {
                        utf8.push_back(e);
                        i += 2;
                    } else if (e == 'x' || e == 'u') {
                        const int digits = e == 'x' ? 2 : 4;
                        // i is still on the backslash and the digits start at i + 2, so this must
                        // come before the loop indexes them. With \xE9 at i = 5 the escape fills
                        // positions 5 to 8 and the line needs at least 9 characters.
                        if (i + 2 + digits > line.size()) {
                            error = "incomplete escape";
                            return false;
                        }
                        unsigned v = 0;
                        for (int k = 0; k < digits; ++k) {
                            const int h = hexDigit(line[i + 2 + k]);
                            if (h < 0) {
                                error = "bad escape";
                                return false;
                            }
                            v = v * 16 + static_cast<unsigned>(h);
                        }
                        // The bytes before the escape have to be converted first to keep the
                        // order: for a\xE9b, flush puts a into text, then 0xE9 is added, and b
                        // follows with the final flush.
                        flush();
                        text.push_back(static_cast<char16_t>(v));
                        i += 2 + static_cast<std::size_t>(digits);
                    } else {
                        error = std::string("unknown escape \\") + e;
                        return false;
                    }
                } else {
                    utf8.push_back(d);
                    ++i;
                }
            }
            if (!closed) {
                error = "missing closing quote";
                return false;
            }
            flush();
            out.push_back({Token::Quoted, {}, text});
        } else if (c == '{') {
            // Everything up to the first closing brace is taken, blanks and # included. For
            // pattern entries, parsePattern checks the length and the digits later.
            const std::size_t close = line.find('}', i);
            if (close == std::string::npos) {
                error = "missing }";
                return false;
            }
            out.push_back({Token::Raw, line.substr(i + 1, close - i - 1), {}});
            i = close + 1;
        } else {
            // The branches above have already ruled out each character that stops this loop, so
            // the word holds at least one character and i is sure to advance.
            std::size_t j = i;
            while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r' && line[j] != '#' &&
                   line[j] != '"' && line[j] != '{')
                ++j;
            out.push_back({Token::Word, line.substr(i, j - i), {}});
            i = j;
        }
    }
    return true;
}

// Reads the tokens from index from onwards, which lets callers skip the keyword and, for content,
// the offset. With no tokens left it succeeds with an empty pattern; a caller that needs entries
// has to check for that itself.
bool parsePattern(const std::vector<Token>& tokens, std::size_t from, Pattern& out, std::string& error) {
    out.clear();
    for (std::size_t t = from; t < tokens.size(); ++t) {
        const Token& tok = tokens[t];
        if (tok.kind == Token::Quoted) {
            for (char16_t ch : tok.text) {
                // Each quoted character becomes one entry holding a byte value. U+00E9 therefore
                // gives the single entry 0xE9, not its two UTF-8 bytes, and U+20AC is refused.
                if (ch > 0xFF) {
                    error = "a quoted pattern character above \\xFF";
                    return false;
                }
                out.push_back(static_cast<std::int16_t>(ch));
            }
        } else if (tok.kind == Token::Raw) {
            if (tok.word.size() != 4) {
                error = "{HHHH} needs four hex digits";
                return false;
            }
            unsigned v = 0;
            for (char ch : tok.word) {
                const int h = hexDigit(ch);
                if (h < 0) {
                    error = "bad hex digit in {" + tok.word + "}";
                    return false;
                }
                v = v * 16 + static_cast<unsigned>(h);
            }
            // The value passes through 16 unsigned bits to become a signed entry, so {FFFF} is
            // stored as -1 and {0041} as 65, the same entry as 41.
            out.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(v)));
        } else {
            const std::string& w = tok.word;
            // Digits are paired within one word only: FFD8 gives 0xFF and 0xD8, while F F is two
            // words of odd length and is refused.
            if (w.size() % 2 != 0) {
                error = "pattern \"" + w + "\" has an odd number of digits";
                return false;
            }
            for (std::size_t k = 0; k < w.size(); k += 2) {
                // Tested before hexDigit, which would reject x. The entry 256 is one above the
                // largest byte value, so it cannot be confused with a real byte.
                if ((w[k] == 'x' || w[k] == 'X') && (w[k + 1] == 'x' || w[k + 1] == 'X')) {
                    out.push_back(256);
                    continue;
                }
                const int hi = hexDigit(w[k]), lo = hexDigit(w[k + 1]);
                if (hi < 0 || lo < 0) {
                    error = "pattern \"" + w + "\" is not hex digits and xx";
                    return false;
                }
                out.push_back(static_cast<std::int16_t>(hi * 16 + lo));
            }
        }
        // toRecord stores the number of entries in a single byte. The test runs after each token,
        // so out can pass 255 for a moment but not on a successful return.
        if (out.size() > 255) {
            error = "more than 255 pattern entries";
            return false;
        }
    }
    return true;
}

// Both bounds are inclusive. v is written before the range test, so it may be used only when the
// result is true. A minus sign may precede either base: -0x10 gives -16.
bool parseInt(const std::string& w, long long lo, long long hi, long long& v) {
    if (w.empty()) return false;
    std::size_t i = 0;
    bool neg = false;
    if (w[0] == '-') {
        neg = true;
        i = 1;
    }
    int base = 10;
    // At least one character must follow the prefix for base 16 to apply; a bare 0x stays decimal
    // and is refused at the x.
    if (w.size() > i + 2 && w[i] == '0' && (w[i + 1] == 'x' || w[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // Catches a lone minus sign, which would otherwise pass as zero.
    if (i >= w.size()) return false;
    long long r = 0;
    for (; i < w.size(); ++i) {
        const int d = base == 16 ? hexDigit(w[i]) : (std::isdigit(static_cast<unsigned char>(w[i])) ? w[i] - '0' : -1);
        if (d < 0) return false;
        r = r * base + d;
        // Keeps the arithmetic from overflowing: r is at most 2^40 before the next step, and 16
        // times that plus 15 still fits in 64 bits. The callers' ranges all lie well below this
        // cap.
        if (r > (1LL << 40)) return false;
    }
    v = neg ? -r : r;
    return v >= lo && v <= hi;
}

// A missing, quoted or braced argument comes back as an empty string, which parseInt and the
// yes/no test both refuse, so callers need no separate check of the token kind.
std::string textArg(const std::vector<Token>& tokens, std::size_t i) {
    return i < tokens.size() && tokens[i].kind == Token::Word ? tokens[i].word : std::string();
}

// ---------------------------------------------------------------------------
// Formatting
// ---------------------------------------------------------------------------
std::string quoted(const std::u16string& s) {
    std::string out = "\"";
    char buf[8];
    for (char16_t c : s) {
        if (c == u'"' || c == u'\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c >= 0x20 && c < 0x7F) {
            out.push_back(static_cast<char>(c));
        } else if (c <= 0xFF) {
            std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned>(c));
            out += buf;
        } else {
            std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
            out += buf;
        }
    }
    out.push_back('"');
    return out;
}

// Only three ASCII letters or digits go out bare; an extension padded with a blank is quoted. The
// c < 0x80 test has to come first, since isalnum is defined only for unsigned char values and EOF.
std::string extensionText(const std::u16string& ext) {
    bool bare = ext.size() == 3;
    for (char16_t c : ext)
        if (!(c < 0x80 && std::isalnum(static_cast<int>(c)))) bare = false;
    if (bare) return std::string(ext.begin(), ext.end());
    return quoted(ext);
}

// Runs of three or more printable ASCII bytes are shown as "text", the rest
// as hex; both read back to the same entries.
std::string patternText(const Pattern& p) {
    // The quote and the backslash end a run, so the text between quotes needs no escapes; they
    // appear as 22 and 5C instead.
    auto printable = [](std::int16_t e) { return e >= 0x20 && e < 0x7F && e != '"' && e != '\\'; };
    std::string out;
    char buf[8];
    std::size_t i = 0;
    while (i < p.size()) {
        if (!out.empty()) out.push_back(' ');
        std::size_t run = 0;
        while (i + run < p.size() && printable(p[i + run])) ++run;
        // The entries FF 4A 46 49 46 00 become FF "JFIF" 00. A run of two, such as 42 4D, stays
        // hex: one entry is written below, then the run is counted again from the next.
        if (run >= 3) {
            out.push_back('"');
            for (std::size_t k = 0; k < run; ++k) out.push_back(static_cast<char>(p[i + k]));
            out.push_back('"');
            i += run;
            continue;
        }
        const std::int16_t e = p[i++];
        if (e == 256) {
            out += "xx";
        } else if (e >= 0 && e <= 255) {
            std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned>(e));
            out += buf;
        } else {
            // Only negative entries and those above 256 get here. Narrowing to 16 unsigned bits
            // first makes -1 print as {FFFF}; sign-extended to FFFFFFFF it would not fit buf.
            std::snprintf(buf, sizeof buf, "{%04X}", static_cast<unsigned>(static_cast<std::uint16_t>(e)));
            out += buf;
        }
    }
    return out;
}

void appendI16(std::vector<std::uint8_t>& out, std::int16_t v) {
    std::uint8_t b[2];
    putU16(b, static_cast<std::uint16_t>(v));
    for (std::uint8_t x : b) out.push_back(x);
}
void appendI32(std::vector<std::uint8_t>& out, std::int32_t v) {
    std::uint8_t b[4];
    putU32(b, static_cast<std::uint32_t>(v));
    for (std::uint8_t x : b) out.push_back(x);
}
// Only the low byte of the character is kept, and the subtraction wraps within 8 bits. A low byte
// equal to the offset gives 0, the value that ends a description.
std::uint8_t textByte(char16_t c) { return static_cast<std::uint8_t>((c & 0xFF) - kCatalogueTextOffset); }

}  // namespace

// Each line applies to the most recent type or signature above it; indentation has no meaning. out
// is cleared first, and after a failure it may hold what was read before the bad line.
bool parseText(const std::string& text, Catalogue& out, std::string& error) {
    out = Catalogue{};
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    // Points into out.types, whose elements may move when one is added, so it is taken afresh
    // after each push_back. sig likewise points into the current type's signatures and is cleared
    // when a new type starts, so a content line cannot land in the previous type.
    Type* type = nullptr;
    Signature* sig = nullptr;
    auto fail = [&](const std::string& msg) {
        error = "line " + std::to_string(lineNo) + ": " + msg;
        return false;
    };
    while (std::getline(in, line)) {
        ++lineNo;
        std::vector<Token> tokens;
        std::string terr;
        if (!tokenize(line, tokens, terr)) return fail(terr);
        if (tokens.empty()) continue;
        if (tokens[0].kind != Token::Word) return fail("a line starts with a keyword");
        const std::string& kw = tokens[0].word;
        if (kw == "type") {
            if (tokens.size() != 2) return fail("type takes one extension");
            std::u16string ext =
                tokens[1].kind == Token::Quoted ? tokens[1].text : utf16FromUtf8(tokens[1].word);
            if (ext.empty() || ext.size() > 3) return fail("an extension has 1 to 3 characters");
            // Padding comes before the comparison, so JP and "JP " count as the same type. Case is
            // significant: jpg and JPG are two types.
            ext.resize(3, u' ');
            for (const Type& t : out.types)
                if (t.extension == ext) return fail("type " + utf8FromUtf16(ext) + " is listed twice");
            // The record holds the number of types as a signed 16-bit value, whose largest value
            // is 32767.
            if (out.types.size() >= 32767) return fail("more than 32767 types");
            out.types.push_back(Type{});
            type = &out.types.back();
            type->extension = ext;
            sig = nullptr;
            continue;
        }
        if (!type) return fail("\"" + kw + "\" before the first type");
        if (kw == "description") {
            if (tokens.size() != 2 || tokens[1].kind != Token::Quoted) return fail("description takes one quoted text");
            // Such a character would become the terminating 0 in textByte. The test masks to the
            // low byte because textByte does the same.
            for (char16_t c : tokens[1].text)
                if ((c & 0xFF) == kCatalogueTextOffset) return fail("a description character that would end it early");
            type->description = tokens[1].text;
        } else if (kw == "category") {
            long long v;
            // The category gets seven bits in the record; the eighth bit of that byte is the
            // search flag.
            if (tokens.size() != 2 || !parseInt(textArg(tokens, 1), 0, 127, v)) return fail("category takes 0 to 127");
            type->category = static_cast<int>(v);
        } else if (kw == "search") {
            const std::string v = textArg(tokens, 1);
            if (tokens.size() != 2 || (v != "yes" && v != "no")) return fail("search takes yes or no");
            type->search = v == "yes";
        } else if (kw == "signature") {
            if (type->signatures.size() >= 255) return fail("more than 255 signatures");
            type->signatures.push_back(Signature{});
            sig = &type->signatures.back();
            std::string perr;
            if (!parsePattern(tokens, 1, sig->start, perr)) return fail(perr);
        } else if (kw == "content" || kw == "end" || kw == "fixed" || kw == "filesize") {
            if (!sig) return fail("\"" + kw + "\" before the type's first signature");
            std::string perr;
            if (kw == "content") {
                long long off;
                if (tokens.size() < 3 || !parseInt(textArg(tokens, 1), INT32_MIN, UINT32_MAX, off))
                    return fail("content takes an offset and entries");
                Content c;
                // Offsets may be written signed or as 32-bit hex: 0xFFFFFFF0 is 4294967280 and
                // becomes -16, the form in which formatText prints it.
                c.offset = static_cast<std::int32_t>(static_cast<std::uint32_t>(off));
                if (!parsePattern(tokens, 2, c.entries, perr)) return fail(perr);
                if (c.entries.empty()) return fail("a content needs at least one entry");
                if (sig->contents.size() >= 255) return fail("more than 255 contents");
                sig->contents.push_back(std::move(c));
            } else if (kw == "end") {
                Pattern p;
                if (!parsePattern(tokens, 1, p, perr)) return fail(perr);
                if (sig->ends.size() >= 255) return fail("more than 255 end sequences");
                sig->ends.push_back(std::move(p));
            } else {
                long long v;
                if (tokens.size() != 2 || !parseInt(textArg(tokens, 1), INT32_MIN, INT32_MAX, v))
                    return fail(kw + " takes a size in bytes");
                sig->fileSize = static_cast<std::int32_t>(v);
                // Both keywords set the same size field, so the last one in a signature wins; a
                // filesize after a fixed also turns the fixed length off.
                sig->fixedLength = kw == "fixed";
            }
        } else {
            return fail("unknown keyword \"" + kw + "\"");
        }
    }
    return true;
}

std::string formatText(const Catalogue& c) {
    std::string out;
    for (const Type& t : c.types) {
        out += "type " + extensionText(t.extension) + "\n";
        if (t.description) out += "  description " + quoted(*t.description) + "\n";
        out += "  category " + std::to_string(t.category) + "\n";
        out += std::string("  search ") + (t.search ? "yes" : "no") + "\n";
        for (const Signature& s : t.signatures) {
            const std::string start = patternText(s.start);
            out += "  signature" + (start.empty() ? std::string() : " " + start) + "\n";
            for (const Content& ct : s.contents)
                out += "    content " + std::to_string(ct.offset) + " " + patternText(ct.entries) + "\n";
            for (const Pattern& e : s.ends) {
                const std::string p = patternText(e);
                out += "    end" + (p.empty() ? std::string() : " " + p) + "\n";
            }
            // A fixed length is written even when it is 0, because the line also carries the flag.
            // A plain size of 0 is the default and needs no line.
            if (s.fixedLength) out += "    fixed " + std::to_string(s.fileSize) + "\n";
            else if (s.fileSize != 0) out += "    filesize " + std::to_string(s.fileSize) + "\n";
        }
    }
    return out;
}

// Counts are narrowed to their stored width without a check, and three extension characters are
// read by index. The catalogue must therefore already keep the limits that parseText enforces: 3
// characters, at most 255 signatures, contents, ends and entries per pattern.
std::vector<std::uint8_t> toRecord(const Catalogue& c) {
    std::vector<std::uint8_t> out;
    appendI16(out, static_cast<std::int16_t>(c.types.size()));
    for (const Type& t : c.types) {
        for (int i = 0; i < 3; ++i) out.push_back(textByte(t.extension[static_cast<std::size_t>(i)]));
        if (t.description)
            for (char16_t ch : *t.description) out.push_back(textByte(ch));
        out.push_back(0);
        // Category 1 with search on is stored as 0x81, with search off as 0x01.
        out.push_back(static_cast<std::uint8_t>((t.category & 0x7F) | (t.search ? 0x80 : 0)));
        out.push_back(static_cast<std::uint8_t>(t.signatures.size()));
        for (const Signature& s : t.signatures) {
            out.push_back(s.fixedLength ? 1 : 0);
            appendI32(out, s.fileSize);
            out.push_back(static_cast<std::uint8_t>(s.start.size()));
            for (auto e : s.start) appendI16(out, e);
            out.push_back(static_cast<std::uint8_t>(s.contents.size()));
            for (const Content& ct : s.contents) {
                appendI32(out, ct.offset);
                out.push_back(static_cast<std::uint8_t>(ct.entries.size()));
                for (auto e : ct.entries) appendI16(out, e);
            }
            out.push_back(static_cast<std::uint8_t>(s.ends.size()));
            for (const Pattern& e : s.ends) {
                out.push_back(static_cast<std::uint8_t>(e.size()));
                for (auto v : e) appendI16(out, v);
            }
        }
    }
    return out;
}

// Reads as many types as the count says and ignores what follows them. A type is added only once
// it is complete, so after a failure out holds just the whole types before the break.
bool fromRecord(std::span<const std::uint8_t> bytes, Catalogue& out, std::string& error) {
    out = Catalogue{};
    LittleEndianReader r(bytes);
    auto fail = [&](const char* what) {
        error = std::string("the catalogue record ends inside ") + what;
        return false;
    };
    std::int16_t count;
    if (!r.tryReadI16(count)) return fail("its item count");
    // Appends n entries without clearing p, so it relies on being given a fresh pattern.
    auto readPattern = [&](std::size_t n, Pattern& p) {
        for (std::size_t k = 0; k < n; ++k) {
            std::int16_t e;
            if (!r.tryReadI16(e)) return false;
            p.push_back(e);
        }
        return true;
    };
    for (int i = 0; i < count; ++i) {
        Type t;
        std::uint8_t b;
        for (int k = 0; k < 3; ++k) {
            if (!r.tryReadU8(b)) return fail("an extension");
            t.extension.push_back(static_cast<char16_t>(b + kCatalogueTextOffset));
        }
        std::u16string desc;
        for (;;) {
            if (!r.tryReadU8(b)) return fail("a description");
            if (b == 0) break;
            desc.push_back(static_cast<char16_t>(b + kCatalogueTextOffset));
        }
        // Set even when no characters were read: the record has a lone 0 for both an absent and an
        // empty description, so an absent one comes back as empty text.
        t.description = desc;
        if (!r.tryReadU8(b)) return fail("a flags byte");
        t.category = b & 0x7F;
        t.search = (b & 0x80) != 0;
        std::uint8_t sigs;
        if (!r.tryReadU8(sigs)) return fail("a signature count");
        for (unsigned k = 0; k < sigs; ++k) {
            Signature s;
            std::uint8_t n;
            if (!r.tryReadU8(b)) return fail("a signature");
            s.fixedLength = b != 0;
            if (!r.tryReadI32(s.fileSize)) return fail("a signature");
            if (!r.tryReadU8(n) || !readPattern(n, s.start)) return fail("a start sequence");
            if (!r.tryReadU8(n)) return fail("a content count");
            for (unsigned c = 0; c < n; ++c) {
                Content ct;
                std::uint8_t m;
                if (!r.tryReadI32(ct.offset) || !r.tryReadU8(m) || !readPattern(m, ct.entries)) return fail("a content");
                s.contents.push_back(std::move(ct));
            }
            if (!r.tryReadU8(n)) return fail("an end-sequence count");
            for (unsigned e = 0; e < n; ++e) {
                std::uint8_t m;
                Pattern p;
                if (!r.tryReadU8(m) || !readPattern(m, p)) return fail("an end sequence");
                s.ends.push_back(std::move(p));
            }
            t.signatures.push_back(std::move(s));
        }
        out.types.push_back(std::move(t));
    }
    return true;
}

}  // namespace sigcat::catalogue
