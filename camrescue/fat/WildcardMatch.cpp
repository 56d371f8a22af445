/*
 * Decides whether a whole name fits a pattern, comparing decoded characters rather than UTF-8
 * bytes, so ? takes one character however many bytes it has. WildcardMatch walks both texts side
 * by side and leaves bracket lists to matchList, which reports the hit and where the pattern goes
 * on. On a mismatch the walk returns to the last * and lets it take one character more.
 */
#include "camrescue/fat/WildcardMatch.h"

#include "camrescue/platform/TextEncoding.h"

#include <string>

namespace camrescue {

namespace {

// Matches one character against a bracket list starting after "[";
// sets next to the position after "]". False with next = npos when the list
// is not closed (then "[" is taken literally).
bool matchList(const std::u32string& p, std::size_t pos, char32_t c, std::size_t& next) {
    bool negate = false;
    if (pos < p.size() && p[pos] == U'!') {
        negate = true;
        ++pos;
    }
    bool hit = false;
    // A ] in first place is a member of the list, not its end: []a] accepts ] or a.
    bool first = true;
    while (pos < p.size() && (p[pos] != U']' || first)) {
        first = false;
        char32_t lo = p[pos];
        // A - makes a range only with an end other than ] behind it, so [A-] holds A and -. A
        // range written backwards, such as Z-A, matches nothing.
        if (pos + 2 < p.size() && p[pos + 1] == U'-' && p[pos + 2] != U']') {
            char32_t hi = p[pos + 2];
            if (c >= lo && c <= hi) hit = true;
            pos += 3;
        } else {
            if (c == lo) hit = true;
            ++pos;
        }
    }
    if (pos >= p.size()) {
        next = std::u32string::npos;
        return false;
    }
    next = pos + 1;
    return hit != negate;
}

}  // namespace

bool WildcardMatch(std::string_view textUtf8, std::string_view patternUtf8) {
    const std::u32string t = Utf8ToUtf32(textUtf8);
    const std::u32string p = Utf8ToUtf32(patternUtf8);
    // Iterative matching with one backtrack point for the last "*": linear
    // enough for names, and never recursive.
    std::size_t ti = 0, pi = 0;
    std::size_t starP = std::u32string::npos, starT = 0;
    while (ti < t.size()) {
        bool advanced = false;
        // A pattern used up before the text is a mismatch too: AB fits ABC only if an earlier *
        // can take more.
        if (pi < p.size()) {
            const char32_t pc = p[pi];
            if (pc == U'*') {
                // The * takes nothing at first. A later * replaces the earlier backtrack point,
                // since it can absorb anything the earlier one could have taken.
                starP = pi++;
                starT = ti;
                continue;
            }
            if (pc == U'?') {
                advanced = true;
                ++pi;
            } else if (pc == U'#') {
                if (t[ti] >= U'0' && t[ti] <= U'9') {
                    advanced = true;
                    ++pi;
                }
            } else if (pc == U'[') {
                std::size_t next;
                if (matchList(p, pi + 1, t[ti], next)) {
                    advanced = true;
                    pi = next;
                } else if (next == std::u32string::npos && t[ti] == U'[') {
                    advanced = true;
                    ++pi;
                }
            } else if (pc == t[ti]) {
                advanced = true;
                ++pi;
            }
        }
        if (advanced) {
            ++ti;
        } else if (starP != std::u32string::npos) {
            // For *ab against aab, the first a fits but the second is not b; the * then takes the
            // first a, and ab fits the rest.
            pi = starP + 1;
            ti = ++starT;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == U'*') ++pi;
    return pi == p.size();
}

}  // namespace camrescue
