#pragma once
// The named controls of the recovery page that the run and the two scans
// write and read. The page logic works on this record; the desktop page and
// the command line subclass it to show the changes (changed() is called after
// every update), and tests read the fields.

#include <charconv>
#include <cstdint>
#include <string>

namespace camrescue {

class RecoveryView {
public:
    virtual ~RecoveryView() = default;

    // Which control changed ("LabelInfoStatus", "lblFileFound", "ProgressBar", ...).
    virtual void changed(const char* control) { (void)control; }

    void setStatus(const std::string& t) { LabelInfoStatus = t; changed("LabelInfoStatus"); }
    void setCurrent(const std::string& t) { lblCurrent = t; changed("lblCurrent"); }
    // The files found so far: the number the scans count on, and its text.
    void setFileCount(std::int64_t n) {
        filesFound = n;
        setFileFound(std::to_string(n));
    }
    void setFileFound(const std::string& t) {
        std::int64_t n = 0;
        const auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), n);
        filesFound = error == std::errc() && end == t.data() + t.size() ? n : 0;
        lblFileFound = t;
        changed("lblFileFound");
    }
    void setProgress(int v) { ProgressBarValue = v; changed("ProgressBar"); }
    // What the bar stands for, for speed and time left: units done of the
    // pass's total, and the bytes of a unit (0: units that are not bytes,
    // such as files).
    void setProgressUnits(std::uint64_t done, std::uint64_t total, std::uint32_t unitBytes) {
        progressDone = done;
        progressTotal = total;
        progressUnitBytes = unitBytes;
    }

    // Visible statistics.
    std::string LabelInfoStatus;
    std::string lblCurrent;
    std::string lblFileFound;
    std::int64_t filesFound = 0;
    int ProgressBarValue = 0;
    int ProgressBarMax = 100;
    std::uint64_t progressDone = 0;
    std::uint64_t progressTotal = 0;
    std::uint32_t progressUnitBytes = 0;
    bool statisticsVisible = false;   // lblStatistics, lblNoFiles, lblFileFound, LabelStatus, LabelInfoStatus, lblCur, lblCurrent
    bool progressVisible = false;     // LabelProgress and the progress bar
    bool Label5Visible = false;       // the link to the result folder
    std::string Label5;
    bool driveListVisible = true;     // lblSearchStatus, DriveBox, butGetAll, lblSelect, xpbutRescan
    bool xpbutStartEnabled = true;
    bool xpbutStopEnabled = false;
    bool xpbutBackEnabled = true;

    // Hidden controls.
    std::string EditDestPath;
    // The Deep Scan's own counts: files it found, failed read attempts,
    // sectors no attempt could read.
    std::int64_t deepScanFound = 0;
    std::int64_t readErrors = 0;
    std::int64_t unreadableSectors = 0;
};

}  // namespace camrescue
