#pragma once
// The copy of a failing card into an image, in passes, with a map beside the
// image that says what has been read (RescueMap):
//
//   1. copying: every not-tried area in reads of chunkBytes (the backup's
//      are 64 KiB, what a failed read leaves to trim). A read that fails marks
//      its block as failed (not trimmed) and the copy jumps ahead (further
//      after each failure in a row), so a bad area costs a few reads; a
//      second pass reads what was jumped over.
//   2. trimming: each failed block is read sector by sector from both of its
//      edges up to the first sector that fails there.
//   3. scraping: what lies between is read sector by sector.
//   4. retrying: the bad sectors are read again, `retries` times.
//
// Unread areas stay zeros in the image. The map is saved (atomically) after
// every phase, every few seconds while reading, and at every end, so
// an interrupted copy continues where its map says. A reader that stops
// answering ends the copy with the image and the map as valid as they were.

#include "camrescue/device/Device.h"
#include "camrescue/device/RescueMap.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace camrescue {

struct RescueProgress {
    char phase = mapstatus::NonTried;   // '?' copying, '*' trimming, '/' scraping, '-' retrying, '+' done
    int pass = 1;
    std::uint64_t total = 0;            // bytes of the card
    std::uint64_t read = 0;             // in the image ('+')
    std::uint64_t bad = 0;              // failed so far ('*', '/', '-')
    std::uint64_t remaining = 0;        // not tried yet ('?')
    std::uint64_t settled = 0;          // read or known to be bad sectors ('+', '-'): the progress bar
    std::uint64_t position = 0;
    double bytesPerSecond = 0;          // reading speed of this run so far
    std::uint64_t readsThisRun = 0;     // read attempts so far
    // The phase as words ("Copying", "Trimming", ...).
    std::string phaseText() const;
};

enum class RescueEnd {
    Finished,      // every phase ran; '-' blocks are the unreadable sectors
    FirstPassDone, // only the copying phase was asked for, and it ran
    Stopped,       // the stop test said so
    ReaderGone,    // the card stopped answering (ENODEV, ENXIO, ENOMEDIUM)
    WriteFailed,   // the image could not be written
    MapFailed,     // the map could not be saved
};

struct RescueSettings {
    std::uint32_t sectorSize = 512;
    std::uint32_t chunkBytes = 1 << 20;   // the large reads of the copying phase
    int retries = 1;                      // passes over the bad sectors after scraping
    bool firstPassOnly = false;           // stop after the copying phase
    std::string mapPath;                  // where the map is saved ("" = not saved)
    std::string commandLine;              // written into the map's header
    double saveIntervalSeconds = 5.0;     // the map is saved (the image flushed first) this often while reading
};

struct RescueResult {
    RescueEnd end = RescueEnd::Finished;
    std::string error;                    // what failed (image or map), for the message
    double firstPassSeconds = 0;          // time spent in the copying phase in this run
    double seconds = 0;
};

class RescueCopy {
public:
    // Reads [pos, pos + out.size()) of the card whole: 0, or the errno value.
    using Reader = std::function<int(std::uint64_t pos, std::span<std::uint8_t> out)>;

    RescueCopy(Reader reader, Device& image, RescueMap& map, RescueSettings settings);

    // Told after every read; answering true stops the copy there.
    std::function<bool(const RescueProgress&)> onProgress;

    RescueResult run();
    RescueProgress progress() const;

private:
    enum class Step { Ok, Bad, Gone, WriteFailed, MapFailed, Stop };
    Step readInto(std::uint64_t pos, std::uint64_t length, char failStatus);
    Step afterRead();
    Step saveMap(bool force);
    Step copyPass(int pass, bool jump);
    Step trimPass();
    Step sectorPass(char from, int pass);

    Reader reader_;
    Device& image_;
    RescueMap& map_;
    RescueSettings settings_;
    std::vector<std::uint8_t> buffer_;
    std::string error_;
    double lastSave_ = 0;
    double started_ = 0;
    std::uint64_t readBytesThisRun_ = 0;
    std::uint64_t readsThisRun_ = 0;
};

// The unreadable sectors of a map as "3000, 4000-4010, ..." (sector numbers
// of sectorSize bytes; at most `limit` ranges, then ", ..." ).
std::string BadSectorList(const RescueMap& map, std::uint32_t sectorSize, std::size_t limit = 20);

}  // namespace camrescue
