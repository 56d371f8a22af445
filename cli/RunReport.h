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
#include <fstream>
#include <memory>
#include <string>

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
    bool toStdout() const { return target_ == "-"; }
    // Opens (creates) the report file before the run, so a report that cannot
    // be written is refused before anything is read. "" or the reason.
    std::string open();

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

    // Writes the report with the run's exit code and end time; false with the
    // reason in error when it could not be written.
    bool finish(int exitCode, std::string& error);

    static const char* sourceName(SavedFileSource source);
    static const char* statusName(SavedFileStatus status);

private:
    std::string command_;
    std::string target_;
    std::ofstream file_;
    std::chrono::system_clock::time_point started_;
    std::chrono::steady_clock::time_point startedSteady_;
    nlohmann::ordered_json body_;
    class ErrorLines;
    std::unique_ptr<ErrorLines> errorLines_;
    CliUserInterface* ui_ = nullptr;
};

// A command run with its report: the report file is opened before anything
// is read (a report that cannot be written refuses the run), and written with
// the exit code and its result word when the run is over; a report that could
// not be written turns a done run into a failed one.
int RunWithReport(const char* command, const std::string& target, const std::function<int(RunReport&)>& run);

// The stream a command's own summary lines go to: standard error when the
// report takes standard output.
std::ostream& summaryStream(const RunReport& report);

}  // namespace camrescue::cli
