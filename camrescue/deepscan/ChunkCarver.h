#pragma once
// The Deep Scan's carver: the sectors of a chunk examined in turn, and what
// each one does to the file being cut out: passed over inside a file the
// file system pass saved whole, added to the open file, the end of the open
// file (its known length, its end sequence, its type's ceiling, a run of
// blank sectors), or a recognised start that ends it and opens the next. It
// reads nothing itself (a file's length comes from `measure`) and writes
// nothing: it tells a CarveSink, and keeps its state from chunk to chunk.

#include "camrescue/carve/StructureReader.h"
#include "camrescue/catalogue/StartMatcher.h"
#include "camrescue/deepscan/AlreadySaved.h"
#include "camrescue/deepscan/DeepScan.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace camrescue {

// One chunk of the drive as the sweep read it.
struct CarveChunk {
    std::int64_t firstSector = 0;                  // on the drive
    std::span<const std::uint8_t> bytes;           // whole sectors
    std::span<const std::uint8_t> unreadable;      // a flag per sector (zeros where it was read)
    bool readWhole = true;                         // read at once (none of its sectors failed)
    std::int64_t enterAt = 0;                      // sectors examined before (a continued scan's first chunk)
};

// What the carver's findings do: the writer of the Deep Scan's files.
class CarveSink {
public:
    virtual ~CarveSink() = default;
    virtual bool isOpen() const = 0;
    virtual bool aborted() const = 0;
    // A file of `type` starts at `sector`, byte `chunkPos` of the chunk: it is counted and opened.
    virtual void start(const std::string& type, std::int64_t sector, std::int64_t chunkPos) = 0;
    virtual void append(std::int64_t bytes) = 0;        // the open file's next bytes of the chunk
    virtual void unreadableSector() = 0;                // one of its sectors could not be read
    virtual void endFound(bool found) = 0;              // its end is its own (not its type's ceiling)
    // What the open file has of this chunk is written; a failure is told as `failure`.
    virtual void writePending(DeepScanWriteFailure failure, std::int64_t sector) = 0;
    virtual void close(std::int64_t keepBytes) = 0;     // keepBytes >= 0: cut back to that length
    virtual void passedOver() = 0;                      // a start of a file the file system pass saved
    virtual void yield() = 0;                           // every few sectors: the page's events
};

class ChunkCarver {
public:
    // A file's length from its own structure, starting at `sector` (sector
    // `inChunk` of the chunk); nullopt when its structure does not give one.
    using Measure = std::function<std::optional<carve::Extent>(const std::string& type, std::int64_t sector,
                                                               std::int64_t inChunk)>;
    ChunkCarver(StartMatcher& matcher, const AlreadySaved& saved, std::int32_t bytesPerSector, Measure measure);

    // Examines the chunk's sectors from chunk.enterAt on; the sectors
    // examined (all of them, unless `stop` or the sink's abort ended it).
    std::int64_t examine(const CarveChunk& chunk, CarveSink& sink, const bool& stop);
    // The first sector of the saved file being passed over (-1: none).
    std::int64_t passingOverFrom() const { return skipLength_ > 0 ? skipStart_ : -1; }

private:
    void examineSector();
    bool passOverSaved();
    bool takeKnownLength();
    void examineForStart();
    bool endsAtCeilingOrSequence(std::int64_t& endPoint, bool& endBySequence);
    bool endsInBlank(std::int64_t& endPoint);
    void closeAtEnd(bool endReached, bool endBySequence, std::int64_t endPoint);
    bool frameOfClip(const std::string& type);
    bool anotherFileStartsAt();
    std::optional<carve::Extent> measureHere(const std::string& type) { return measure_(type, sector(), s_); }
    bool unreadableHere() const {
        return static_cast<std::size_t>(s_) < chunk_->unreadable.size() && chunk_->unreadable[static_cast<std::size_t>(s_)] != 0;
    }
    std::int64_t sector() const { return chunk_->firstSector + s_; }
    void step(std::int64_t sectors) {
        sectorPos_ += sectors * bps_;
    }
    void writePending(DeepScanWriteFailure failure) { sink_->writePending(failure, sector()); }

    StartMatcher& matcher_;
    const AlreadySaved& saved_;
    const std::int32_t bps_;
    Measure measure_;

    // The chunk being examined.
    const CarveChunk* chunk_ = nullptr;
    CarveSink* sink_ = nullptr;
    std::int64_t sectors_ = 0;     // in the chunk
    std::int64_t s_ = 0;           // its sector being examined
    std::int64_t sectorPos_ = 0;   // that sector's first byte in the chunk
    int yieldCounter_ = 0;

    // The open file and what is passed over.
    bool hasEnd_ = false;
    bool fixedLength_ = false;
    std::int32_t fixedSize_ = 0;
    std::int64_t fileOffset_ = 0;   // bytes of the open file before the current sector
    std::int64_t knownLength_ = 0;  // the open file's length from its structure; 0 = not known
    std::int64_t skipLength_ = 0;   // bytes of an already saved file being passed over
    std::int64_t skipOffset_ = 0;
    std::int64_t skipStart_ = 0;    // the first sector of the file passed over
    std::int64_t blankRun_ = 0;     // blank bytes at the open file's end so far
    std::int64_t keepBytes_ = -1;   // the length a file ended by blank sectors is cut back to
    bool openHoldsNoOtherFiles_ = false;   // the open file's type never holds another file
    std::string extension_;
};

}  // namespace camrescue
