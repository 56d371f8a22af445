#include "camrescue/deepscan/ChunkCarver.h"

#include "camrescue/carve/CarveLimits.h"
#include "camrescue/carve/formats/Format.h"

#include <sigcat/LittleEndianReader.h>

#include <algorithm>

namespace camrescue {

ChunkCarver::ChunkCarver(StartMatcher& matcher, const AlreadySaved& saved, std::int32_t bytesPerSector, Measure measure)
    : matcher_(matcher), saved_(saved), bps_(bytesPerSector), measure_(std::move(measure)) {}

std::int64_t ChunkCarver::examine(const CarveChunk& chunk, CarveSink& sink, const bool& stop) {
    chunk_ = &chunk;
    sink_ = &sink;
    sectors_ = static_cast<std::int64_t>(chunk.bytes.size()) / bps_;
    // A continued scan's first chunk is read whole, so its bytes lie where
    // they lay for the stopped scan, and examined from its next sector on.
    s_ = std::clamp<std::int64_t>(chunk.enterAt, 0, sectors_);
    sectorPos_ = s_ * bps_;
    for (; s_ < sectors_ && !stop && !sink.aborted(); ++s_) {
        if (++yieldCounter_ >= 16) {
            sink.yield();
            yieldCounter_ = 0;
        }
        examineSector();
    }
    chunk_ = nullptr;
    sink_ = nullptr;
    return s_;
}

void ChunkCarver::examineSector() {
    // Inside a file whose length its own structure gave: every sector
    // belongs to it, whatever starts seem to lie there (the frames of a
    // video, the previews of a raw).
    if (passOverSaved()) return;
    // A sound file's own length that runs over the start of another
    // file: the sound was not laid down in one piece, so it ends
    // here (cut, not complete) and the other file is carved.
    if (sink_->isOpen() && knownLength_ > 0 && fileOffset_ > 0 && openHoldsNoOtherFiles_ && !unreadableHere() &&
        matcher_.recognises() && anotherFileStartsAt()) {
        writePending(DeepScanWriteFailure::NotWritten);
        sink_->close(-1);
        knownLength_ = 0;
    }
    if (takeKnownLength()) return;
    examineForStart();
}

bool ChunkCarver::passOverSaved() {
    if (skipLength_ <= 0) return false;
    // A file the file system pass saved already: passed over, as far as it
    // reaches in this chunk.
    const std::int64_t over = std::min((skipLength_ - skipOffset_ + bps_ - 1) / bps_, sectors_ - s_);
    skipOffset_ += over * bps_;
    if (skipOffset_ >= skipLength_) skipLength_ = 0;
    step(over);
    s_ += over - 1;
    return true;
}

bool ChunkCarver::takeKnownLength() {
    if (!sink_->isOpen() || knownLength_ <= 0) return false;
    if (!openHoldsNoOtherFiles_ && chunk_->readWhole) {
        // Its sectors before its last one, as far as they reach in this
        // chunk, taken at once.
        const std::int64_t before = std::min((knownLength_ - fileOffset_ - 1) / bps_, sectors_ - s_);
        if (before > 0) {
            sink_->append(before * bps_);
            step(before);
            fileOffset_ += before * bps_;
            s_ += before - 1;
            return true;
        }
    }
    const std::int64_t rest = knownLength_ - fileOffset_;
    if (unreadableHere()) sink_->unreadableSector();
    if (rest <= bps_) {
        sink_->endFound(true);
        sink_->append(rest);
        writePending(DeepScanWriteFailure::NotWritten);
        sink_->close(-1);
        knownLength_ = 0;
    } else {
        sink_->append(bps_);
    }
    step(1);
    fileOffset_ += bps_;
    return true;
}

void ChunkCarver::examineForStart() {
    // The type whose start the catalogue recognises here. An unreadable
    // sector is not data: no start is looked for in it; an open file
    // keeps its place with zeros.
    std::optional<std::string> started;
    if (!unreadableHere()) {
        const std::optional<std::string> type = matcher_.typeAt(static_cast<std::size_t>(sectorPos_));
        if (type && !frameOfClip(*type)) started = matcher_.startAt(static_cast<std::size_t>(sectorPos_));
    }
    const bool match = started.has_value();
    bool endReached = false;
    bool endBySequence = false;   // the catalogue's end sequence or fixed length, not the ceiling
    std::int64_t endPoint = -1;
    std::optional<carve::Extent> measured;
    if (match) {
        fileOffset_ = 0;
        hasEnd_ = false;
        fixedLength_ = false;
        extension_ = *started;
        measured = measureHere(extension_);
        if (measured) {
            matcher_.forget();
            if (!measured->extension.empty()) extension_ = measured->extension;
        } else {
            const std::optional<StartMatcher::EndRule> rule = matcher_.endRule();
            if (rule) fixedSize_ = rule->fixedSize;
            fixedLength_ = rule && rule->fixedLength;
            hasEnd_ = (rule && rule->endSequences != 0) || fixedLength_;
            if (!hasEnd_) matcher_.forget();   // runs until the next start
        }
    }
    if ((match && !measured) || (sink_->isOpen() && !match))
        endReached = endsAtCeilingOrSequence(endPoint, endBySequence);
    if (sink_->isOpen() && !match && !endReached) endReached = endsInBlank(endPoint);
    if (match) blankRun_ = 0;
    const std::int64_t duplicate = match ? saved_.lengthAt(sector(), measured) : 0;
    if (duplicate > 0) {
        if (sink_->isOpen()) {
            writePending(DeepScanWriteFailure::Incomplete);
            sink_->close(-1);
        }
        sink_->passedOver();
        matcher_.forget();
        hasEnd_ = false;
        skipLength_ = duplicate;
        skipOffset_ = 0;
        skipStart_ = sector();
        --s_;  // this sector is the saved file's first: the rule above passes over it
        return;
    }
    if (match) {
        if (sink_->isOpen()) {
            writePending(DeepScanWriteFailure::Incomplete);
            sink_->close(-1);
        }
        // Counted and opened (a file that cannot be created is uncounted by the writer).
        sink_->start(extension_, sector(), sectorPos_);
        if (measured) {
            // This sector is the file's first: the known-length
            // rule above takes it from here.
            knownLength_ = static_cast<std::int64_t>(measured->length);
            openHoldsNoOtherFiles_ = carve::HoldsNoOtherFiles(extension_);
            --s_;
            return;
        }
    }
    closeAtEnd(endReached, endBySequence, endPoint);
    step(1);
    if (match || sink_->isOpen()) fileOffset_ += bps_;
}

bool ChunkCarver::endsAtCeilingOrSequence(std::int64_t& endPoint, bool& endBySequence) {
    if (fileOffset_ >= static_cast<std::int64_t>(carve::CarveCeiling(extension_))) {
        // As long as a file of its type can be: it ends before this sector.
        endPoint = sectorPos_ - 1;
        matcher_.forget();
        hasEnd_ = false;
        return true;
    }
    if (!hasEnd_ || !matcher_.keepsRule() || unreadableHere()) return false;
    const std::optional<std::int64_t> end = matcher_.endAt(static_cast<std::size_t>(sectorPos_), fileOffset_);
    if (!end) return false;
    const std::int64_t e = *end;
    endBySequence = true;
    const std::int64_t fixedEnd = sectorPos_ - fileOffset_ + fixedSize_ - 1;
    const bool fixedRule = fixedLength_ && fixedSize_ >= 0 &&
                           static_cast<std::int64_t>(DeepScan::kScanBufferSize) - sectorPos_ + fileOffset_ >= fixedSize_;
    endPoint = fixedRule && (e < sectorPos_ || e > fixedEnd) ? fixedEnd : e;
    matcher_.forget();
    hasEnd_ = false;
    return true;
}

bool ChunkCarver::endsInBlank(std::int64_t& endPoint) {
    // Erased or never-written sectors: the file ended before them.
    if (unreadableHere() || !carve::IsBlankSector(chunk_->bytes.data() + sectorPos_, static_cast<std::size_t>(bps_))) {
        blankRun_ = 0;
        return false;
    }
    blankRun_ += bps_;
    if (blankRun_ < carve::kBlankRunEndsFile) return false;
    endPoint = sectorPos_ + bps_ - 1;
    keepBytes_ = fileOffset_ + bps_ - blankRun_;
    matcher_.forget();
    hasEnd_ = false;
    return true;
}

void ChunkCarver::closeAtEnd(bool endReached, bool endBySequence, std::int64_t endPoint) {
    if (!sink_->isOpen()) return;
    if (!endReached) {
        if (unreadableHere()) sink_->unreadableSector();
        sink_->append(bps_);
        return;
    }
    sink_->endFound(endBySequence);
    sink_->append(endPoint - sectorPos_ + 1);
    if (unreadableHere() && endPoint >= sectorPos_) sink_->unreadableSector();
    writePending(DeepScanWriteFailure::NotWritten);
    sink_->close(keepBytes_);
    keepBytes_ = -1;
}

bool ChunkCarver::frameOfClip(const std::string& type) {
    // A Motion-JPEG frame of an AVI that happens to begin at a sector: the
    // chunk header right before it ("00dc" and its size) holds the picture,
    // which is the clip's, not a photo. Left to the clip, the frame's
    // clusters stay free for the clip's reassembly.
    const formats::Format* format = formats::FindFormat(type);
    if (!format || format->check != formats::Check::Jpeg || sectorPos_ < 8) return false;
    const sigcat::LittleEndianReader head(chunk_->bytes.data() + sectorPos_ - 8, 8);
    const auto digit = [](std::uint8_t c) { return c >= '0' && c <= '9'; };
    if (!digit(head.u8At(0)) || !digit(head.u8At(1)) || head.u8At(2) != 'd' ||
        (head.u8At(3) != 'c' && head.u8At(3) != 'b'))
        return false;
    const std::uint64_t chunk = head.u32At(4);
    const std::optional<carve::Extent> picture = measureHere(type);
    return picture && chunk >= picture->length && chunk - picture->length < 4096;
}

bool ChunkCarver::anotherFileStartsAt() {
    // Whether a file of another type starts at this sector: a start with its
    // own magic whose structure gives its length.
    const std::optional<std::string> type = matcher_.typeAt(static_cast<std::size_t>(sectorPos_));
    return type && carve::StartsWithOwnMagic(*type) && measureHere(*type).has_value();
}

}  // namespace camrescue
