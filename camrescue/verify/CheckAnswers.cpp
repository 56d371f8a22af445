// The answers every check composes. Built into the media module as well.

#include "camrescue/verify/FormatChecks.h"

#include <algorithm>

namespace camrescue::verify::detail {

FileCheck Damaged(std::string kind, std::string problem, std::string detail, std::int64_t offset) {
    FileCheck c;
    c.status = CheckStatus::Damaged;
    c.kind = std::move(kind);
    c.problem = std::move(problem);
    c.detail = std::move(detail);
    c.offset = offset;
    return c;
}

FileCheck Whole(std::string kind) {
    FileCheck c;
    c.status = CheckStatus::Whole;
    c.kind = std::move(kind);
    return c;
}

// The share is held to 0..1 and the percent is cut, not rounded: 0.999 gives "99 %", 1.7 gives
// "100 %" and -0.2 gives "0 %".
std::string PercentText(double part) {
    const int pct = static_cast<int>(std::clamp(part, 0.0, 1.0) * 100.0);
    return std::to_string(pct) + " %";
}

}  // namespace camrescue::verify::detail

namespace camrescue::verify {

// The depth counts only when the file was decoded; otherwise the name is "structure" whatever
// depth holds. Any depth but Full is named "key_frames".
const char* DepthName(CheckDepth depth, bool decoded) {
    if (!decoded) return "structure";
    return depth == CheckDepth::Full ? "full" : "key_frames";
}

}  // namespace camrescue::verify
