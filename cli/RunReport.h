#pragma once
// The machine-readable report of one camrescue-cli run (--report FILE.json,
// or - for standard output): the command, the drive, the times, the exit
// code, the message boxes shown and, for a recovery, one record per saved
// file with the totals; for backup, restore and erase the bytes handled.
// The format is described by data/report.schema.json.

#include "camrescue/output/SavedFile.h"
#include "camrescue/platform/UserInterface.h"
#include "camrescue/verify/CheckQueue.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace camrescue::cli {

class CliUserInterface;

class RunReport {
public:
    static constexpr int kFormatVersion = 1;

    // target: a file path, "-" for standard output, "" for no report.
    RunReport(std::string command, std::string target);
    ~RunReport();
    RunReport(const RunReport&) = delete;
    RunReport& operator=(const RunReport&) = delete;

    bool wanted() const { return !target_.empty(); }
    // --dfxml FILE: the saved files and their byte runs written there too.
    void setDfxml(std::string path) { dfxml_ = std::move(path); }
    // What the run does is kept: for the report, or for the DFXML file.
    bool collecting() const { return wanted() || !dfxml_.empty(); }
    bool toStdout() const { return target_ == "-"; }
    // Checks before the run that the report can be written: its folder takes
    // a file, and the name is not a device, a folder or anything else but a
    // plain file. "" or the reason; a refused report is never written.
    std::string open();
    // Checks the report against what the run reads and writes, once the drive
    // is known: it must not be the drive's source (its image or device), any
    // of `others` (a backup's image and map), nor lie on the drive or inside a
    // mount of its image. "" or the reason; a refused report is never written.
    std::string checkAgainst(std::uint8_t drive, const std::vector<std::string>& others = {});

    // Keeps every message box the interface shows, and the command's own
    // "camrescue-cli: ..." lines on standard error (its refusals and errors).
    void listen(CliUserInterface& ui);

    void setDrive(char letter, const std::string& source, std::int64_t bytesPerSector, std::int64_t totalSectors);
    void setDestination(const std::string& folder) { body_["destination"] = folder; }
    void addFile(const SavedFile& file);
    // The check of each saved file, added to its record ("check"), and the
    // counts of whole, damaged and unchecked files to the totals ("checks").
    void addChecks(const std::vector<verify::CheckedFile>& checks);
    // Recover: the summary's numbers. Backup, restore and erase: their bytes.
    nlohmann::ordered_json& body() { return body_; }
    void addMessage(const std::string& text, const std::string& title, Icon icon);
    // The bytes and read commands the run sent to its drive (and their time
    // on the drive's reader model): a summary line, and the report's totals.
    void addReadCounts(std::ostream& summary);

    // Writes the report with the run's exit code and end time, into a new
    // file beside the target that takes the target's name only when it is
    // complete (a killed run leaves no half-written or empty report); false
    // with the reason in error when it could not be written.
    bool finish(int exitCode, std::string& error);

    static const char* sourceName(SavedFileSource source);
    static const char* statusName(SavedFileStatus status);

private:
    std::string command_;
    std::string target_;
    bool refused_ = false;   // the report named something it must not overwrite
    std::chrono::system_clock::time_point started_;
    std::chrono::steady_clock::time_point startedSteady_;
    nlohmann::ordered_json body_;
    std::string dfxml_;
    std::map<std::string, std::vector<std::pair<std::uint64_t, std::uint64_t>>> runs_;   // each saved file's runs on the drive
    class ErrorLines;
    std::unique_ptr<ErrorLines> errorLines_;
    CliUserInterface* ui_ = nullptr;
};

// A command run with its report: the report is checked before anything is
// read (a report that cannot be written refuses the run), and written with
// the exit code and its result word when the run is over; a report that could
// not be written turns a done run into a failed one.
// dfxml: --dfxml FILE ("" none).
int RunWithReport(const char* command, const std::string& target, const std::function<int(RunReport&)>& run,
                  const std::string& dfxml = "");

// The stream a command's own summary lines go to: standard error when the
// report takes standard output.
std::ostream& summaryStream(const RunReport& report);

}  // namespace camrescue::cli
