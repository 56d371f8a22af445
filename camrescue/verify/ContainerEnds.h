#pragma once
// Whether a video or audio container runs past the end of its file, by its
// top-level headers (see ContainerEnds.cpp).

#include <cstdint>
#include <optional>
#include <string>

namespace camrescue::verify::detail {

struct ContainerEnd {
    std::uint64_t declaredEnd = 0;   // where the headers say the file ends (past its size)
    std::string detail;
};

// A cut container: where it should end and why; nullopt when its headers
// end inside the file or the type has no such headers. structureEnd: the
// length the structure reader gave (bytes behind it are not the file's).
std::optional<ContainerEnd> CheckContainerEnd(const std::string& upperExtension, const std::string& path,
                                              std::uint64_t size, std::optional<std::uint64_t> structureEnd = std::nullopt);

}  // namespace camrescue::verify::detail
