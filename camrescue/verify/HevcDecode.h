#pragma once
// Whether an HEVC picture item decodes cleanly (libde265).

#include "camrescue/verify/HeifItems.h"

#include <optional>
#include <string>

namespace camrescue::verify {

// nullopt when the item decodes to a picture with no error or warning;
// otherwise the decoder's words for the first.
std::optional<std::string> HevcItemProblem(const HevcItem& item);

}  // namespace camrescue::verify
