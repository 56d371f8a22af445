#pragma once
// Small pieces the video, audio and picture structure readers share: a reused
// read buffer over a ByteSource, and big-endian fields taken from the bytes of
// a bounds-checked reader.

#include "camrescue/carve/StructureReader.h"

#include <sigcat/LittleEndianReader.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace camrescue::carve::media {

// Big-endian fields (ISO media boxes, MPEG headers, PNG chunks) at an offset of
// a reader; zero when the bytes are not all there, like the reader's own reads.
inline std::uint16_t be16(const sigcat::LittleEndianReader& r, std::size_t off) {
    if (!r.has(off, 2)) return 0;
    return static_cast<std::uint16_t>((r.u8At(off) << 8) | r.u8At(off + 1));
}
inline std::uint32_t be32(const sigcat::LittleEndianReader& r, std::size_t off) {
    if (!r.has(off, 4)) return 0;
    return (static_cast<std::uint32_t>(r.u8At(off)) << 24) | (static_cast<std::uint32_t>(r.u8At(off + 1)) << 16) |
           (static_cast<std::uint32_t>(r.u8At(off + 2)) << 8) | static_cast<std::uint32_t>(r.u8At(off + 3));
}
inline std::uint64_t be64(const sigcat::LittleEndianReader& r, std::size_t off) {
    if (!r.has(off, 8)) return 0;
    return (static_cast<std::uint64_t>(be32(r, off)) << 32) | be32(r, off + 4);
}

// A four-character code as the number a big-endian read of its bytes gives.
constexpr std::uint32_t fourCc(const char (&s)[5]) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(s[0])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(s[1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(s[2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[3]));
}

// Whether all four bytes of a code are printable ASCII (space included).
constexpr bool printableFourCc(std::uint32_t code) {
    for (int shift = 0; shift < 32; shift += 8) {
        const std::uint32_t c = (code >> shift) & 0xFF;
        if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
}

// Reads a source through one buffer of a fixed capacity, allocated once. A
// view of bytes already in the buffer costs nothing; otherwise the buffer is
// refilled from the view's first byte. Views are never longer than the
// capacity, and shorter where the source ends or cannot be read.
class SourceWindow {
public:
    SourceWindow(ByteSource& src, std::size_t capacity) : src_(src), buffer_(capacity) {}

    std::uint64_t sourceSize() const { return src_.size(); }

    // A reader whose offset 0 is byte `pos` of the source, holding up to n bytes.
    sigcat::LittleEndianReader view(std::uint64_t pos, std::size_t n) {
        if (n > buffer_.size()) n = buffer_.size();
        const bool inBuffer = pos >= start_ && pos - start_ <= filled_;
        const std::size_t held = inBuffer ? filled_ - static_cast<std::size_t>(pos - start_) : 0;
        const bool bufferReachesEnd = start_ + filled_ >= src_.size();
        if (!inBuffer || (held < n && !bufferReachesEnd)) {
            start_ = pos;
            filled_ = pos < src_.size() ? src_.readAt(pos, buffer_) : 0;
            // A whole buffer can fail for an unreadable sector further on:
            // the bytes asked for may still be there.
            if (filled_ < n && pos < src_.size()) filled_ = src_.readAt(pos, std::span<std::uint8_t>(buffer_).first(n));
        }
        const std::size_t at = static_cast<std::size_t>(pos - start_);
        const std::size_t avail = filled_ - at;
        return sigcat::LittleEndianReader(buffer_.data() + at, n < avail ? n : avail);
    }

private:
    ByteSource& src_;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t start_ = 0;
    std::size_t filled_ = 0;
};

}  // namespace camrescue::carve::media
