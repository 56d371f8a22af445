/*
 * Answers each question about a file type from the Format that FindFormat returns for its
 * extension, and measures a file by running that Format's measure on the source.
 */
#include "camrescue/carve/StructureReader.h"

#include "camrescue/carve/formats/Format.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace camrescue::carve {

std::size_t MemoryByteSource::readAt(std::uint64_t offset, std::span<std::uint8_t> out) {
    // Must come before the subtraction, which would wrap for a larger offset. Of 10 bytes, a
    // 4-byte read at offset 8 copies 2.
    if (offset >= bytes_.size()) return 0;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), bytes_.size() - offset));
    if (n) std::memcpy(out.data(), bytes_.data() + offset, n);
    return n;
}

std::string UpperCaseExtension(std::string extension) {
    // The lambda takes unsigned char because toupper is undefined for negative char values.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return extension;
}

bool HoldsNoOtherFiles(const std::string& extension) {
    const formats::Format* f = formats::FindFormat(extension);
    return f && f->holdsNoOtherFiles;
}

bool StartsWithOwnMagic(const std::string& extension) {
    const formats::Format* f = formats::FindFormat(extension);
    // An extension without a Format counts as having its own magic, while HoldsNoOtherFiles
    // answers false for it.
    return !f || f->ownMagic;
}

std::optional<Extent> MeasureFile(const std::string& extension, ByteSource& src) {
    const formats::Format* f = formats::FindFormat(extension);
    if (!f || !f->measure) return std::nullopt;
    std::optional<Extent> extent = f->measure(src);
    // Whatever a reader says, a file never runs past the drive or is empty.
    if (extent && (extent->length == 0 || extent->length > src.size())) return std::nullopt;
    return extent;
}

}  // namespace camrescue::carve
