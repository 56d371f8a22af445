/*
 * Builds the progress line from the view's unit counters, which are turned into bytes only for
 * display. The rate measure lives on between calls, so one object has to follow the same view for
 * the speed to mean anything. Each call either restarts that measure or feeds it the new position,
 * then formats the full line or, without a speed, a shorter one.
 */
#include "camrescue/wizard/RunRateLine.h"

#include "camrescue/shell/LanguageStrings.h"
#include "camrescue/tools/TransferProgress.h"

namespace camrescue {

std::string RunRateLine::text(const RecoveryView& view, ProgressRate::Clock::time_point now) {
    if (view.progressUnitBytes == 0 || view.progressTotal == 0) return {};
    // A count that falls also marks a new pass, since two passes can share total and unit: after
    // 900 of 1000, a call with 10 of 1000 restarts the measure.
    if (!started_ || view.progressTotal != total_ || view.progressUnitBytes != unit_ || view.progressDone < last_) {
        rate_.start(view.progressDone, view.progressTotal, now);
        total_ = view.progressTotal;
        unit_ = view.progressUnitBytes;
        started_ = true;
    } else {
        rate_.update(view.progressDone, now);
    }
    last_ = view.progressDone;
    const double unit = view.progressUnitBytes;
    const auto perSecond = rate_.perSecond();
    const auto left = rate_.secondsLeft();
    const std::string done = ByteCountText(static_cast<double>(view.progressDone) * unit);
    const std::string total = ByteCountText(static_cast<double>(view.progressTotal) * unit);
    if (perSecond && left)
        return desktopTexts().format(DesktopLine::TransferProgress, {done, total, ByteCountText(*perSecond * unit), DurationText(*left)});
    // Until a speed is known, what is done of the whole only: the line up to
    // its speed ("%1 of %2").
    std::string line = WithoutSpeed(desktopTexts().line(DesktopLine::TransferProgress));
    for (const auto& [mark, value] : {std::pair<std::string, std::string>{"%1", done}, {"%2", total}})
        if (const auto at = line.find(mark); at != std::string::npos) line.replace(at, mark.size(), value);
    return line;
}

}  // namespace camrescue
