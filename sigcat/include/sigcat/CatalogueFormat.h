#pragma once
// Facts of the catalogue file ("settings.kqz") that a writer and a reader
// must share.

#include <cstdint>

namespace sigcat {

// Text (extension, description) is stored one byte per character: the low 8
// bits of the character minus this offset. Zero keeps every Latin-1 character.
inline constexpr std::uint8_t kCatalogueTextOffset = 0;

}  // namespace sigcat
