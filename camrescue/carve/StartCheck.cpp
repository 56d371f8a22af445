/*
 * Hands a file's first bytes to the startsLike check of the Format found for its extension.
 */
#include "camrescue/carve/StartCheck.h"

#include "camrescue/carve/formats/Format.h"

namespace camrescue::carve {

std::optional<bool> StartsLike(const std::string& extension, std::span<const std::uint8_t> head) {
    // With 15 bytes or fewer no check runs, whatever the type.
    if (head.size() < 16) return std::nullopt;
    const formats::Format* f = formats::FindFormat(extension);
    if (!f || !f->startsLike) return std::nullopt;
    return f->startsLike(sigcat::LittleEndianReader(head));
}

}  // namespace camrescue::carve
