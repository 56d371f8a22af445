#pragma once
// One run of the Deep Scan, in its steps: the preparation (the folder, the
// numbering, the position kept for a continued scan), the chunks read one
// after another (ahead on a thread of their own, sector by sector where a
// chunk cannot be read whole), and each sector of a chunk examined: passed
// over inside a file the file system pass saved, added to the open file,
// or a recognised start that ends the open file and opens the next.

#include "camrescue/carve/StructureReader.h"
#include "camrescue/catalogue/StartMatcher.h"
#include "camrescue/deepscan/AlreadySaved.h"
#include "camrescue/deepscan/DeepScan.h"
#include "camrescue/deepscan/DeepScanChunks.h"
#include "camrescue/deepscan/DeepScanWriter.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace camrescue {

class DeepScanSweep {
public:
    DeepScanSweep(DeepScan& scan, DeepScanSettings& settings, DeepScanReport& report);
    DeepScanResult run(std::int32_t& foundOut);

private:
    void prepare();
    void openDevice();
    void startPosition();
    void makeWriter();
    // The chunk at currentSector_ into buffer_; false: the scan ends here.
    bool readChunk();
    bool readChunkSectorBySector();
    void examineChunk();
    // One sector (s_ of the chunk); it may step over several.
    void examineSector();
    bool passOverSaved();
    bool takeKnownLength();
    // What the sector ends or starts when no known length holds it.
    void examineForStart();
    void closeAtEnd(bool endReached, bool endBySequence, std::int64_t endPoint);
    // The open file's type ceiling or its end sequence (or fixed length) ends it here.
    bool endsAtCeilingOrSequence(std::int64_t& endPoint, bool& endBySequence);
    // A run of blank sectors ends it.
    bool endsInBlank(std::int64_t& endPoint);
    void finish();
    void failed(const std::exception& e);

    // Helpers the steps share.
    void keepPosition();
    void notePosition();
    void tellOpenFailures();
    void uncount();
    void writePending(DeepScanWriteFailure failure);
    void showFound();
    std::optional<carve::Extent> measureHere(const std::string& type);
    bool anotherFileStartsAt();
    // Whether the start of `type` here is a frame inside a clip's chunk.
    bool frameOfClip(const std::string& type);
    bool unreadableHere() const { return unreadable_[static_cast<std::size_t>(s_)] != 0; }
    void step(std::int64_t sectors);

    DeepScan& scan_;
    DeepScanSettings& settings_;
    DeepScanReport& report_;
    DeepScanResult result_;
    const std::int32_t bps_;
    const std::string& folder_;
    const std::optional<DeepScanPosition>& resume_;
    std::optional<DeepScanWriter> writer_;   // made once the numbering is known
    // The position kept in the folder: where a new run of this scan would
    // begin. It only ever names a sector at or before the scan's true place,
    // so a later run makes again, never misses, what lies between.
    DeepScanPosition position_;
    bool keeping_ = false;
    std::int64_t savedBefore_ = 0;
    std::chrono::steady_clock::time_point lastKept_;
    HeldTexts openFailures_;   // a drive that cannot be opened is said from this thread
    std::int64_t runningTotal_ = 0;

    // The drive and its grid.
    std::shared_ptr<Device> heldDevice_;
    std::shared_ptr<KeptReadsDevice> keptReads_;
    static constexpr std::size_t kKeptReadBytes = 16 << 20;
    Device* device_ = nullptr;
    std::int64_t totalSectors_ = 0, firstSector_ = 0, currentSector_ = 0, sectorsAtOnce_ = 1;
    int retries_ = 1;
    std::int64_t remakeBelow_ = 0;
    std::int64_t enterAt_ = 0;   // sectors of the first chunk examined already
    std::unique_ptr<StartMatcher> matcher_;
    std::vector<std::uint8_t> buffer_;
    std::unique_ptr<ChunkAhead> ahead_;
    std::vector<std::uint8_t> unreadable_;
    std::optional<BufferTurns> turns_;
    std::unique_ptr<AlreadySaved> saved_;

    // The chunk being examined.
    std::int64_t chunk_ = 0;
    std::size_t chunkBytes_ = 0;
    bool chunkReadWhole_ = false;
    std::int64_t s_ = 0;          // its sector being examined
    std::int64_t sectorPos_ = 0;  // that sector's first byte in the buffer
    std::int64_t consecutiveUnreadable_ = 0;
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
