/*
 * Writes a byte range to a drive block by block, asking the caller for each block's bytes just
 * before writing them. Only a block written whole moves the reached position; progress, events and
 * the Stop test follow it in that order. A short buffer, a short write or Stop ends the loop with
 * a text in the result.
 */
#include "camrescue/shell/LanguageStrings.h"
#include "camrescue/tools/BlockWrite.h"

#include "camrescue/platform/UserInterface.h"

#include <algorithm>

namespace camrescue::tools_detail {

BlockWriteEnd WriteBlocks(const BlockWrite& run,
                          const std::function<std::span<const std::uint8_t>(std::uint64_t at, std::size_t n)>& bytesOf,
                          DeviceToolsView& view) {
    BlockWriteEnd end;
    end.reached = run.from;
    std::int64_t blocks = 0;
    // A block size of 0 would never advance the position, so the loop is not entered then.
    for (std::uint64_t at = run.from; at < run.to && run.blockBytes > 0;) {
        ++blocks;
        // The last block is the remainder.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(run.blockBytes, run.to - at));
        const std::span<const std::uint8_t> bytes = bytesOf(at, n);
        if (bytes.size() < n) {
            end.error = "Tried to write " + std::to_string(n) + " bytes, but the buffer holds only " +
                        std::to_string(bytes.size());
            break;
        }
        const IoResult w = run.drive->writeAt(at, bytes.first(n));
        if (w.bytes != n) {
            // The error code is reported only when nothing was written; a partial write reports
            // its byte counts instead.
            end.error = w.bytes == 0 && w.error != 0 ? "WriteFile call failed. Error code=" + std::to_string(w.error)
                                                     : "Tried to write " + std::to_string(n) +
                                                           " bytes, but only managed to write " + std::to_string(w.bytes);
            break;
        }
        at += n;
        end.reached = at;
        view.ShowProgress(at, run.progressTotal);
        if (run.paceInterval <= 0 || PacingDue(run.paceInterval, blocks)) ui().pumpEvents();
        // Stop is not asked after the last block, so a range written to its end never counts as
        // stopped.
        if (at < run.to && view.StopRequested()) {
            end.error = StoppedAtRequestText();
            end.stopped = true;
            break;
        }
    }
    return end;
}

}  // namespace camrescue::tools_detail
