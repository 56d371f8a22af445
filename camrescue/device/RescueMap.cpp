/*
 * Keeps, for a card, which byte ranges are read, failed or untried, and turns that record into
 * mapfile text and back. The ranges lie in an ordered tree keyed by start; they cover 0 to the
 * size without gaps, and neighbours always differ in status once a public call returns. A total
 * per status is kept beside them, so code that changes the ranges must change the totals too. Text
 * comes in through load and parse, which fill both directly, and goes out through format and save.
 * The name helpers tie an image to its map and its unfinished copy.
 */
#include "camrescue/device/RescueMap.h"

#include <algorithm>
#include <cctype>

#include "camrescue/platform/AtomicFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

namespace camrescue {

namespace {

// The comment line that names the card the copy reads.
constexpr std::string_view kCardPrefix = "# Card: ";

bool isBlockStatus(char c) { return c == '?' || c == '*' || c == '/' || c == '-' || c == '+'; }
// 'F' and 'G' pass only on the status line; a block with either is refused by parse.
bool isCurrentStatus(char c) { return isBlockStatus(c) || c == 'F' || c == 'G'; }

// A number as the format writes it: 0x hexadecimal or decimal digits.
bool parseNumber(const std::string& word, std::uint64_t& value) {
    // strtoull would take a leading minus and wrap it, making "-1" the largest 64-bit number.
    if (word.empty() || word[0] == '-' || word[0] == '+') return false;
    // A bare "0x" is not taken for hexadecimal; read as decimal it stops at the 'x' and is
    // refused. The base is given outright, so "010" is ten and not octal eight.
    const bool hex = word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X');
    const char* digits = word.c_str() + (hex ? 2 : 0);
    if (*digits == 0) return false;
    // strtoull reports overflow only through errno and leaves it alone on success, so an older
    // error must be cleared first.
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(digits, &end, hex ? 16 : 10);
    if (errno != 0 || *end != 0) return false;
    value = v;
    return true;
}

// Eight digits is the least width, not a limit: a position past 4 GiB gets more.
std::string hex(std::uint64_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%08" PRIX64, v);
    return buf;
}

std::string localTime(std::time_t t) {
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

const char* phaseText(char status) {
    switch (status) {
        case '?': return "Copying non-tried blocks...";
        case '*': return "Trimming failed blocks...";
        case '/': return "Scraping failed blocks...";
        case '-': return "Retrying bad sectors...";
        case '+': return "Finished";
        default: return "";
    }
}


}  // namespace

std::string MapPathFor(const std::string& imagePath) { return imagePath + ".map"; }

namespace {
// `tail` must be given in lower case, since only the characters of `s` are lowered. A string that
// is nothing but the tail does not match, so a name is always left in front of it.
bool endsWithNoCase(const std::string& s, const std::string& tail) {
    return s.size() > tail.size() && std::equal(tail.rbegin(), tail.rend(), s.rbegin(), [](char a, char b) {
               return a == std::tolower(static_cast<unsigned char>(b));
           });
}
}  // namespace

std::string PartialImagePath(const std::string& imagePath) {
    if (!endsWithNoCase(imagePath, ".img")) return imagePath + ".partial";
    // The ending is copied, not rewritten, so its case survives: "card.IMG" becomes
    // "card.partial.IMG".
    return imagePath.substr(0, imagePath.size() - 4) + ".partial" + imagePath.substr(imagePath.size() - 4);
}

std::string ChosenImagePath(const std::string& partialPath) {
    // 12 is the length of ".partial.img" and 4 that of ".img": "card.partial.img" gives "card" +
    // ".img".
    if (endsWithNoCase(partialPath, ".partial.img"))
        return partialPath.substr(0, partialPath.size() - 12) + partialPath.substr(partialPath.size() - 4);
    if (endsWithNoCase(partialPath, ".partial")) return partialPath.substr(0, partialPath.size() - 8);
    return {};
}

RescueMap::RescueMap(std::uint64_t size) : size_(size) {
    if (size > 0) {
        spans_.emplace(0, Span{size, mapstatus::NonTried});
        bytes_[mapstatus::NonTried] = size;
    }
}

// Makes a span start at `at`, so that a caller can replace whole spans. Both halves keep their
// status, so the totals stay right, but they are unmerged neighbours until set joins them. The
// step back is valid because a map with a size has a span at 0.
void RescueMap::split(std::uint64_t at) {
    if (at == 0 || at >= size_) return;
    auto it = spans_.upper_bound(at);
    --it;  // the span holding `at`
    if (it->first == at) return;
    const Span tail = it->second;
    it->second.end = at;
    spans_.emplace(at, tail);
}

void RescueMap::set(std::uint64_t pos, std::uint64_t size, char status) {
    if (pos >= size_ || size == 0) return;
    // Compared by subtraction because pos + size could wrap round.
    const std::uint64_t end = size > size_ - pos ? size_ : pos + size;
    // After both cuts the range consists of whole spans. With 100 untried bytes, set(20, 30, '+')
    // leaves 0-20 '?', 20-50 '+' and 50-100 '?', with totals of 70 and 30.
    split(pos);
    split(end);
    const auto first = spans_.lower_bound(pos), last = spans_.lower_bound(end);
    for (auto k = first; k != last; ++k) bytes_[k->second.status] -= k->second.end - k->first;
    bytes_[status] += end - pos;
    spans_.erase(first, last);
    auto it = spans_.emplace(pos, Span{end, status}).first;
    // Merge with the next and the previous span of the same status.
    auto next = std::next(it);
    // The next span is taken in first, so the end handed to the previous span below already
    // includes it.
    if (next != spans_.end() && next->second.status == status) {
        it->second.end = next->second.end;
        spans_.erase(next);
    }
    if (it != spans_.begin()) {
        auto prev = std::prev(it);
        if (prev->second.status == status) {
            prev->second.end = it->second.end;
            spans_.erase(it);
        }
    }
}

void RescueMap::extendTo(std::uint64_t newSize) {
    if (newSize <= size_) return;
    const std::uint64_t old = size_;
    // The size must grow before set is called, which ignores positions at or past it.
    size_ = newSize;
    spans_.emplace(old, Span{newSize, mapstatus::NonTried});
    // set takes these bytes off the total and adds them again, so they must be counted here.
    bytes_[mapstatus::NonTried] += newSize - old;
    set(old, newSize - old, mapstatus::NonTried);  // merges with a not-tried end
}

std::vector<MapBlock> RescueMap::blocks() const {
    std::vector<MapBlock> out;
    out.reserve(spans_.size());
    for (const auto& [pos, s] : spans_) out.push_back({pos, s.end - pos, s.status});
    return out;
}

std::uint64_t RescueMap::bytesWith(char status) const {
    const auto it = bytes_.find(status);
    return it == bytes_.end() ? 0 : it->second;
}

// The block comes back whole and may begin before `from`: with '-' over 100-300 and `from` 200,
// its position is 100.
std::optional<MapBlock> RescueMap::nextWith(char status, std::uint64_t from) const {
    auto it = spans_.upper_bound(from);
    if (it != spans_.begin()) --it;
    for (; it != spans_.end(); ++it)
        if (it->second.status == status && it->second.end > from)
            return MapBlock{it->first, it->second.end - it->first, status};
    return std::nullopt;
}

bool RescueMap::finished(std::uint64_t pos, std::uint64_t length) const {
    if (length == 0) return true;
    if (pos >= size_ || length > size_ - pos) return false;
    auto it = spans_.upper_bound(pos);
    --it;
    // One span is enough to look at because equal neighbours are merged; two adjoining '+' spans
    // would wrongly give false.
    return it->second.status == mapstatus::Finished && it->second.end >= pos + length;
}

char RescueMap::statusAt(std::uint64_t pos) const {
    if (pos >= size_) return mapstatus::NonTried;
    auto it = spans_.upper_bound(pos);
    --it;
    return it->second.status;
}

std::optional<RescueMap> RescueMap::parse(const std::string& text, std::string& error) {
    std::istringstream in(text);
    std::string line;
    int number = 0;
    bool haveStatusLine = false;
    RescueMap map;
    std::uint64_t expected = 0;
    const auto fail = [&](const std::string& why) {
        error = "line " + std::to_string(number) + ": " + why;
        return std::nullopt;
    };
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t first = line.find_first_not_of(" \t");
        // Looked at before comments are skipped, since this line is one; if there are several, the
        // last counts.
        if (first != std::string::npos && line.compare(first, kCardPrefix.size(), kCardPrefix) == 0)
            map.cardIdentity = line.substr(first + kCardPrefix.size());
        if (first == std::string::npos || line[first] == '#') continue;
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        if (!haveStatusLine) {
            std::uint64_t pos = 0;
            if (w.size() < 2 || w.size() > 3 || !parseNumber(w[0], pos) || w[1].size() != 1 ||
                !isCurrentStatus(w[1][0]))
                return fail("not a current position and status");
            // The pass may be left out and is then 1; the upper bound keeps it within an int.
            std::uint64_t pass = 1;
            if (w.size() == 3 && (!parseNumber(w[2], pass) || pass < 1 || pass > 1000000))
                return fail("not a pass number");
            map.currentPos = pos;
            map.currentStatus = w[1][0];
            map.currentPass = static_cast<int>(pass);
            haveStatusLine = true;
            continue;
        }
        std::uint64_t pos = 0, size = 0;
        if (w.size() != 3 || !parseNumber(w[0], pos) || !parseNumber(w[1], size) || w[2].size() != 1 ||
            !isBlockStatus(w[2][0]))
            return fail("not a block (position, size, status)");
        // Starting from 0, this refuses gaps, overlaps and blocks out of order, which the lookups
        // depend on.
        if (pos != expected) return fail("the block does not start where the one before ends");
        // Keeps pos + size from wrapping.
        if (size == 0 || size > UINT64_MAX - pos) return fail("the block's size is not usable");
        map.bytes_[w[2][0]] += size;
        // Neighbours of one status are one block to this side.
        if (!map.spans_.empty() && std::prev(map.spans_.end())->second.status == w[2][0])
            std::prev(map.spans_.end())->second.end = pos + size;
        else
            map.spans_.emplace(pos, Span{pos + size, w[2][0]});
        expected = pos + size;
    }
    if (!haveStatusLine) {
        error = "no current position and status line";
        return std::nullopt;
    }
    // The size is where the last block ends; a status line without blocks gives an empty map.
    map.size_ = expected;
    return map;
}

std::optional<RescueMap> RescueMap::load(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    std::stringstream ss;
    // An empty file is no read error here; parse refuses it for want of a status line.
    ss << in.rdbuf();
    if (in.bad()) {
        error = "cannot be read";
        return std::nullopt;
    }
    return parse(ss.str(), error);
}

std::string RescueMap::format(const std::string& commandLine) const {
    std::string out = "# Mapfile. Created by camrescue\n";
    if (!commandLine.empty()) out += "# Command line: " + commandLine + "\n";
    out += "# Start time:   " + localTime(startTime) + "\n";
    out += "# Current time: " + localTime(std::time(nullptr)) + "\n";
    if (!cardIdentity.empty()) out += std::string(kCardPrefix) + cardIdentity + "\n";
    out += std::string("# ") + phaseText(currentStatus) + "\n";
    out += "# current_pos  current_status  current_pass\n";
    out += hex(currentPos) + "     " + currentStatus + "               " + std::to_string(currentPass) + "\n";
    out += "#      pos        size  status\n";
    for (const auto& [pos, s] : spans_) out += hex(pos) + "  " + hex(s.end - pos) + "  " + s.status + "\n";
    return out;
}

std::string RescueMap::save(const std::string& path, const std::string& commandLine) const {
    if (const int err = ReplaceFileAtomically(path, format(commandLine))) return path + ": " + std::strerror(err);
    return {};
}

}  // namespace camrescue
