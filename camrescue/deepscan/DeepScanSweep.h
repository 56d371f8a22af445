#pragma once
// One run of the Deep Scan, in its steps: the preparation (the folder, the
// numbering, the position kept for a continued scan), the chunks read one
// after another (ahead on a thread of their own, sector by sector where a
// chunk cannot be read whole), each chunk handed to the carver
// (ChunkCarver), and what the carver finds written (DeepScanWriter, as the
// carver's sink).

#include "camrescue/carve/StructureReader.h"
#include "camrescue/catalogue/StartMatcher.h"
#include "camrescue/deepscan/AlreadySaved.h"
#include "camrescue/deepscan/ChunkCarver.h"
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

class DeepScanSweep final : private CarveSink {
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
    // What the carver asks of the drive and the writer (CarveSink).
    std::optional<carve::Extent> measure(const std::string& type, std::int64_t sector, std::int64_t inChunk);
    bool isOpen() const override { return writer_->isOpen(); }
    bool aborted() const override { return writer_->aborted(); }
    void start(const std::string& type, std::int64_t sector, std::int64_t chunkPos) override;
    void append(std::int64_t bytes) override { writer_->add(bytes); }
    void unreadableSector() override { writer_->unreadableSector(); }
    void endFound(bool found) override { writer_->setEndFound(found); }
    void writePending(DeepScanWriteFailure failure, std::int64_t sector) override;
    void close(std::int64_t keepBytes) override { writer_->close(keepBytes); }
    void passedOver() override { ++result_.alreadySaved; }
    void yield() override;
    void finish();
    void failed(const std::exception& e);

    // Helpers the steps share.
    void keepPosition();
    void notePosition();
    void tellOpenFailures();
    void uncount();
    void showFound();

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
    std::optional<ChunkCarver> carver_;

    // The chunk being examined.
    std::int64_t chunk_ = 0;
    std::size_t chunkBytes_ = 0;
    bool chunkReadWhole_ = false;
    std::int64_t consecutiveUnreadable_ = 0;
};

}  // namespace camrescue
