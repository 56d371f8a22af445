// camrescue-cli recover: a whole recovery run on a drive or a disk image, the
// file system pass (Vudev Azoz) and, when wanted, the Deep Scan.

#include "CliUserInterface.h"
#include "Commands.h"
#include "DriveOptions.h"
#include "ExitCodes.h"
#include "RunReport.h"

#include "camrescue/output/OutputNames.h"
#include "camrescue/shell/DriveList.h"
#include "camrescue/device/DriveMap.h"
#include "camrescue/device/DriveDevice.h"
#include "camrescue/platform/Folders.h"
#include "camrescue/platform/ProgressRate.h"
#include "camrescue/platform/RaisedError.h"
#include "camrescue/shell/LanguageStrings.h"
#include "camrescue/shell/Settings.h"
#include "camrescue/shell/TextStore.h"
#include "camrescue/carve/formats/Format.h"
#include "camrescue/deepscan/DeepScan.h"
#include "camrescue/platform/UserInterface.h"
#include "camrescue/reassembly/CutFiles.h"
#include "camrescue/wizard/Destination.h"
#include "camrescue/wizard/EarlierResults.h"
#include "camrescue/wizard/RecoveryRun.h"
#include "camrescue/verify/CheckIndex.h"
#include "camrescue/verify/CheckQueue.h"
#include "camrescue/wizard/filedet.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <unistd.h>

namespace camrescue::cli {

namespace {

using namespace exitcode;

struct RecoverOptions {
    DriveOptions drive;
    std::string dest;
    CLI::Option* destOption = nullptr;  // counts --dest even when its value is empty
    bool deepScan = false;
    bool noDeepScan = false;
    bool deepScanOnly = false;
    bool yes = false;
    bool replacePrevious = false;
    bool keepDuplicates = false;
    bool keepOverwritten = false;
    bool allFiles = false;
    bool keepFolders = false;
    bool wholeDisk = false;
    bool resume = false;
    bool noCheck = false;
    bool quiet = false;     // --quiet: the summary and what went wrong only
    bool verbose = false;   // --verbose: also each file as it is saved
    std::string checkDepth = "auto";
    bool noOutputLimit = false;
    int retries = 3;
    std::string report;   // --report FILE.json, "-" for standard output
    std::string dfxml;    // --dfxml FILE.xml
};

// Shows the run on the terminal: a progress bar with the current file on a
// terminal, plain lines for status changes otherwise.
class TerminalView : public RecoveryView {
public:
    TerminalView() : tty_(::isatty(STDERR_FILENO) == 1) {}
    bool quiet = false;   // no status lines and no progress bar

    void changed(const char* control) override {
        if (quiet) return;
        const std::string c = control;
        if (c == "LabelInfoStatus" && !LabelInfoStatus.empty() && LabelInfoStatus != lastStatus_) {
            endBar();
            std::cerr << terminalText(LabelInfoStatus) << "\n";
            lastStatus_ = LabelInfoStatus;
        }
        if (tty_ && (c == "ProgressBar" || c == "lblCurrent" || c == "lblFileFound")) drawBar();
    }

