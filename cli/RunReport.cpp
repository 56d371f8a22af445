/*
 * Gathers what one command-line run did into a JSON tree and writes it out as a report when the
 * run ends, along with a DFXML text of the saved files' byte runs if a path for that was given.
 * RunWithReport sets the order: the output paths are tested, the user interface and standard error
 * are hooked, the command runs and fills the tree, and finish writes the result. body_ is the tree
 * that the adding methods share, and runs_ holds the byte runs by path. Once refused_ is set,
 * finish writes neither output.
 */
#include "RunReport.h"

#include "CliUserInterface.h"
#include "ExitCodes.h"

#include "camrescue/device/ReadMeter.h"
#include "camrescue/device/WriteTarget.h"
#include "camrescue/platform/AtomicFile.h"
#include "camrescue/verify/CheckIndex.h"
#include "camrescue/verify/TakenTime.h"

#include "Dfxml.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <map>

namespace camrescue::cli {

namespace {

// Two steps are needed: the outer macro expands its argument first, and the inner one then quotes
// the result. With CAMRESCUE_STR2 alone the version would read as the macro's name instead of its
// number.
#define CAMRESCUE_STR2(x) #x
#define CAMRESCUE_STR(x) CAMRESCUE_STR2(x)
constexpr const char* kVersion = CAMRESCUE_STR(CAMRESCUE_VERSION_MAJOR) "." CAMRESCUE_STR(
    CAMRESCUE_VERSION_MINOR) "." CAMRESCUE_STR(CAMRESCUE_VERSION_REVISION);

// "2026-12-16T16:05:00Z"
std::string utcText(std::chrono::system_clock::time_point t) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    ::gmtime_r(&seconds, &tm);
    // The format yields 20 characters plus the terminator for a four-digit year, well within the
    // 32 bytes.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// These words go into the report, and finish compares against "error" and "warning" to build its
// errors list, so a change here has to be made there too.
const char* levelName(Icon icon) {
    switch (icon) {
        case Icon::Information: return "information";
        case Icon::Question: return "question";
        case Icon::Exclamation: return "warning";
        case Icon::Critical: return "error";
        case Icon::None: break;
    }
    return "none";
}

// Texts from the card (names) and language files are meant to be UTF-8;
// anything that is not becomes U+FFFD instead of failing the whole report.
std::string dumpLenient(const nlohmann::ordered_json& j) {
    return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

// Standard error passed through unchanged, with every line that starts with
// the program's name kept for the report.
class RunReport::ErrorLines : public std::streambuf {
public:
    // rdbuf(this) installs this buffer and returns the one it replaces, so a single call starts
    // the capture and remembers where the text must be passed on.
    explicit ErrorLines(RunReport& report) : report_(report), inner_(std::cerr.rdbuf(this)) {}
    ~ErrorLines() override {
        // A last line that had no newline yet is still kept, before the old buffer is put back.
        flushLine();
        std::cerr.rdbuf(inner_);
    }

protected:
    // No put area is set up, so single characters arrive here one at a time. An eof argument
    // carries no character and is answered with a value that means success.
    int overflow(int c) override {
        if (c == traits_type::eof()) return traits_type::not_eof(c);
        if (c == '\n') flushLine();
        else line_ += static_cast<char>(c);
        return inner_->sputc(static_cast<char>(c));
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        // line_ lives on between calls, so a message written in several parts, such as the prefix,
        // the problem and then "\n", is still collected as one line.
        for (std::streamsize i = 0; i < n; ++i) {
            if (s[i] == '\n') flushLine();
            else line_ += s[i];
        }
        return inner_->sputn(s, n);
    }
    int sync() override { return inner_->pubsync(); }

private:
    void flushLine() {
        static const std::string prefix = "camrescue-cli: ";
        // A line shorter than the prefix compares unequal and is dropped. "camrescue-cli: cannot
        // open" is kept as the message "cannot open" at level error.
        if (line_.compare(0, prefix.size(), prefix) == 0)
            report_.addMessage(line_.substr(prefix.size()), "camrescue-cli", Icon::Critical);
        line_.clear();
    }
    RunReport& report_;
    std::streambuf* inner_;
    std::string line_;
};

RunReport::~RunReport() {
    if (ui_) ui_->onMessage = nullptr;
}

// Takes the start time from two clocks: the system clock for the printed times, and the steady
// clock for the duration, which does not jump if the system time is set during the run.
RunReport::RunReport(std::string command, std::string target)
    : command_(std::move(command)), target_(std::move(target)), started_(std::chrono::system_clock::now()),
      startedSteady_(std::chrono::steady_clock::now()), body_(nlohmann::ordered_json::object()) {
    // The keys are laid out up front so that a run that stops early still reports them, and
    // because ordered_json keeps the order of insertion, this also fixes their order in the text.
    body_["drive"] = nullptr;
    body_["messages"] = nlohmann::ordered_json::array();
    body_["questions"] = nlohmann::ordered_json::array();
    if (command_ == "recover") {
        body_["destination"] = nullptr;
        body_["files"] = nlohmann::ordered_json::array();
        body_["totals"] = {{"files", 0},          {"file_system", 0},        {"deep_scan", 0},
                           {"deep_scan_passed_over", 0}, {"unreadable_sectors", 0}, {"read_errors", 0}};
        body_["passes"] = {{"file_system", "not_run"}, {"deep_scan", "not_run"}};
    } else {
        body_["image"] = nullptr;
        body_["bytes_done"] = 0;
        body_["bytes_total"] = 0;
    }
}

// Returns an empty string if the outputs can be written, otherwise the text of the problem. The
// DFXML path is tested before the wanted check, because it can be asked for without a report.
std::string RunReport::open() {
    if (!dfxml_.empty())
        if (const std::string problem = PlainFileProblem(dfxml_); !problem.empty()) {
            refused_ = true;
            // rfind with position 0 is a starts-with test, so the path is not named twice:
            // "out.xml: is a folder" stays as it is, while "is a folder" gets "out.xml: " put in
            // front.
            return "cannot write the DFXML file " + (problem.rfind(dfxml_, 0) == 0 ? problem : dfxml_ + ": " + problem);
        }
    if (!wanted() || toStdout()) return "";
    std::string problem = PlainFileProblem(target_);
    // The report's folder must take a file: a probe written and removed again.
    if (problem.empty()) {
        // The probe lies beside the target, so an older report there is left untouched. The
        // process id keeps two runs apart, and O_EXCL makes the open fail on an existing name, so
        // the unlink removes a file created here.
        const std::string probe = target_ + ".probe-" + std::to_string(::getpid());
        const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) problem = target_ + ": " + std::strerror(errno);
        else {
            ::close(fd);
            ::unlink(probe.c_str());
        }
    }
    if (problem.empty()) return "";
    refused_ = true;
    return "cannot write the report " + (problem.rfind(target_, 0) == 0 ? problem : target_ + ": " + problem) +
           " (give a file path, or - for standard output)";
}

// Refuses outputs that OnDriveProblem objects to for this drive or the other paths. One bad path
// sets refused_, which drops both outputs in finish; an empty result means the run may go on.
std::string RunReport::checkAgainst(std::uint8_t drive, const std::vector<std::string>& others) {
    if (!dfxml_.empty() && !refused_)
        if (const std::string problem = OnDriveProblem(dfxml_, drive, others); !problem.empty()) {
            refused_ = true;
            return "the DFXML file is not written: " + problem + "; give a file on another disk. Nothing was read or written";
        }
    if (!wanted() || toStdout() || refused_) return "";
    const std::string problem = OnDriveProblem(target_, drive, others);
    if (problem.empty()) return "";
    refused_ = true;
    return "the report is not written: " + problem +
           "; give a report file on another disk. Nothing was read or written";
}

void RunReport::listen(CliUserInterface& ui) {
    // Without a report nothing is hooked, and standard error keeps its own buffer.
    if (!wanted()) return;
    ui_ = &ui;
    // Both handlers and the ErrorLines buffer point back to this object, so it must stay at the
    // same address while they are attached.
    ui.onMessage = [this](const std::string& text, const std::string& title, Icon icon) { addMessage(text, title, icon); };
    ui.onAnswer = [this](const std::string& text, const std::string& title, Answer answer) {
        body_["questions"].push_back({{"title", title}, {"text", text}, {"answer", AnswerWord(answer)}});
    };
    errorLines_ = std::make_unique<ErrorLines>(*this);
}

// Call this before the first addFile, which turns sectors into byte offsets with bytes_per_sector
// and falls back to 512 without it. addReadCounts divides by the bytes value.
void RunReport::setDrive(char letter, const std::string& source, std::int64_t bytesPerSector, std::int64_t totalSectors) {
    body_["drive"] = {{"letter", std::string(1, letter)},
                      {"source", source},
                      {"bytes_per_sector", bytesPerSector},
                      {"total_sectors", totalSectors},
                      {"bytes", bytesPerSector * totalSectors}};
}

// The two words match the keys under totals and passes.
const char* RunReport::sourceName(SavedFileSource source) {
    return source == SavedFileSource::DeepScan ? "deep_scan" : "file_system";
}

const char* RunReport::statusName(SavedFileStatus status) {
    switch (status) {
        case SavedFileStatus::Complete: return "complete";
        case SavedFileStatus::Damaged: return "damaged";
        case SavedFileStatus::Cut: return "cut";
        case SavedFileStatus::Overwritten: return "overwritten";
        case SavedFileStatus::Reassembled: return "reassembled";
    }
    return "complete";
}

// Adds one saved file to the files list, or replaces its earlier record when the file was renamed
// or reassembled. The byte runs for the DFXML are kept apart in runs_, under the file's path.
void RunReport::addFile(const SavedFile& f) {
    if (!collecting()) return;
    if (!dfxml_.empty()) {
        const std::uint64_t bps = body_["drive"].is_object() && body_["drive"]["bytes_per_sector"].is_number()
                                      ? body_["drive"]["bytes_per_sector"].get<std::uint64_t>()
                                      : 512;
        auto& runs = runs_[f.path];
        // Pieces take precedence over runs. If both are empty and no sector was unreadable, the
        // file is taken as one stretch: start sector 100 and size 3000 at 512 bytes per sector
        // give {51200, 3000}.
        runs = !f.pieces.empty() ? f.pieces : f.runs;
        if (runs.empty() && f.size > 0 && f.unreadableSectors == 0)
            runs = {{static_cast<std::uint64_t>(f.startSector) * bps, static_cast<std::uint64_t>(f.size)}};
        // The file has left its old path, so the runs filed under that path go too.
        if (!f.takenFrom.empty()) runs_.erase(f.takenFrom);
    }
    // A Deep Scan file moved under the name an old folder gives it is listed once, by its name.
    // A file put back together is told again under its path: listed once, as it is now.
    const std::string& replaced = !f.takenFrom.empty() ? f.takenFrom : f.path;
    if (!f.takenFrom.empty() || f.status == SavedFileStatus::Reassembled) {
        auto& files = body_["files"];
        for (auto it = files.begin(); it != files.end(); ++it)
            if ((*it)["path"] == replaced) {
                // Erasing invalidates the iterator, so the loop has to end here; the new record is
                // appended at the end of the list.
                files.erase(it);
                break;
            }
    }
    // The three nulls are filled in below for a file system file. A Deep Scan file keeps them, so
    // both kinds of record have the same keys.
    nlohmann::ordered_json record = {{"path", f.path},
                             {"source", sourceName(f.source)},
                             {"original_name", nullptr},
                             {"original_folder", nullptr},
                             {"deleted", nullptr},
                             {"start_sector", f.startSector},
                             {"size", f.size},
                             {"unreadable_sectors", f.unreadableSectors},
                             {"status", statusName(f.status)}};
    if (!f.pieces.empty()) {
        record["pieces"] = nlohmann::ordered_json::array();
        for (const auto& [first, bytes] : f.pieces) record["pieces"].push_back({{"first_byte", first}, {"size", bytes}});
    }
    if (f.source == SavedFileSource::FileSystem) {
        record["original_name"] = f.originalName;
        record["original_folder"] = f.originalFolder;
        record["deleted"] = f.deleted;
        // Unknown times are left out rather than written as empty strings.
        if (!f.modified.empty()) record["modified"] = f.modified;
        if (!f.created.empty()) record["created"] = f.created;
        if (f.deleted) record["name_guessed"] = f.nameGuessed;
    }
    // The Deep Scan read it as it saved the file; a file system pass's file is asked here.
    if (!f.taken.empty()) record["taken"] = f.taken;
    else if (f.source == SavedFileSource::FileSystem)
        if (const std::optional<verify::TakenTime> taken = verify::TakenTimeOf(f.path)) record["taken"] = taken->text;
    body_["files"].push_back(std::move(record));
}

// Joins the check results to the file records by path. A record without a check stays as it is,
// and if a path occurs twice in checks the later one counts. The totals are taken from the whole
// list, matched or not.
void RunReport::addChecks(const std::vector<verify::CheckedFile>& checks) {
    if (!collecting()) return;
    std::map<std::string, const verify::FileCheck*> byPath;
    // The map points into checks instead of copying, which holds because it ends with this call.
    for (const verify::CheckedFile& c : checks) byPath[c.path] = &c.check;
    for (auto& record : body_["files"]) {
        const auto it = byPath.find(record["path"].get<std::string>());
        if (it == byPath.end()) continue;
        record["check"] = verify::CheckToJson(*it->second);
        if (!it->second->sha256.empty()) record["sha256"] = it->second->sha256;
    }
    const verify::CheckCounts n = verify::CountChecks(checks);
    body_["totals"]["checks"] = {{"whole", n.whole}, {"damaged", n.damaged}, {"unchecked", n.unchecked}};
}

// Writes the line to summary even if no report is wanted, and then stores the raw numbers in the
// totals. 96,000,000 bytes in 1500 reads from a 64,000,000-byte drive print as "96.0 MB in 1500
// read commands, 1.50x the drive".
void RunReport::addReadCounts(std::ostream& summary) {
    const ReadCounts c = DriveReadCounts();
    if (c.reads == 0) return;
    char line[200];
    std::snprintf(line, sizeof line, "Read from the drive: %.1f MB in %llu read commands", static_cast<double>(c.bytes) / 1e6,
                  static_cast<unsigned long long>(c.reads));
    summary << line;
    const auto& drive = body_["drive"];
    // The drive is still null if setDrive was not called, and a size of zero would divide by zero;
    // in both cases the ratio is left out.
    if (drive.is_object() && drive["bytes"].is_number() && drive["bytes"].get<double>() > 0) {
        std::snprintf(line, sizeof line, ", %.2fx the drive", static_cast<double>(c.bytes) / drive["bytes"].get<double>());
        summary << line;
    }
    if (c.modeledSeconds > 0) {
        std::snprintf(line, sizeof line, "; %.1f s on the modelled reader", c.modeledSeconds);
        summary << line;
    }
    summary << "\n";
    if (!wanted() || !body_.contains("totals")) return;
    body_["totals"]["bytes_read"] = c.bytes;
    body_["totals"]["reads"] = c.reads;
    if (c.modeledSeconds > 0) body_["totals"]["modeled_read_seconds"] = c.modeledSeconds;
}

// Fed by the user interface's handler and by ErrorLines, so boxes and standard error lines share
// one list in the order they came.
void RunReport::addMessage(const std::string& text, const std::string& title, Icon icon) {
    if (!wanted()) return;
    body_["messages"].push_back({{"level", levelName(icon)}, {"title", title}, {"text", text}});
}

// Returns false with the reason in error if an output could not be written. Outputs that were not
// asked for or were refused count as success.
bool RunReport::finish(int exitCode, std::string& error) {
    if (!dfxml_.empty() && !refused_) {
        const std::string text = DfxmlText(body_, runs_, kVersion, command_);
        if (const int err = ReplaceFileAtomically(dfxml_, text); err != 0) {
            error = "cannot write the DFXML file " + dfxml_ + ": " + std::strerror(err);
            return false;
        }
    }
    if (!wanted()) return true;
    // Must come before body_ is copied into the report: destroying the buffer adds an unfinished
    // last line to the messages and gives standard error back.
    errorLines_.reset();
    if (refused_) return true;
    const auto finished = std::chrono::system_clock::now();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - startedSteady_).count();
    nlohmann::ordered_json report = {{"format", "camrescue-report"},
                             {"format_version", kFormatVersion},
                             {"program", {{"name", "camrescue-cli"}, {"version", kVersion}}},
                             {"command", command_},
                             {"started", utcText(started_)},
                             {"finished", utcText(finished)},
                             {"seconds", seconds},
                             {"exit_code", exitCode}};
    // Merged after the head, so format, version and times come first in the text. A key in body_
    // with the same name as one in the head would replace its value.
    report.update(body_);
    if (command_ != "recover") {
        // The device tools' errors: the texts of the error and warning boxes.
        nlohmann::ordered_json errors = nlohmann::ordered_json::array();
        for (const auto& m : body_["messages"])
            if (m["level"] == "error" || m["level"] == "warning") errors.push_back(m["text"]);
        report["errors"] = std::move(errors);
    }
    const std::string text = dumpLenient(report) + "\n";
    if (toStdout()) {
        // The flush comes before the test so that a failed write, such as to a full disk, shows in
        // the stream's state.
        std::cout << text << std::flush;
        if (!std::cout) {
            error = "cannot write the report to standard output";
            return false;
        }
        return true;
    }
    if (const int err = ReplaceFileAtomically(target_, text); err != 0) {
        error = "cannot write the report " + target_ + ": " + std::strerror(err);
        return false;
    }
    return true;
}

// Runs one command with its report around it and returns the exit code. If open finds a problem,
// run is not called.
int RunWithReport(const char* command, const std::string& target, const std::function<int(RunReport&)>& run,
                  const std::string& dfxml) {
    using namespace exitcode;
    RunReport report(command, target);
    report.setDfxml(dfxml);
    if (const std::string problem = report.open(); !problem.empty()) {
        std::cerr << "camrescue-cli: " << problem << "; nothing was read or written\n";
        return kNotDone;
    }
    installUserInterface();
    report.listen(cliUserInterface());
    int code = run(report);
    // The result and the read counts must be in the body before finish, which copies it into the
    // report.
    report.body()["result"] = ResultName(code);
    if (std::string(command) == "recover") report.addReadCounts(summaryStream(report));
    std::string error;
    if (!report.finish(code, error)) {
        std::cerr << "camrescue-cli: " << error << "\n";
        // A failed write turns kDone or kUnreadable into kFailed; any other code is kept, so the
        // run's own outcome is not hidden.
        if (code == kDone || code == kUnreadable) code = kFailed;
    }
    return code;
}

// With the report on standard output, the summary goes to standard error so that it does not mix
// with the JSON.
std::ostream& summaryStream(const RunReport& report) { return report.toStdout() ? std::cerr : std::cout; }

}  // namespace camrescue::cli
