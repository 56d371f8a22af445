#pragma once
// Whether the first bytes of a file look like the start of a file of its
// type: a deleted file whose first cluster now holds other data is not the
// photo its name says it is.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace camrescue::carve {

// true: the bytes start a file of that type; false: they cannot; nullopt: the
// type has no start that can be checked (or head is too short to tell).
std::optional<bool> StartsLike(const std::string& extension, std::span<const std::uint8_t> head);

}  // namespace camrescue::carve
