#pragma once
// The map of a rescue copy: which byte ranges of a card have been read into
// its image, which failed and which are still to be tried. It is stored
// beside the image ("card.img.map") in the mapfile format of the common
// imaging tools, so that either side can continue a copy the other began:
//
//   # comment lines
//   # Card: size=16777216 sector=512 first=...   the card the copy reads (a comment)
//   0x00270000     ?               1          current position, status, pass
//   0x00000000  0x00100000  +                 position, size, status
//   0x00100000  0x00300000  ?
//
// Block status: '?' not tried, '*' failed in a large read and not yet
// trimmed, '/' trimmed but not scraped sector by sector, '-' a bad sector
// (a sector-sized read failed), '+' read and in the image. The blocks cover
// the card from 0 to its size without gaps.

#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace camrescue {

namespace mapstatus {
constexpr char NonTried = '?';
constexpr char NonTrimmed = '*';
constexpr char NonScraped = '/';
constexpr char BadSector = '-';
constexpr char Finished = '+';
}  // namespace mapstatus

struct MapBlock {
    std::uint64_t pos = 0;
    std::uint64_t size = 0;
    char status = mapstatus::NonTried;
    std::uint64_t end() const { return pos + size; }
    bool operator==(const MapBlock&) const = default;
};

class RescueMap {
public:
    // A map of a card of `size` bytes, nothing tried yet.
    explicit RescueMap(std::uint64_t size = 0);

    // Reads a map text; nullopt and the reason (with the line number) when it
    // is not one.
    static std::optional<RescueMap> parse(const std::string& text, std::string& error);
    // Reads the map file; nullopt and the reason when it cannot be read or parsed.
    static std::optional<RescueMap> load(const std::string& path, std::string& error);
    // The map text; commandLine goes into the header comment.
    std::string format(const std::string& commandLine = {}) const;
    // Writes the map atomically: a temporary file beside it, flushed to the
    // medium, then renamed over the old map. "" or why not.
    std::string save(const std::string& path, const std::string& commandLine = {}) const;

    // Gives [pos, pos + size) the status (clipped to the map; neighbours of
    // the same status merge).
    void set(std::uint64_t pos, std::uint64_t size, char status);
    // Adds a not-tried block up to newSize when the map is shorter.
    void extendTo(std::uint64_t newSize);

    std::vector<MapBlock> blocks() const;
    std::uint64_t size() const { return size_; }
    // Bytes with the status.
    std::uint64_t bytesWith(char status) const;
    // The first block with the status that ends after `from`, or none.
    std::optional<MapBlock> nextWith(char status, std::uint64_t from) const;
    // True when every byte of [pos, pos + length) is read ('+').
    bool finished(std::uint64_t pos, std::uint64_t length) const;
    // The status of the byte at pos ('?' past the end).
    char statusAt(std::uint64_t pos) const;

    // Where the copy is and which phase it is in: '?' copying, '*' trimming,
    // '/' scraping, '-' retrying bad sectors, '+' finished (also 'F' and 'G'
    // of other tools, kept as read).
    std::uint64_t currentPos = 0;
    char currentStatus = mapstatus::NonTried;
    int currentPass = 1;
    // When this run over the map began (the map file's "Start time").
    std::time_t startTime = std::time(nullptr);
    // Which card the copy reads, as one line of text ("size=... first=..."),
    // kept in a comment line ("# Card: ...") that other tools pass over;
    // empty when the map names none (one another tool wrote).
    std::string cardIdentity;

private:
    struct Span {
        std::uint64_t end;
        char status;
    };
    // Bytes of each status, kept with the spans (progress asks after every read).
    std::map<char, std::uint64_t> bytes_;
    void split(std::uint64_t at);
    std::map<std::uint64_t, Span> spans_;  // by position
    std::uint64_t size_ = 0;
};

// The map file beside an image: path + ".map".
std::string MapPathFor(const std::string& imagePath);
// Where an unfinished backup into imagePath is: "card.img" -> "card.partial.img"
// (another name gets ".partial" added). The image takes its chosen name only
// when the backup is complete; the map keeps the chosen name's (card.img.map).
std::string PartialImagePath(const std::string& imagePath);
// The chosen name of a partial image ("card.partial.img" -> "card.img"); ""
// for a name that is no partial one.
std::string ChosenImagePath(const std::string& partialPath);

}  // namespace camrescue