    // Moves off the bar's line when there is one, so a second call prints nothing. It has to be
    // called before other text goes to the terminal, as runRecover does after each kind of run.
    void endBar() {
        if (barShown_) std::cerr << "\n";
        barShown_ = false;
    }

private:
    void drawBar() {
        const auto now = std::chrono::steady_clock::now();
        // At most ten redraws a second. A change that comes too soon is not queued; it shows with
        // the next change that is drawn. After endBar the next bar is drawn at once.
        if (barShown_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
        lastDraw_ = now;
        // The clamp keeps the loop below inside the 30 characters of the bar: 45 percent gives 45
        // * 30 / 100 = 13 marks.
        const int pct = std::clamp(ProgressBarValue, 0, 100);
        std::string bar(30, ' ');
        for (int i = 0; i < pct * 30 / 100; ++i) bar[static_cast<std::size_t>(i)] = '#';
        // A long name keeps its end, where the file name is: "..." and the last 21 bytes make 24,
        // the width of the field below.
        std::string current = lblCurrent.size() > 24 ? "..." + lblCurrent.substr(lblCurrent.size() - 21) : lblCurrent;
        // A new pass (or its total) starts the speed's measure again.
        if (progressTotal != rateTotal_ || progressUnitBytes != rateUnit_ || progressDone < rateLast_) {
            // Done going backwards counts as a new pass too, which catches a second pass with the
            // same total and unit. Without the restart its speed would be measured against the
            // pass before.
            rate_.start(progressDone, progressTotal, now);
            rateTotal_ = progressTotal;
            rateUnit_ = progressUnitBytes;
        } else {
            rate_.update(progressDone, now);
        }
        // Kept on both branches, since the next call compares against it to see whether the count
        // fell.
        rateLast_ = progressDone;
        const std::string speed = RateText(rate_, progressUnitBytes);
        char line[256];
        // The carriage return draws over the previous bar, and the padded fields blank out what a
        // longer text left there. snprintf cuts the line to fit the buffer.
        std::snprintf(line, sizeof line, "\r[%s] %3d%%  files %-6s %-24s %-28s", bar.c_str(), pct, lblFileFound.c_str(),
                      current.c_str(), speed.c_str());
        std::cerr << line << std::flush;
        barShown_ = true;
    }

    ProgressRate rate_;
    // The total, count and unit of the last drawn bar, by which drawBar notices that another pass
    // has begun.
    std::uint64_t rateTotal_ = 0;
    std::uint64_t rateLast_ = 0;
    std::uint32_t rateUnit_ = 0;

    bool tty_;
    bool barShown_ = false;
    std::string lastStatus_;
    std::chrono::steady_clock::time_point lastDraw_{};
};

// --verbose: a file as it is saved, its status and where it came from.
void tellSaved(const SavedFile& f, std::ostream& out) {
    out << "Saved: " << RunReport::statusName(f.status) << "\t" << f.path;
    if (!f.originalName.empty())
        out << "\t" << (f.originalFolder.empty() ? f.originalName : f.originalFolder + "/" + f.originalName);
    out << "\n";
}

// The files saved with zeros where the card could not be read.
void printDamaged(std::ostream& out, const std::vector<std::string>& files) {
    if (files.empty()) return;
    out << "Damaged: " << files.size() << " file(s) hold sectors that could not be read (zeros in their place):\n";
    for (const std::string& f : files) out << "  " << f << "\n";
}

// What the file system pass could not read or trust, and where the Deep Scan started.
void printPassProblems(std::ostream& out, const RecoveryOutcome& r) {
    for (const std::string& line : PassProblemLines(r.fileSystemProblems, "--no-output-limit")) out << "File system pass: " << line << "\n";
    if (!r.deepScanWholeCard.empty())
        out << "Deep Scan: covered the whole card from sector 0, as " << r.deepScanWholeCard << "\n";
}

// The report's account of the same.
nlohmann::ordered_json passProblemsJson(const PassProblems& p) {
    return {{"boot_sector", p.bootSectorUnreadable ? "unreadable" : p.bootSectorInvalid ? "invalid" : "read"},
            {"boot_sector_problem", p.bootSectorWhy},
            {"backup_boot_sector_used", p.backupBootSectorUsed},
            {"layout_fits_card", !p.noCredibleBootSector},
            {"table_sectors_unreadable", p.tableSectorsUnreadable},
            {"table_sectors_from_copy", p.tableSectorsFromCopy},
            {"folder_sectors_unreadable", p.folderSectorsUnreadable},
            {"folders_unreadable", p.foldersUnreadable},
            {"cut_short_files", p.cutShortFiles},
            {"files_not_saved", p.filesNotSaved},
            {"entries_already_saved", p.entriesAlreadySaved},
            {"output_limit", {{"bytes", p.outputLimitBytes},
                              {"written", p.outputWritten},
                              {"files_not_saved", p.filesOverOutputLimit}}},
            {"messages", PassProblemLines(p, "--no-output-limit")}};
}

// The saved files' checks in the report and the summary's counts.
void reportChecks(const std::vector<verify::CheckedFile>& results, RunReport& report, std::ostream& out) {
    // With --no-check, or when nothing was saved, there are no results, and neither the report nor
    // the summary mentions checks.
    if (results.empty()) return;
    report.addChecks(results);
    out << "Checked: " << verify::CountsText(verify::CountChecks(results)) << "\n";
}

// The Deep Scan alone: its checks, waited for once the scan is over (with a
// progress line on a terminal) and written into the folder's index.
// Waits for the checks; true when a stop ended the wait (files left unchecked).
bool finishChecks(verify::CheckQueue& checks, RunReport& report, std::ostream& out) {
    if (checks.added() == 0) return false;
    bool stopped = false;
    const bool tty = ::isatty(STDERR_FILENO) == 1;
    const verify::FinishedChecks finished = verify::FinishChecks(
        checks,
        [&](std::size_t done, std::size_t total) {
            if (tty) std::cerr << "\rChecking the saved files: " << done << " of " << total << std::flush;
        },
        [&stopped] {
            if (!stopRequested()) return true;
            clearStopRequest();
            stopped = true;
            return false;
        });
    if (tty) std::cerr << "\n";
    if (!finished.indexProblem.empty())
        std::cerr << "camrescue-cli: the check index could not be written: " << finished.indexProblem << "\n";
    reportChecks(finished.files, report, out);
    return stopped;
}

// How a Deep Scan's end is told in the exit code.
int exitCodeOf(const DeepScanResult& r) {
    // The order matters: a scan that was stopped has not completed either, and must give kStopped
    // and not kFailed. Unreadable sectors count only once the scan has reached its end.
    if (r.stopped) return kStopped;
    if (!r.completed) return kFailed;
    return r.unreadableSectors > 0 ? kUnreadable : kDone;
}

// The report's word for how a Deep Scan ended.
const char* deepScanResultName(const DeepScanResult& r) {
    // Follows the order of exitCodeOf but tells a vanished reader apart, which the exit code
    // reports as kFailed like other scans that did not complete.
    if (r.stopped) return "stopped";
    if (r.readerGone) return "reader_gone";
    if (!r.completed) return "failed";
    return "completed";
}

// The report's account of the same: where the scan can be continued from,
// the file that keeps that position, and where a continued one began.
void reportResume(const DeepScanResult& r, const std::string& deepScanFolder, RunReport& report) {
    if (r.resumedAt >= 0) report.body()["deep_scan_resumed_at"] = r.resumedAt;
    if (r.positionKept >= 0 && !r.completed)
        report.body()["deep_scan_resume"] = {{"next_sector", r.positionKept},
                                             {"position_file", DeepScanPositionPath(deepScanFolder)}};
}

// Files a run could not complete keep their partial names ("00008.partial.JPG")
// in the result folders: the report names them, so that a script does not
// take them for recovered files.
void reportPartialFiles(const std::string& baseFolder, RunReport& report) {
    namespace fs = std::filesystem;
    std::vector<std::string> partial;
    std::error_code ec;
    const fs::path results = fs::path(baseFolder) / "My Recovered Device";
    for (fs::recursive_directory_iterator it(results, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec) && IsPartialName(it->path().filename().string())) partial.push_back(it->path().string());
    std::sort(partial.begin(), partial.end());
    report.body()["partial_files"] = partial;
}

// How a Deep Scan that ended early can be continued, and where a continued one began.
void printResumeLines(const DeepScanResult& r) {
    // Negative values mean "none", because sector 0 is a real position. The hint to use --resume
    // needs a kept position and a scan that did not complete.
    if (r.resumedAt >= 0) std::cerr << "The Deep Scan continued from sector " << r.resumedAt << "\n";
    if (r.positionKept >= 0 && !r.completed)
        std::cerr << "The Deep Scan stopped at sector " << r.positionKept
                  << "; to continue it from there, run the same command again with --resume\n";
}

// --resume: the stopped Deep Scan in the destination, or why there is none
// this drive can continue (then nothing is read).
std::optional<DeepScanPosition> positionToContinue(const std::string& deepScanFolder, Device& drive,
                                                   const DriveGeometry& g) {
    const DeepScanResumeCheck check =
        CheckDeepScanResume(deepScanFolder, drive, g.BytesPerSector, g.TotalSectors, FileTypesCatalogue());
    if (!check.found)
        std::cerr << "camrescue-cli: there is no stopped Deep Scan to continue in " << deepScanFolder
                  << " (a Deep Scan that reached the drive's end leaves none)\n";
    else if (!check.position)
        std::cerr << "camrescue-cli: the Deep Scan that stopped in " << deepScanFolder
                  << " cannot be continued: " << check.refusal << "\n";
    return check.position;
}

// --replace-previous for a Deep Scan alone (the run's question covers a whole
// run): its earlier files are set aside before it writes, and dropped or put
// back once it has ended.
void setDeepScanResultsAside(EarlierResults& earlier, const std::string& baseFolder, std::uint8_t drive) {
    earlier.setAside(baseFolder, false, true, SourceOfDrive(drive));
    if (const std::string text = EarlierResultsSetAsideText(earlier); !text.empty())
        std::cerr << "camrescue-cli: " << terminalText(text) << "\n";
}

void settleDeepScanResults(EarlierResults& earlier, bool completed) {
    std::string text;
    if (completed) {
        earlier.drop();
        if (!earlier.error().empty()) text = "not every file of the earlier recovery could be deleted: " + earlier.error();
    } else {
        text = EarlierResultsPutBackText(earlier, earlier.putBack());
    }
    if (!text.empty()) std::cerr << "camrescue-cli: " << terminalText(text) << "\n";
}

// What a recovery from the command line works with, once the drive and the
// destination are settled.
struct RecoverContext {
    const RecoverOptions& o;
    RunReport& report;
    std::ostream& out;
    CliUserInterface& cui;
    const RecoveryWizardTexts& texts;
    std::uint8_t drive;
    // The drive, and the whole disk a Deep Scan covers, as the run's devices.
    std::shared_ptr<DriveDevice> card, wholeCard;
    std::string baseFolder;
    std::optional<WholeDiskScan> whole;
    SelectedDrive selected;
    TerminalView& view;
    std::string deepScanFolder;
    std::optional<DeepScanPosition> resumeFrom;
    std::function<void()> loadCatalogue;
};

// What both passes did, in the summary and the report.
void printOutcome(const RecoveryOutcome& r, RunReport& report, std::ostream& out) {
    if (r.refused) {
        if (r.refusal.empty()) std::cerr << "camrescue-cli: the run did not start\n";
        return;
    }
    if (r.deepScanResumed)
        out << "Vudev Azoz: not run again (the Deep Scan was continued)\n";
    else
        out << "Vudev Azoz: " << r.turboCount << " files in " << r.baseFolder << "My Recovered Device/Vudev Azoz/\n";
    if (r.deepScanRan) {
        out << "Deep Scan: " << r.deepCount << " files in " << r.baseFolder << "My Recovered Device/Deep Scan/\n";
        if (r.deepScan.alreadySaved)
            out << "Deep Scan: " << r.deepScan.alreadySaved << " files the file system pass had saved were not saved again\n";
        if (r.reassembled)
            out << "Deep Scan: " << r.reassembled << " files found in pieces were put back together\n";
        if (r.movedUnderNames)
            out << "Deep Scan: " << r.movedUnderNames
                << " files that folders from before a format name were moved under their names\n";
        if (r.deepScan.unreadableSectors)
            out << "Unreadable sectors skipped: " << r.deepScan.unreadableSectors << "\n";
    }
    printPassProblems(out, r);
    out << "Total: " << r.total << " files\n";
    report.body()["totals"] = {{"files", r.total},
                               {"file_system", r.turboCount},
                               {"deep_scan", r.deepCount},
                               {"deep_scan_passed_over", r.deepScan.alreadySaved},
                               {"unreadable_sectors", r.deepScan.unreadableSectors},
                               {"read_errors", r.deepScan.readErrors}};
    if (r.deepScanRan) {
        report.body()["totals"]["deep_scan_named"] = r.movedUnderNames;
        report.body()["totals"]["reassembled"] = r.reassembled;
        report.body()["totals"]["deep_scan_bytes_read"] = r.deepScan.bytesRead;
        report.body()["totals"]["deep_scan_reads"] = r.deepScan.reads;
    }
    report.body()["passes"] = {
        {"file_system", r.deepScanResumed                        ? "not_run"
                        : r.turboStopped                          ? "stopped"
                        : r.turboFailed || (r.readerGone && !r.deepScanRan) ? "failed"
                                                                  : "completed"},
        {"deep_scan", r.deepScanRan ? deepScanResultName(r.deepScan) : "not_run"}};
    if (r.checksStopped) report.body()["passes"]["check"] = "stopped";
    if (!r.deepScanResumed) report.body()["file_system_problems"] = passProblemsJson(r.fileSystemProblems);
    if (!r.deepScanWholeCard.empty()) report.body()["deep_scan_whole_card"] = r.deepScanWholeCard;
    if (!r.foreignFileSystem.empty()) report.body()["foreign_file_system"] = r.foreignFileSystem;
    if (r.catalogueFailed) report.body()["catalogue_failed"] = true;
    printDamaged(out, r.damagedFiles);
    reportChecks(r.checks, report, out);
}

// The exit code of a run of both passes.
int exitCodeOfRun(const RecoveryOutcome& r) {
    if (r.refused) return kNotDone;
    if (r.catalogueFailed) {
        // Without the catalogue no file type is wanted: an empty result says nothing about the card.
        std::cerr << "camrescue-cli: the file type catalogue could not be loaded, so no file was looked for "
                     "(camrescue-cli install registers it)\n";
        return kFailed;
    }
    if (r.turboStopped || r.checksStopped) return kStopped;
    // A drive that stopped answering ended the run early.
    if ((r.turboFailed || r.readerGone) && !r.deepScanRan) return kFailed;
    // A structure of the card or a sector of a file that could not be read.
    const bool unreadable = !r.damagedFiles.empty() || r.fileSystemProblems.unreadable();
    const int code = !r.deepScanRan ? (unreadable ? kUnreadable : kDone)
                                    : exitCodeOf(r.deepScan) == kDone && unreadable ? kUnreadable : exitCodeOf(r.deepScan);
    // Files the output limit left unsaved: the pass ended its saving early.
    const bool overLimit = r.fileSystemProblems.filesOverOutputLimit > 0;
    return overLimit && (code == kDone || code == kUnreadable) ? kFailed : code;
}

// Whether a stopped Deep Scan is continued (--resume).
// -1: go on; otherwise the exit code.
int chooseResume(RecoverContext& c) {
    const RecoverOptions& o = c.o;
    CliUserInterface& cui = c.cui;
    const std::optional<WholeDiskScan>& whole = c.whole;
    const SelectedDrive& selected = c.selected;
    const std::string& deepScanFolder = c.deepScanFolder;
    std::optional<DeepScanPosition>& resumeFrom = c.resumeFrom;
    const auto& loadCatalogue = c.loadCatalogue;
    // A stopped Deep Scan is continued with --resume only; --yes starts anew.
    if (o.resume) {
        try {
            loadCatalogue();
        } catch (const RaisedError& e) {
            std::cerr << "camrescue-cli: " << e.description() << "\n";
            return kFailed;
        }
        resumeFrom = positionToContinue(deepScanFolder, whole ? *c.wholeCard : *c.card,
                                        whole ? whole->geometry : selected.geometry);
        if (!resumeFrom) return kNotDone;
        cui.presetAnswer(ResumeTitle(), Answer::Yes);
    } else if (o.yes || o.replacePrevious) {
        cui.presetAnswer(ResumeTitle(), Answer::No);
    }

    return -1;
}

// The Deep Scan alone, over the whole drive (a card whose file system is gone).
// A file the Deep Scan saved, at its place on the drive; a photo or movie it
// cut where another file begins also among those to put back together.
void noteSwept(const SavedFile& f, std::uint64_t sectorBytes, std::vector<HeldExtent>& swept, std::vector<HeldExtent>& cut) {
    if (f.unreadableSectors != 0 || f.size <= 0) return;
    const std::uint64_t at = static_cast<std::uint64_t>(f.startSector) * sectorBytes;
    swept.push_back({at, static_cast<std::uint64_t>(f.size), f.path, 0, static_cast<std::uint64_t>(f.size)});
    if (f.status == SavedFileStatus::Cut && reassembly::MayBeInPieces(f.path)) cut.push_back(swept.back());
}

// After a Deep Scan alone: the cut photos and movies followed through the free clusters
// (reassembly/), each one put back told to the report and checked again.
std::int64_t putCutFilesBack(std::shared_ptr<Device> drive, const std::vector<HeldExtent>& swept, const std::vector<HeldExtent>& cut,
                              RunReport& report, verify::CheckQueue* checks, const bool& stopFlag,
                              std::shared_ptr<SlackSpool> spool, const std::vector<HeldExtent>& chunks) {
    reassembly::CutFileCalls calls;
    calls.keepGoing = [&stopFlag](std::size_t, std::size_t) {
        ui().pumpEvents();
        return !stopFlag;
    };
    calls.putBack = [&](const HeldExtent& file, const reassembly::Reassembled& r) {
        SavedFile told;
        told.source = SavedFileSource::DeepScan;
        told.path = file.path;
        told.startSector = static_cast<std::int64_t>(file.firstByte / 512);
        told.size = static_cast<std::int64_t>(r.size);
        told.status = SavedFileStatus::Reassembled;
        for (const reassembly::Piece& p : r.pieces) told.pieces.emplace_back(p.firstByte, p.size);
        report.addFile(told);
        if (checks) checks->changed(file.path, static_cast<std::uint32_t>(r.pieces.size()));
    };
    const std::optional<std::size_t> n = reassembly::ReassembleAfterDeepScan(drive, swept, cut, calls, std::move(spool), chunks);
    return n ? static_cast<std::int64_t>(*n) : 0;
}

int deepScanAlone(RecoverContext& c) {
    const RecoverOptions& o = c.o;
    RunReport& report = c.report;
    std::ostream& out = c.out;
    CliUserInterface& cui = c.cui;
    const RecoveryWizardTexts& texts = c.texts;
    const std::uint8_t drive = c.drive;
    const std::string& baseFolder = c.baseFolder;
    const std::optional<WholeDiskScan>& whole = c.whole;
    const SelectedDrive& selected = c.selected;
    TerminalView& view = c.view;
    const std::string& deepScanFolder = c.deepScanFolder;
    std::optional<DeepScanPosition>& resumeFrom = c.resumeFrom;
    const auto& loadCatalogue = c.loadCatalogue;

    if (selected.mediaType == "CD-ROM") {
        std::cerr << "camrescue-cli: drive " << selected.letter << ": is a CD-ROM drive\n";
        return kNotDone;
    }
    try {
        loadCatalogue();
    } catch (const RaisedError& e) {
        std::cerr << "camrescue-cli: " << e.description() << "\n";
        return kFailed;
    }
    if (!resumeFrom)
        resumeFrom = OfferDeepScanResume(deepScanFolder, whole ? *c.wholeCard : *c.card,
                                         whole ? whole->geometry.BytesPerSector : selected.geometry.BytesPerSector,
                                         whole ? whole->geometry.TotalSectors : selected.geometry.TotalSectors,
                                         FileTypesCatalogue());
    EarlierResults earlier;
    if (o.replacePrevious) setDeepScanResultsAside(earlier, baseFolder, drive);
    DeepScanSettings s;
    s.drive = whole ? static_cast<std::uint8_t>(whole->letter - 'A' + 1) : drive;
    s.device = whole ? c.wholeCard : c.card;
    s.bytesPerSector = whole ? whole->geometry.BytesPerSector : selected.geometry.BytesPerSector;
    s.totalSectors = whole ? whole->geometry.TotalSectors : selected.geometry.TotalSectors;
    s.firstSector = 0;
    s.sectorsAtOnce = selected.sectorsAtOnce;
    s.retryCount = selected.retryCount;
    s.deepScanFolder = deepScanFolder;
    verify::CheckQueue checks;
    std::vector<HeldExtent> swept, cut;
    s.onFileSaved = [&](const SavedFile& f) {
        report.addFile(f);
        if (o.verbose) tellSaved(f, out);
        if (!o.noCheck) checks.add(f.path, f.unreadableSectors);
        noteSwept(f, static_cast<std::uint64_t>(std::max(s.bytesPerSector, 0)), swept, cut);
    };
    s.resumeFrom = resumeFrom;
    // The chunks the sweep reads are kept (in an unnamed file of the
    // destination, at most 1 GiB): photos in pieces are put back together
    // from there, not by reading the card again.
    std::shared_ptr<SlackSpool> chunkSpool;
    std::vector<HeldExtent> chunks;
    if (!whole && !resumeFrom) {
        chunkSpool = SlackSpool::create(baseFolder);   // the Deep Scan folder may not be there yet
        s.onChunk = [&](std::uint64_t at, std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> unreadable) {
            KeepSweptChunk(*chunkSpool, at, bytes, unreadable, chunks);
        };
    }
    bool stopFlag = false;
    std::int64_t counter = 0;
    view.setFileCount(0);
    cui.onPump = [&] {
        if (stopRequested()) {
            stopFlag = true;
            clearStopRequest();
        }
    };
    DeepScan scan(s, FileTypesCatalogue(), texts, view, stopFlag, counter);
    std::int32_t found = 0;
    const DeepScanResult r = scan.RunDeepScan(found);
    view.endBar();
    printResumeLines(r);
    reportResume(r, deepScanFolder, report);
    reportPartialFiles(baseFolder, report);
    // Photos cut where another file begins, put back together (not on a whole disk).
    std::int64_t reassembled = 0;
    if (!whole && !r.readerGone && !stopFlag)
        reassembled = putCutFilesBack(c.card, swept, cut, report, o.noCheck ? nullptr : &checks, stopFlag, chunkSpool, chunks);
    out << "Deep Scan: " << r.found << " files in " << s.deepScanFolder << "\n";
    if (reassembled) out << "Deep Scan: " << reassembled << " files found in pieces were put back together\n";
    if (r.unreadableSectors) out << "Unreadable sectors skipped: " << r.unreadableSectors << "\n";
    report.body()["totals"] = {{"files", r.found},
                               {"file_system", 0},
                               {"deep_scan", r.found},
                               {"deep_scan_passed_over", r.alreadySaved},
                               {"unreadable_sectors", r.unreadableSectors},
                               {"read_errors", r.readErrors},
                               {"deep_scan_bytes_read", r.bytesRead},
                               {"deep_scan_reads", r.reads},
                               {"reassembled", reassembled}};
    report.body()["passes"] = {{"file_system", "not_run"}, {"deep_scan", deepScanResultName(r)}};
    printDamaged(out, r.damagedFiles);
    const bool checksStopped = finishChecks(checks, report, out);
    if (checksStopped) report.body()["passes"]["check"] = "stopped";
    settleDeepScanResults(earlier, r.completed && r.unreadableSectors == 0 && !checksStopped);
    return checksStopped ? kStopped : exitCodeOf(r);
}

// Both passes, through the recovery run the desktop program runs.
int bothPasses(RecoverContext& c) {
    const RecoverOptions& o = c.o;
    RunReport& report = c.report;
    std::ostream& out = c.out;
    CliUserInterface& cui = c.cui;
    const RecoveryWizardTexts& texts = c.texts;
    const std::string& baseFolder = c.baseFolder;
    const std::optional<WholeDiskScan>& whole = c.whole;
    const SelectedDrive& selected = c.selected;
    TerminalView& view = c.view;
    const auto& loadCatalogue = c.loadCatalogue;
    // Deleting the results of an earlier recovery is never agreed to by --yes.
    cui.presetAnswer(texts.line(RecoveryLine::DeleteEarlierResults), o.replacePrevious ? Answer::Yes : Answer::No);
    if (o.deepScan) {
        cui.presetAnswer(texts.line(RecoveryLine::TurboFinishedTitle), Answer::Yes);
        cui.presetAnswer(texts.line(RecoveryLine::TurboFailedTitle), Answer::Yes);
    } else if (o.noDeepScan) {
        cui.presetAnswer(texts.line(RecoveryLine::TurboFinishedTitle), Answer::No);
        cui.presetAnswer(texts.line(RecoveryLine::TurboFailedTitle), Answer::No);
    }

    RecoveryRun run(view, texts);
    run.loadFileTypes = loadCatalogue;
    run.catalogue = [] { return FileTypesCatalogue(); };
    run.baseFolderOverride = baseFolder;
    run.destinationHeld = true;
    run.askFinalQuestion = false;
    run.keepDuplicates = run.keepDuplicates || o.keepDuplicates;
    run.keepOverwritten = run.keepOverwritten || o.keepOverwritten;
    run.keepFolders = run.keepFolders || o.keepFolders;
    run.allFiles = run.allFiles || o.allFiles;
    run.noOutputLimit = run.noOutputLimit || o.noOutputLimit;
    run.wholeDisk = whole;
    run.useCard(c.card);
    if (c.wholeCard) run.useCard(c.wholeCard);
    run.checkSavedFiles = !o.noCheck;
    run.onFileSaved = [&report, &o, &out](const SavedFile& f) {
        report.addFile(f);
        if (o.verbose) tellSaved(f, out);
    };
    cui.onPump = [&] {
        if (stopRequested()) {
            run.Stop();
            clearStopRequest();
        }
    };
    const RecoveryOutcome r = run.Start(selected);
    view.endBar();
    if (r.deepScanRan) {
        printResumeLines(r.deepScan);
        reportResume(r.deepScan, c.deepScanFolder, report);
    }
    reportPartialFiles(c.baseFolder, report);

    printOutcome(r, report, out);
    return exitCodeOfRun(r);
}

int runRecover(const RecoverOptions& o, RunReport& report) {
    verify::SetCheckDepth(o.checkDepth == "fast"   ? verify::CheckDepth::KeyFrames
                          : o.checkDepth == "full" ? verify::CheckDepth::Full
                                                   : verify::CheckDepth::Auto);
    std::ostream& out = summaryStream(report);
    if (o.dest.empty() && o.destOption && o.destOption->count() > 0) {
        std::cerr << "camrescue-cli: --dest is empty; give the destination folder, or leave --dest out to use the "
                     "DestDir setting\n";
        return kNotDone;
    }
    installUserInterface();
    CliUserInterface& cui = cliUserInterface();
    if (o.yes) cui.setPolicy(AnswerPolicy::Yes);
    cui.setQuiet(o.quiet);

    frmPasser().setAppPath(programFolder());
    const std::string language = ChooseLanguage();
    LoadStoreTexts(language);
    RecoveryWizardTexts texts;
    LoadRecoveryWizardTexts(texts, language);

    const std::uint8_t drive = resolveDriveOrSay(o.drive);
    if (drive == 0) return kNotDone;
    if (const std::string problem = report.checkAgainst(drive); !problem.empty()) {
        std::cerr << "camrescue-cli: " << problem << "\n";
        return kNotDone;
    }

    // The destination is checked and held before anything is read from the card.
    std::string baseFolder;
    try {
        baseFolder = o.dest.empty() ? DestinationBaseFolder(true)
                                    : std::filesystem::absolute(o.dest).lexically_normal().string();
    } catch (const std::exception& e) {
        std::cerr << "camrescue-cli: the destination folder cannot be used: " << e.what() << "\n";
        return kNotDone;
    }
    if (!baseFolder.empty() && baseFolder.back() != '/') baseFolder += '/';
    DestinationLock lock;
    std::string problem = DestinationProblem(baseFolder, drive);
    if (problem.empty()) problem = lock.acquire(baseFolder);
    if (!problem.empty()) {
        std::cerr << "camrescue-cli: " << problem << "\n";
        return kNotDone;
    }

    // The Deep Scan over the whole disk the drive lies on.
    std::optional<WholeDiskScan> whole;
    std::shared_ptr<DriveDevice> wholeCard;
    if (o.wholeDisk) {
        WholeDiskScan w;
        if (DriveIsPartition(drive)) {
            const WholeDisk disk = AttachWholeDiskOf(drive);
            w.letter = disk.letter;
            w.volumeByteOffset = disk.volumeByteOffset;
        } else {
            w.letter = static_cast<char>('A' + drive - 1);   // the drive is a whole disk already
        }
        std::string why;
        if (w.letter) wholeCard = std::make_shared<DriveDevice>(static_cast<std::uint8_t>(w.letter - 'A' + 1));
        if (!wholeCard || !wholeCard->open(&why) || (w.geometry = GeometryOf(*wholeCard)).TotalSectors <= 0) {
            std::cerr << "camrescue-cli: the whole disk of drive " << static_cast<char>('A' + drive - 1)
                      << ": cannot be opened" << (why.empty() ? "" : ": " + why) << "\n";
            return kNotDone;
        }
        whole = w;
    }
    // The partitions of the image this run does not read are named, with the
    // ways to read them.
    if (!o.drive.image.empty()) {
        const std::optional<DriveEntry> chosen = DriveMap::instance().entry(drive);
        for (const PartitionInfo& p : ReadPartitionTable(o.drive.image)) {
            if (chosen && p.number == chosen->partitionNumber) continue;
            std::cerr << "Partition " << p.number << " of the image (" << p.byteLength / 1048576 << " MB from sector "
                      << p.byteOffset / 512 << (p.looksFat ? ", FAT" : "") << ") is not read by the file system pass"
                      << (o.wholeDisk ? "; the Deep Scan covers it" : "; --partition " + std::to_string(p.number) +
                                                                          " reads it, --whole-disk lets the Deep Scan cover every partition")
                      << "\n";
        }
    }

    SelectedDrive selected;
    selected.letter = static_cast<char>('A' + drive - 1);
    report.setDestination(baseFolder);
    // The drive as one device for the whole run.
    const auto card = std::make_shared<DriveDevice>(drive);
    if (std::string why; !card->open(&why)) {
        const std::string source = DriveSourceDescription(drive);
        // No card in the reader, or a reader that is gone, has nothing more to say.
        if (why.empty() && card->stoppedAnswering())
            why = "it holds no card, or its reader does not answer";
        std::cerr << "camrescue-cli: drive " << selected.letter << ": cannot be opened"
                  << (source.empty() ? "" : " (" + source + ")") << (why.empty() ? "" : ": " + why) << "\n";
        return kNotDone;
    }
    selected.geometry = GeometryOf(*card);
    selected.mediaType = DriveTypeWord(GetDriveType(std::string(1, selected.letter) + ":\\"));
    selected.sectorsAtOnce = ComputeSectorSettings(selected.geometry.BytesPerSector, selected.geometry.TotalSectors).secAtOnce;
    selected.retryCount = std::max(1, o.retries);

    report.setDrive(selected.letter, DriveSourceDescription(drive), selected.geometry.BytesPerSector,
                    selected.geometry.TotalSectors);
    if (!o.quiet)
        std::cerr << "Drive " << selected.letter << ": " << DriveSourceDescription(drive) << ", "
                  << selected.geometry.TotalSectors << " sectors of " << selected.geometry.BytesPerSector << " bytes\n";
    if (selected.geometry.TotalSectors <= 0) {
        std::cerr << "camrescue-cli: drive " << selected.letter << ": holds no whole sector ("
                  << DriveSourceDescription(drive) << " is smaller than " << selected.geometry.BytesPerSector
                  << " bytes); there is nothing to search\n";
        return kNotDone;
    }
    if (whole)
        std::cerr << "The Deep Scan covers the whole disk: " << whole->geometry.TotalSectors << " sectors of "
                  << whole->geometry.BytesPerSector << " bytes\n";

    TerminalView view;
    view.quiet = o.quiet;
    const auto loadCatalogue = [] { LoadFileTypes(programFolder()); };
    const std::string deepScanFolder = baseFolder + "My Recovered Device/Deep Scan/";

    RecoverContext c{o,     report,   out,  cui,           texts,        drive,        card, wholeCard, baseFolder,
                     whole, selected, view, deepScanFolder, std::nullopt, loadCatalogue};
    if (const int code = chooseResume(c); code >= 0) return code;
    return o.deepScanOnly ? deepScanAlone(c) : bothPasses(c);
}

}  // namespace

void addRecoverCommand(CLI::App& app) {
    static RecoverOptions options;
    auto* o = &options;
    auto* cmd = app.add_subcommand("recover", "Rescue the files of a drive or a disk image");
    addDriveOptions(*cmd, o->drive);
    o->destOption =
        cmd->add_option("--dest", o->dest, "Destination base folder for this run (instead of the DestDir setting)")->type_name("FOLDER");
    auto* yesDeep = cmd->add_flag("--deep-scan", o->deepScan, "Run the Deep Scan after the file system pass");
    auto* noDeep = cmd->add_flag("--no-deep-scan", o->noDeepScan, "Do not run the Deep Scan");
    auto* only = cmd->add_flag("--deep-scan-only", o->deepScanOnly, "Run the Deep Scan alone, over the whole drive");
    yesDeep->excludes(noDeep);
    only->excludes(noDeep);
    cmd->add_flag("--yes,-y", o->yes,
                  "Answer the run's other questions with Yes (never the one about deleting earlier results)");
    cmd->add_flag("--replace-previous", o->replacePrevious,
                  "Delete the files an earlier recovery left in the destination before this run (only those files)");
    cmd->add_flag("--keep-duplicates", o->keepDuplicates,
                  "Let the Deep Scan save again the files the file system pass saved under their names");
    cmd->add_flag("--keep-overwritten", o->keepOverwritten,
                  "Save deleted files whose first bytes are another file's anyway, into Vudev Azoz/Overwritten/");
    cmd->add_flag("--all-files", o->allFiles,
                  "Let the file system pass save every file the card's folders list, live and deleted, whatever its "
                  "type (without it: the pictures, videos and sounds)");
    cmd->add_flag("--keep-folders", o->keepFolders,
                  "Save the file system pass's files into the card's folder tree (DCIM/100CANON/...)");
    cmd->add_flag("--whole-disk", o->wholeDisk,
                  "Let the Deep Scan cover every sector of the image or device: the partition table, every partition "
                  "and the space between them (the file system pass reads the chosen partition)");
    auto* resume = cmd->add_flag(
        "--resume", o->resume,
        "Continue the Deep Scan that stopped (Stop, Ctrl-C, a pulled reader, a crash) in this destination from where "
        "it stopped, numbering new files after those saved; refused when the drive or the catalogue is not the one "
        "it scanned with. Without it a terminal asks; otherwise (and with --yes) a new run starts, the files saved so far "
        "stay");
    resume->excludes(noDeep);
    resume->excludes(cmd->get_option("--replace-previous"));
    cmd->add_option("--check", o->checkDepth,
                    "How deep video is checked: full (every frame decoded), fast (its key frames; sound is always "
                    "decoded whole) or auto (every frame while the checks keep pace with the reader; the default)")->type_name("DEPTH")
        ->check(CLI::IsMember({"auto", "full", "fast"}));
    cmd->add_flag("--quiet,-q", o->quiet, "Print the summary and what went wrong only: no status lines, no progress");
    cmd->add_flag("--verbose,-v", o->verbose, "Also print each file as it is saved, with its status and its name on the card");
    cmd->add_flag("--no-check", o->noCheck,
                  "Do not check the saved files (by default each is decoded or walked as it is saved, and said "
                  "whole, damaged or unchecked)");
    cmd->add_flag("--no-output-limit", o->noOutputLimit,
                  "Let the file system pass write more than twice the card's size (by default it stops saving "
                  "there: a card's folders cannot hold more than the card)");
    cmd->add_option("--retries", o->retries, "Read attempts per chunk of the Deep Scan")->type_name("N")->check(CLI::Range(1, 100));
    cmd->add_option("--report", o->report,
                    "Write a JSON report of the run (every saved file, the totals, the exit code) to this file; "
                    "- writes it to standard output and the summary to standard error")->type_name("FILE.json");
    cmd->add_option("--dfxml", o->dfxml,
                    "Also write the saved files in DFXML: each file's name, size, SHA-256 and byte runs on the drive")->type_name("FILE.xml");
    cmd->callback([o] {
        exitCode() = RunWithReport("recover", o->report, [o](RunReport& r) { return runRecover(*o, r); }, o->dfxml);
    });
}

}  // namespace camrescue::cli
