#pragma once
// The one way on-disk bytes are parsed in this project: a bounds-checked,
// little-endian view over a caller's bytes. Reads past the end never touch
// memory outside the view; they report failure (tryRead*) or yield zero and
// set the sticky fail flag (read*), so a parser can check once at the end.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace sigcat {

class LittleEndianReader {
public:
    LittleEndianReader() = default;
    LittleEndianReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(data ? size : 0) {}
    explicit LittleEndianReader(std::span<const std::uint8_t> bytes) : data_(bytes.data()), size_(bytes.size()) {}

    std::size_t size() const { return size_; }
    std::size_t position() const { return pos_; }
    std::size_t remaining() const { return pos_ <= size_ ? size_ - pos_ : 0; }
    bool failed() const { return failed_; }
    bool atEnd() const { return pos_ >= size_; }

    // Moves the cursor; a position past the end fails and leaves it at the end.
    bool seek(std::size_t pos) {
        if (pos > size_) { pos_ = size_; failed_ = true; return false; }
        pos_ = pos;
        return true;
    }
    bool skip(std::size_t n) { return n <= remaining() ? seek(pos_ + n) : seek(size_ + 1); }

    // Random access at an absolute offset, independent of the cursor.
    bool has(std::size_t offset, std::size_t n) const { return offset <= size_ && n <= size_ - offset; }
    std::uint8_t u8At(std::size_t offset) const { return has(offset, 1) ? data_[offset] : 0; }
    std::uint16_t u16At(std::size_t offset) const {
        return has(offset, 2) ? static_cast<std::uint16_t>(data_[offset] | (data_[offset + 1] << 8)) : 0;
    }
    std::uint32_t u32At(std::size_t offset) const {
        if (!has(offset, 4)) return 0;
        return static_cast<std::uint32_t>(data_[offset]) | (static_cast<std::uint32_t>(data_[offset + 1]) << 8) |
               (static_cast<std::uint32_t>(data_[offset + 2]) << 16) |
               (static_cast<std::uint32_t>(data_[offset + 3]) << 24);
    }
    std::uint64_t u64At(std::size_t offset) const {
        if (!has(offset, 8)) return 0;
        return static_cast<std::uint64_t>(u32At(offset)) | (static_cast<std::uint64_t>(u32At(offset + 4)) << 32);
    }
    // Copies n bytes at offset into out; false (and out untouched) when they are not all there.
    bool bytesAt(std::size_t offset, void* out, std::size_t n) const {
        if (!has(offset, n)) return false;
        if (n) std::memcpy(out, data_ + offset, n);
        return true;
    }
    // True when the n bytes at offset are all there and equal `bytes` (a
    // signature, a tag, a block name).
    bool bytesEqualAt(std::size_t offset, const void* bytes, std::size_t n) const {
        return has(offset, n) && (n == 0 || std::memcmp(data_ + offset, bytes, n) == 0);
    }
    bool textAt(std::size_t offset, std::string_view text) const { return bytesEqualAt(offset, text.data(), text.size()); }
    std::span<const std::uint8_t> spanAt(std::size_t offset, std::size_t n) const {
        return has(offset, n) ? std::span<const std::uint8_t>(data_ + offset, n) : std::span<const std::uint8_t>();
    }

    // Sequential reads at the cursor.
    bool tryReadU8(std::uint8_t& v) { return take(1) ? (v = u8At(pos_ - 1), true) : false; }
    bool tryReadU16(std::uint16_t& v) { return take(2) ? (v = u16At(pos_ - 2), true) : false; }
    bool tryReadI16(std::int16_t& v) {
        std::uint16_t u;
        if (!tryReadU16(u)) return false;
        v = static_cast<std::int16_t>(u);
        return true;
    }
    bool tryReadU32(std::uint32_t& v) { return take(4) ? (v = u32At(pos_ - 4), true) : false; }
    bool tryReadI32(std::int32_t& v) {
        std::uint32_t u;
        if (!tryReadU32(u)) return false;
        v = static_cast<std::int32_t>(u);
        return true;
    }
    bool tryReadBytes(void* out, std::size_t n) {
        if (n > remaining()) { pos_ = size_; failed_ = true; return false; }
        bytesAt(pos_, out, n);
        pos_ += n;
        return true;
    }

    std::uint8_t readU8() { std::uint8_t v = 0; tryReadU8(v); return v; }
    std::uint16_t readU16() { std::uint16_t v = 0; tryReadU16(v); return v; }
    std::int16_t readI16() { std::int16_t v = 0; tryReadI16(v); return v; }
    std::uint32_t readU32() { std::uint32_t v = 0; tryReadU32(v); return v; }
    std::int32_t readI32() { std::int32_t v = 0; tryReadI32(v); return v; }

private:
    bool take(std::size_t n) {
        if (n > remaining()) { pos_ = size_; failed_ = true; return false; }
        pos_ += n;
        return true;
    }

    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t pos_ = 0;
    bool failed_ = false;
};

// Little-endian writers for the few places that compose on-disk bytes.
inline void putU16(std::uint8_t* p, std::uint16_t v) { p[0] = static_cast<std::uint8_t>(v); p[1] = static_cast<std::uint8_t>(v >> 8); }
inline void putU32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace sigcat
