#pragma once
// The line under the recovery page's progress bar: how much of the pass is
// done, its speed and the time left ("12.3 MB of 268.4 MB, 21.0 MB/s, 12 s
// left"), in the person's language, from the units the passes report. A new
// pass (another total or unit) starts the speed's measure again.

#include "camrescue/platform/ProgressRate.h"
#include "camrescue/wizard/RecoveryView.h"

#include <cstdint>
#include <string>

namespace camrescue {

class RunRateLine {
public:
    // "" while the units are not bytes (the pass did not say how large they are).
    std::string text(const RecoveryView& view, ProgressRate::Clock::time_point now = ProgressRate::Clock::now());

private:
    ProgressRate rate_;
    std::uint64_t total_ = 0;
    std::uint64_t last_ = 0;
    std::uint32_t unit_ = 0;
    bool started_ = false;
};

}  // namespace camrescue
