/*
 * Sets up a Deep Scan and shows its progress; the scan itself is run by a DeepScanSweep. The
 * constructor settles the settings and the report first, because RunDeepScan hands both to the
 * sweep together with this object. updateProgress turns a sector number into what the view shows,
 * units done and a percentage.
 */
#include "camrescue/deepscan/DeepScan.h"

#include "camrescue/carve/CarveLimits.h"
#include "camrescue/catalogue/StartMatcher.h"
#include "camrescue/carve/StructureReader.h"
#include "camrescue/device/DriveDevice.h"
#include "camrescue/device/DriveOpen.h"
#include "camrescue/fat/BootSector.h"
#include "camrescue/output/OutputFile.h"
#include "camrescue/output/OutputNames.h"
#include "camrescue/platform/EngineError.h"
#include "camrescue/platform/RaisedError.h"
#include "camrescue/platform/UserInterface.h"
#include "camrescue/deepscan/AlreadySaved.h"
#include "camrescue/deepscan/DeepScanChunks.h"
#include "camrescue/deepscan/DeepScanMessages.h"
#include "camrescue/deepscan/DeepScanWriter.h"
#include "camrescue/deepscan/DeepScanSweep.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <optional>
#include <vector>

namespace camrescue {

DeepScan::~DeepScan() = default;

// ownReport_ is filled only when the caller passes no report, so report_ always has an object to
// point to. ownReport_ must stay declared before report_, whose initial value is read from it.
DeepScan::DeepScan(const DeepScanSettings& settings, ISupportedFileTypes* catalogue, const RecoveryWizardTexts& texts,
                   RecoveryView& view, bool& stopFlag, std::int64_t& fileCounter, DeepScanReport* report)
    : settings_(settings), ownReport_(report ? nullptr : std::make_unique<DeepScanMessages>(texts)),
      report_(report ? report : ownReport_.get()), catalogue_(catalogue), texts_(texts), view_(view),
      stopFlag_(stopFlag), fileCounter_(fileCounter) {
    if (const std::optional<DeepScanPosition>& p = settings_.resumeFrom) {
        // The stopped scan's grid and what it passed over, so the files it
        // finds from here are the ones it would have found.
        settings_.firstSector = p->firstSector;
        settings_.sectorsAtOnce = p->sectorsAtOnce;
        settings_.alreadySaved = p->passedOver;
    }
}

void DeepScan::updateProgress(std::int64_t currentSector) {
    if (settings_.totalSectors <= 0) return;
    // The check above keeps a zero total out of this division. 500 of 2000 sectors give 25; 1 of 8
    // gives 12.5, which the default rounding mode takes to the even 12.
    const double pct = std::nearbyint(static_cast<double>(currentSector) / settings_.totalSectors * 100.0);
    // Clamped before the cast, since a negative number would turn into a huge unsigned one.
    view_.setProgressUnits(static_cast<std::uint64_t>(std::max<std::int64_t>(currentSector, 0)),
                           static_cast<std::uint64_t>(settings_.totalSectors),
                           static_cast<std::uint32_t>(std::max(settings_.bytesPerSector, 0)));
    // A position past the total stops at the bar's maximum.
    view_.setProgress(std::min(static_cast<int>(pct), view_.ProgressBarMax));
}

DeepScanResult DeepScan::RunDeepScan(std::int32_t& foundOut) {
    DeepScanSweep sweep(*this, settings_, *report_);
    return sweep.run(foundOut);
}

}  // namespace camrescue
