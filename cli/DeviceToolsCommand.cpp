// camrescue-cli backup, restore and erase: the device tools on a drive or a
// disk image, with a progress bar on a terminal. Restore and erase say what
// they will destroy and ask first unless --yes is given.

#include "CliUserInterface.h"
#include "Commands.h"
#include "DriveOptions.h"
#include "ExitCodes.h"
#include "RunReport.h"

#include "camrescue/device/DriveMap.h"
#include "camrescue/device/RescueMap.h"
#include "camrescue/device/DriveOpen.h"
#include "camrescue/platform/Folders.h"
#include "camrescue/platform/ProgressRate.h"
#include "camrescue/platform/RaisedError.h"
#include "camrescue/shell/LanguageStrings.h"
#include "camrescue/shell/StoreTexts.h"
#include "camrescue/shell/TextStore.h"
#include "camrescue/tools/DeviceTools.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

namespace camrescue::cli {

namespace {

namespace fs = std::filesystem;

// Backup reads the drive, while Restore and Erase overwrite it. That is why most branches below
// test for Backup first and treat the other two together.
enum class Tool { Backup, Restore, Erase };

// One instance per sub-command. A field whose option a sub-command does not register keeps its
// default, so an erase, for example, runs with an empty `to` and `from`.
struct ToolOptions {
    DriveOptions drive;
    std::string to;     // backup: the new image file
    std::string from;   // restore: the image to write
    // Registered for restore and erase. A backup leaves it false, so runTool changes neither the
    // policy nor the presets for it.
    bool yes = false;
    std::string report;     // --report FILE.json, "-" for standard output
    int retries = 1;        // backup: passes over the bad sectors
    bool firstPass = false; // backup: only the large reads
};

using namespace exitcode;

// "3,965,190,144 bytes (3.69 GiB)"
std::string sizeText(double bytes) {
    // The cast drops any fraction and would be undefined for a negative double, hence the clamp to
    // 0 before it.
    std::string digits = std::to_string(static_cast<unsigned long long>(bytes > 0 ? bytes : 0));
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever the number of digits still to come is a multiple of three. For
        // 3965190144 (ten digits) that is before indexes 1, 4 and 7, giving 3,965,190,144. The
        // test on i keeps a comma from leading a number such as 524288.
        if (i && (digits.size() - i) % 3 == 0) grouped += ',';
        grouped += digits[i];
    }
    char human[48];
    // From 1 GiB up the short form is in GiB, below that in MiB, so 524288 reads "524,288 bytes
    // (0.50 MiB)".
    if (bytes >= 1024.0 * 1024 * 1024)
        std::snprintf(human, sizeof human, "%.2f GiB", bytes / (1024.0 * 1024 * 1024));
    else
        std::snprintf(human, sizeof human, "%.2f MiB", bytes / (1024.0 * 1024));
    return grouped + " bytes (" + human + ")";
}

// The run's progress: a bar on a terminal, nothing otherwise; Ctrl-C is Stop.
class TerminalProgress : public DeviceToolsView {
public:
    // The terminal test is on stderr because that is where the bar is drawn. Redirecting standard
    // output keeps the bar, while redirecting stderr silences it and keeps carriage returns out of
    // a log.
    TerminalProgress(const char* verb, int retries, bool firstPass)
        : verb_(verb), tty_(::isatty(STDERR_FILENO) == 1), retries_(retries), firstPass_(firstPass) {}

    int RetryPasses() override { return retries_; }
    bool FirstPassOnly() override { return firstPass_; }

    // The backup: phase, read, bad and remaining bytes and the reading speed.
    void ShowRescueProgress(const RescueProgress& p) override {
        // A total of 0 would divide by zero in the percentage below.
        if (!tty_ || p.total == 0) return;
        const auto now = std::chrono::steady_clock::now();
        // Draws at most about ten times a second. The first draw after a start or after endBar()
        // gets through, and so does the final one at settled == total, so the line does not end on
        // a stale figure.
        if (shown_ && p.settled < p.total && now - lastDraw_ < std::chrono::milliseconds(100)) return;
        lastDraw_ = now;
        const double mib = 1024.0 * 1024.0;
        // Each pass is timed on its own: the narrowing passes read slowly.
        if (!shown_ || p.phaseText() != ratePhase_) {
            // Restarting from the bytes already settled keeps an earlier phase, or the time spent
            // on a box that ended the bar, out of the new speed. A continued backup likewise does
            // not count what a former run had read.
            rate_.start(p.settled, p.total, now);
            ratePhase_ = p.phaseText();
        } else {
            rate_.update(p.settled, now);
        }
        const std::optional<double> left = rate_.secondsLeft();
        // No estimate is shown until the rate has one, nor once everything is settled.
        const std::string leftText = left && p.settled < p.total ? ", " + DurationText(*left) + " left" : "";
        char line[240];
        std::snprintf(line, sizeof line, "\r%s: %5.1f%%  read %.1f MiB, bad %.1f MiB, remaining %.1f MiB, %.1f MiB/s%s ",
                      p.phaseText().c_str(), static_cast<double>(p.settled) * 100.0 / static_cast<double>(p.total),
                      static_cast<double>(p.read) / mib, static_cast<double>(p.bad) / mib,
                      static_cast<double>(p.remaining) / mib, p.bytesPerSecond / mib, leftText.c_str());
        // The line is redrawn in place after a carriage return, so a shorter text would leave the
        // tail of the longer one on screen. If the last line was 95 characters and this one is 80,
        // 15 spaces are added.
        std::string text = line;
        if (text.size() < lastWidth_) text += std::string(lastWidth_ - text.size(), ' ');
        // Stores the width without the padding, since the padding has already blanked the old
        // tail. The carriage return is counted in both widths, so the comparison holds.
        lastWidth_ = std::string(line).size();
        std::cerr << text << std::flush;
        shown_ = true;
    }

    void ShowProgress(std::uint64_t done, std::uint64_t total) override {
        if (!tty_ || total == 0) return;
        const auto now = std::chrono::steady_clock::now();
        // Has to come before the throttle and the update below: the rate needs a starting point,
        // and shown_ is false exactly when a new bar line begins.
        if (!shown_) rate_.start(done, total, now);
        if (shown_ && done < total && now - lastDraw_ < std::chrono::milliseconds(100)) return;
        lastDraw_ = now;
        rate_.update(done, now);
        // Capped at 1 so that a done beyond the total cannot index past the 30 cells of the bar.
        const double ratio = std::min(1.0, static_cast<double>(done) / static_cast<double>(total));
        std::string bar(30, ' ');
        // The cell count is rounded down: a ratio of 0.5 fills 15 cells and 0.99 fills 29, so a
        // full bar means the work is complete.
        for (int i = 0; i < static_cast<int>(ratio * 30); ++i) bar[static_cast<std::size_t>(i)] = '#';
        // Left empty at the end. The format pads this field to 28 characters, which wipes the
        // speed text of the previous draw.
        const std::string speed = done < total ? RateText(rate_) : "";
        char line[200];
        std::snprintf(line, sizeof line, "\r%s [%s] %5.1f%%  %.1f of %.1f MiB  %-28s", verb_, bar.c_str(),
                      ratio * 100.0, static_cast<double>(done) / (1024.0 * 1024.0),
                      static_cast<double>(total) / (1024.0 * 1024.0), speed.c_str());
        std::cerr << line << std::flush;
        shown_ = true;
    }

    // Hands the flag set by the Ctrl-C handler to the running tool. The call goes to the free
    // function stopRequested(), which differs from this method only in its first letter.
    bool StopRequested() override { return stopRequested(); }

    // Ends the bar's line before anything else is written to the terminal.
    void endBar() {
        if (shown_) std::cerr << "\n" << std::flush;
        shown_ = false;
    }

private:
    // Not owned: the text must outlive the view. runTool passes string literals.
    const char* verb_;
    bool tty_;
    int retries_ = 1;
    bool firstPass_ = false;
    std::size_t lastWidth_ = 0;
    // True while an unfinished bar line stands on the terminal. It decides whether endBar() writes
    // a line feed, whether a draw may be throttled and whether the rate starts afresh.
    bool shown_ = false;
    std::chrono::steady_clock::time_point lastDraw_{};
    ProgressRate rate_;
    std::string ratePhase_;
};

// The command line's interface with the progress bar's line ended before
// every box, question and file prompt.
class BarAwareInterface : public UserInterface {
public:
    // Holds references only, so the wrapped interface and the bar must both outlive this object.
    BarAwareInterface(UserInterface& inner, TerminalProgress& bar) : inner_(inner), bar_(bar) {}
    void message(const std::string& text, const std::string& title, Icon icon) override {
        bar_.endBar();
        inner_.message(text, title, icon);
    }
    Answer ask(const std::string& text, const std::string& title, Buttons buttons, Icon icon,
               std::optional<Answer> defaultButton = std::nullopt) override {
        bar_.endBar();
        return inner_.ask(text, title, buttons, icon, defaultButton);
    }
    std::string chooseFile(const FileChoice& choice) override {
        bar_.endBar();
        return inner_.chooseFile(choice);
    }
    // Leaves the bar alone: this is the hand-off to the event loop, which prints no box, and
    // ending the line here would start a new bar line after it instead of redrawing in place.
    void pumpEvents() override { inner_.pumpEvents(); }

private:
    UserInterface& inner_;
    TerminalProgress& bar_;
};

// What the tool is about to do, said before it asks; -1, or the exit code of
// a drive that will be refused anyway.
int announceTool(Tool tool, std::uint8_t drive, const DeviceToolTarget& target, const std::string& imagePath,
                 bool continuing) {
    // The letter stands for the drive in all messages, for example "E:".
    const std::string name = std::string(1, target.letter) + ":";
    const std::string facts = name + " (" + (target.source.empty() ? "no medium" : target.source) + ", " +
                              sizeText(target.capacity) + ")";
    // The backup copies the whole device the drive lies on; opening it to
    // learn its size is where the device service may ask.
    const std::uint8_t whole = tool == Tool::Backup ? BackupSourceDrive(drive) : drive;
    // Opened before anything is announced, so that a refusal by the device service comes first and
    // no warning about a destruction that cannot happen is printed.
    const DriveOpening opened = OpenDriveSource(whole, false);
    // Stays 0 for restore and erase, which report the capacity of the target instead, and for a
    // backup whose device did not open.
    const std::uint64_t wholeBytes = tool == Tool::Backup && opened.device ? opened.device->size() : 0;
    // The service refused to open the card: said once, and nothing more to
    // say or ask.
    if (opened.refused) {
        if (FailureToSay(whole)) std::cerr << "camrescue-cli: " << terminalText(opened.text) << "\n";
        std::cerr << "camrescue-cli: refused; nothing was " << (tool == Tool::Backup ? "read" : "written") << "\n";
        return kNotDone;
    }
    // A backup skips these checks because it does not write to the drive.
    if (tool != Tool::Backup) {
        // Never ask about a drive that will be refused anyway.
        const std::string inUse = DriveInUseText(drive);
        if (!inUse.empty()) {
            std::cerr << "camrescue-cli: " << inUse << "\n";
            return kNotDone;
        }
        bool sizesDiffer = false;
        if (tool == Tool::Restore) {
            std::error_code ec;
            const auto length = fs::is_regular_file(imagePath, ec) ? fs::file_size(imagePath, ec) : 0;
            // A length of 0 means the size is not known here, as for a block device given as the
            // image, so no mismatch is claimed. With a 4,000,000,000 byte image and a
            // 3,965,190,144 byte card the sizes differ and the notice below is printed.
            sizesDiffer = !ec && length != 0 && static_cast<double>(length) != target.capacity;
            if (sizesDiffer)
                std::cerr << "camrescue-cli: the image holds " << sizeText(static_cast<double>(length)) << ", drive "
                          << name << " " << sizeText(target.capacity)
                          << "; a restore needs an image of exactly the card's size\n";
        }
        // Without a boot sector there is no reserved area to keep, so the text must not promise
        // that the first bytes survive, as the ordinary erase notice does.
        if (tool == Tool::Erase && !target.bootSectorRead && target.capacity > 0)
            std::cerr << "Erase: drive " << facts << " has no valid boot sector: every byte of it, from the first, "
                      << "will be overwritten with zeros.\n";
        // A size mismatch holds back the destruction notice but does not end the run here: the
        // function still returns -1 and RestoreDevice has the last word.
        if (target.bootSectorRead && target.capacity > 0 && !sizesDiffer) {
            if (tool == Tool::Restore)
                std::cerr << "Restore: every byte of drive " << facts << " will be overwritten with the contents of\n  "
                          << imagePath << "\nEverything now on " << name << " will be destroyed.\n";
            else
                std::cerr << "Erase: drive " << facts << " will be overwritten with zeros from byte "
                          << target.eraseStart() << " to its end.\nEvery file and folder on " << name
                          << " will be destroyed; only its first " << target.eraseStart()
                          << " bytes (boot sector and reserved area) are kept.\n";
        }
    } else {
        // Describes the whole device, not the partition behind the letter, because the size
        // printed next to it is also that of the whole device.
        const std::string source = DriveSourceDescription(whole);
        const std::string wholeFacts =
            name + " (" + (source.empty() ? "no medium" : source) + ", " + sizeText(static_cast<double>(wholeBytes)) + ")";
        std::cerr << (continuing ? "Backup continued from its map " + MapPathFor(imagePath) + ": drive "
                                 : std::string("Backup: drive "))
                  << wholeFacts << " into " << imagePath << "\n";
    }

    // Exit codes are zero or above, so -1 cannot be mistaken for one and tells runTool to go on.
    return -1;
}

// What became of the run, said, and its exit code.
int toolEnd(Tool tool, const ToolOptions& o, const DeviceToolOutcome& r, const DeviceToolTarget& target,
            const std::string& imagePath, std::ostream& out) {
    const std::string name = std::string(1, target.letter) + ":";
    // How to go on with an unfinished backup: the same command.
    std::string again;
    // Builds a command that can be pasted back, such as: camrescue-cli backup --drive E --to
    // '/data/card.img'. For an image source it names the image instead, and the partition only
    // when it is not 0. --retries and --first-pass are not repeated, so the continued run uses
    // their defaults and goes on past the first pass.
    if (tool == Tool::Backup) {
        again = "camrescue-cli backup " +
                (o.drive.image.empty() ? "--drive " + std::string(1, target.letter)
                                       : "--image '" + o.drive.image + "'" +
                                             (o.drive.partition ? " --partition " + std::to_string(o.drive.partition) : "")) +
                " --to '" + imagePath + "'";
    }
    // Tests for the map on disk because a run that ended before its map was made has nothing to
    // continue from. For restore and erase it says nothing.
    const auto continueHint = [&] {
        if (tool == Tool::Backup && fs::exists(MapPathFor(imagePath)))
            std::cerr << "camrescue-cli: the image and its map " << MapPathFor(imagePath)
                      << " are kept; to continue where it stopped, run again:\n  " << again << "\n";
    };

    switch (r.result) {
        case DeviceToolResult::Completed:
            // Must come before the plain success text: the copy is complete, but a script has to
            // be able to tell from the exit code that some sectors are only zeros.
            if (tool == Tool::Backup && r.badSectors > 0) {
                out << "Backed up " << name << " to " << r.imagePath << ": "
                          << sizeText(static_cast<double>(r.bytesDone)) << " read; " << r.badSectors
                          << " unreadable sector(s) are zeros in the image: " << r.badSectorList << "\n"
                          << "The map " << MapPathFor(r.imagePath) << " lists them.\n";
                return kUnreadable;
            }
            if (tool == Tool::Backup)
                out << "Backed up " << name << " to " << r.imagePath << ": "
                          << sizeText(static_cast<double>(r.bytesDone)) << "\n";
            else if (tool == Tool::Restore)
                out << "Restored " << name << " from " << r.imagePath << ": "
                          << sizeText(static_cast<double>(r.bytesDone)) << "\n";
            else
                out << "Erased " << name << " zeros from byte " << target.eraseStart() << " to byte "
                          << r.bytesDone << "\n";
            return kDone;
        case DeviceToolResult::Cancelled:
            std::cerr << "camrescue-cli: cancelled; "
                      << (tool == Tool::Backup ? std::string("no image was made") : "nothing was written to " + name)
                      << "\n";
            return kNotDone;
        case DeviceToolResult::Refused:
            std::cerr << "camrescue-cli: refused; nothing was written\n";
            return kNotDone;
        case DeviceToolResult::Stopped:
            // A --first-pass run ends as Stopped although it did what was asked, since the
            // narrowing passes are still to do. It therefore gets its own wording but the same
            // exit code and the same hint.
            if (tool == Tool::Backup && o.firstPass)
                std::cerr << "camrescue-cli: first pass done in " << r.firstPassSeconds << " s: " << r.bytesDone
                          << " of " << r.bytesTotal << " bytes read\n";
            else
                std::cerr << "camrescue-cli: stopped after " << r.bytesDone << " of " << r.bytesTotal << " bytes\n";
            continueHint();
            return kStopped;
        case DeviceToolResult::Failed:
            std::cerr << "camrescue-cli: " << (r.readerGone ? "the card stopped answering" : "failed") << " after "
                      << r.bytesDone << " of " << r.bytesTotal << " bytes\n";
            continueHint();
            return kFailed;
    }
    // Reached only if the result is none of the listed values. It counts as a failure, so the
    // process does not report success for it.
    return kFailed;
}

// Runs one tool from the parsed options to its exit code. Everything that can refuse comes first
// (drive, image, report path, announcement), then the tool runs behind the bar, and last the
// report is filled and the outcome said.
int runTool(Tool tool, const ToolOptions& o, RunReport& report) {
    std::ostream& out = summaryStream(report);
    CliUserInterface& cui = cliUserInterface();
    if (o.yes) cui.setPolicy(AnswerPolicy::Yes);

    frmPasser().setAppPath(programFolder());
    // The title used for the preset below is read from the loaded texts, so loading has to come
    // first or the preset would not match the question in the chosen language.
    LoadStoreTexts(ChooseLanguage());
    // --yes is the answer to the tool's one question, whose default (Enter)
    // keeps the card.
    if (o.yes) cui.presetAnswer(frmPasser().text(storetext::DeviceToolsTitle), Answer::Yes);

    const std::uint8_t drive = resolveDriveOrSay(o.drive);
    // 0 means that no drive was resolved, so nothing below may run with it.
    if (drive == 0) return kNotDone;

    std::string imagePath;
    if (tool == Tool::Backup) {
        // Made absolute so that the path in the messages, the report and the continue command
        // holds from any folder. In /data, "out/../card.img" becomes /data/card.img. The step
        // works on the text and does not resolve links.
        imagePath = fs::absolute(o.to).lexically_normal().string();
    } else if (tool == Tool::Restore) {
        std::error_code ec;
        imagePath = fs::absolute(o.from).lexically_normal().string();
        const auto st = fs::status(imagePath, ec);
        // A block device is accepted as a source besides a regular file. A folder or a pipe is
        // turned away here, before the card is touched.
        if (ec || !(fs::is_regular_file(st) || fs::is_block_file(st))) {
            std::cerr << "camrescue-cli: the image " << o.from << " "
                      << (ec || !fs::exists(st) ? "does not exist" : "is not a file") << "; nothing was written\n";
            return kNotDone;
        }
    }
    // The report never goes over the card, the image read or written (a
    // backup's partial one too), or its map.
    std::vector<std::string> written;
    // An erase has no image, so its list stays empty and the report path is checked against the
    // drive alone.
    if (!imagePath.empty()) written = {imagePath, MapPathFor(imagePath)};
    if (tool == Tool::Backup && !imagePath.empty()) written.push_back(PartialImagePath(imagePath));
    // Done before the tool starts, so a badly chosen report path costs nothing on the card or in
    // the image.
    if (const std::string problem = report.checkAgainst(drive, written); !problem.empty()) {
        std::cerr << "camrescue-cli: " << problem << "\n";
        return kNotDone;
    }
    // The tools get their file through chooseFile(), so the path from the command line is queued
    // as the chooser's next answer.
    if (!imagePath.empty()) cui.presetFile(imagePath);
    bool continuing = false;
    if (tool == Tool::Backup) {
        std::error_code ec;
        // symlink_status looks at the link itself, so even a dangling link counts as something
        // already there.
        const bool imageThere = fs::exists(fs::symlink_status(imagePath, ec));
        // An unfinished backup is under its partial name, or (another tool's)
        // under the chosen one; its map beside the chosen name.
        const bool mapThere = fs::exists(fs::symlink_status(MapPathFor(imagePath), ec));
        // The map alone is not enough: there must be a regular file to go on with. A map with
        // card.img, or with only its partial file, means continuing; card.img without a map does
        // not, and neither does a link. The result only picks the wording, as BackUpDevice is not
        // told of it.
        continuing = mapThere && (imageThere ? fs::is_regular_file(fs::symlink_status(imagePath, ec))
                                             : fs::is_regular_file(fs::symlink_status(PartialImagePath(imagePath), ec)));
        if (imageThere && !continuing)
            std::cerr << "camrescue-cli: " << imagePath << " exists already; a backup never overwrites a file\n";
    }

    const DeviceToolTarget target = DescribeToolTarget(drive);
    // The sector count is capacity divided by sector size, for example 3965190144 / 512 = 7744512.
    // A sector size of 0, as without a medium, gives 0 instead of a division by zero.
    report.setDrive(target.letter, target.source, target.bytesPerSector,
                    target.bytesPerSector > 0 ? static_cast<std::int64_t>(target.capacity) / target.bytesPerSector : 0);
    // Set now so that the report of a run refused below still carries the size. After a run the
    // tool's own total replaces it.
    report.body()["bytes_total"] = static_cast<std::uint64_t>(target.capacity > 0 ? target.capacity : 0);
    if (!imagePath.empty()) report.body()["image"] = imagePath;

    if (const int refused = announceTool(tool, drive, target, imagePath, continuing); refused >= 0) return refused;

    TerminalProgress view(tool == Tool::Backup ? "Backing up" : tool == Tool::Restore ? "Restoring" : "Erasing",
                          o.retries, o.firstPass);
    BarAwareInterface barAware(cui, view);
    // From here the tools' boxes and questions pass through the wrapper, which ends the bar line
    // before handing them on.
    setUi(&barAware);
    // An earlier Ctrl-C must not stop the new run at its first check.
    clearStopRequest();

    DeviceToolOutcome r;
    switch (tool) {
        case Tool::Backup: r = BackUpDevice(drive, view); break;
        case Tool::Restore: r = RestoreDevice(drive, view); break;
        case Tool::Erase: r = SecureEraseDevice(drive, false, view); break;
    }
    // Ends the bar before the summary, which would otherwise be printed on the same line.
    view.endBar();
    // barAware is a local object, so the interface has to be set back before it goes out of scope,
    // or ui() would be left with a dangling pointer.
    setUi(&cui);
    report.body()["bytes_done"] = r.bytesDone;
    report.body()["bytes_total"] = r.bytesTotal;
    if (!r.imagePath.empty()) report.body()["image"] = r.imagePath;
    if (tool == Tool::Erase) report.body()["erase_start"] = target.eraseStart();
    // The image may still have its partial name here, so the map path is taken from the chosen
    // name, not from r.imagePath. A run that produced no image path adds none of these fields.
    if (tool == Tool::Backup && !r.imagePath.empty()) {
        // An image not complete keeps its partial name until a run completes it.
        report.body()["image_partial"] = r.result != DeviceToolResult::Completed;
        // Where the rescue map is, and what of the card could not be read.
        report.body()["map"] = MapPathFor(imagePath);
        report.body()["unreadable_sectors"] = r.badSectors;
        report.body()["unreadable_bytes"] = r.badBytes;
        report.body()["unreadable_ranges"] = r.badSectorList;
    }

    return toolEnd(tool, o, r, target, imagePath, out);
}

// The sub-command's word, handed to RunWithReport as the name of the tool.
const char* toolName(Tool tool) {
    return tool == Tool::Backup ? "backup" : tool == Tool::Restore ? "restore" : "erase";
}

}  // namespace

void addDeviceToolCommands(CLI::App& app) {
    // Static because the parser writes into these, and the callbacks read them, after this
    // function has returned. It also lets the callbacks use them without a capture.
    static ToolOptions backup, restore, erase;
    const char* codes = "Exit codes: 0 done, 1 failed part way, 2 refused or not confirmed (nothing written), 3 stopped.";
    const char* backupCodes =
        "The whole device is copied whatever its file system (a damaged one too); with --image and a partition "
        "table, the whole image. A card that fails is copied in passes: first what reads in blocks of 64 KiB (bad "
        "areas skipped, zeros in the image), then the bad areas narrowed down to single sectors. The map "
        "<image>.map beside the image (the mapfile format of GNU ddrescue) says what has been read and from which "
        "card: naming the same image again continues an interrupted backup, from the same card only; a second "
        "backup into an image being written is refused.\n"
        "Exit codes: 0 done, 1 failed part way (the card stopped answering, the image could not be written), "
        "2 refused (nothing written), 3 stopped (Ctrl-C, --first-pass), 4 done but some sectors could not be read.";

    auto* b = app.add_subcommand("backup",
                                 "Copy a whole card (partition table and every partition), sector by sector, into a new "
                                 "image file");
    addDriveOptions(*b, backup.drive);
    b->add_option("--to,-o", backup.to,
                  "The image file to make (an existing file is never overwritten; one with its map beside it is "
                  "continued)")->type_name("IMAGE")
        ->required();
    // The parser rejects a number outside 0 to 1000 before the callback runs. 0 is allowed and
    // asks for no further passes.
    b->add_option("--retries,-r", backup.retries, "Passes over the unreadable sectors after they are found (default 1)")->type_name("N")
        ->check(CLI::Range(0, 1000));
    b->add_flag("--first-pass", backup.firstPass,
                "Only the first pass (large reads, bad areas skipped); run again later for the rest");
    b->add_option("--report", backup.report, "Write a JSON report (bytes, errors, times, exit code); - for standard output")->type_name("FILE.json");
    b->footer(backupCodes);
    // Runs once the command line has been parsed. RunWithReport supplies the report that runTool
    // fills, and its result becomes the process exit code.
    b->callback([] { exitCode() = RunWithReport(toolName(Tool::Backup), backup.report, [](RunReport& r) { return runTool(Tool::Backup, backup, r); }); });

    auto* r = app.add_subcommand("restore", "Write an image file back onto a card (destroys everything on the card)");
    // Marked required, so runTool can count on a path being given and need not handle a restore
    // without an image.
    r->add_option("--from,-f", restore.from, "The image file to write; its size must equal the card's")->type_name("IMAGE")->required();
    addDriveOptions(*r, restore.drive);
    r->add_flag("--yes,-y", restore.yes, "Do not ask: overwrite the card");
    r->add_option("--report", restore.report, "Write a JSON report (bytes, errors, times, exit code); - for standard output")->type_name("FILE.json");
    r->footer(codes);
    r->callback([] { exitCode() = RunWithReport(toolName(Tool::Restore), restore.report, [](RunReport& r) { return runTool(Tool::Restore, restore, r); }); });

    auto* e = app.add_subcommand("erase", "Overwrite a card with zeros after its boot sector (destroys every file)");
    addDriveOptions(*e, erase.drive);
    // Through runTool this presets Yes for the tool's question. The policy alone would take that
    // question's default button, which keeps the card.
    e->add_flag("--yes,-y", erase.yes, "Do not ask: erase the card");
    e->add_option("--report", erase.report, "Write a JSON report (bytes, errors, times, exit code); - for standard output")->type_name("FILE.json");
    e->footer(codes);
    e->callback([] { exitCode() = RunWithReport(toolName(Tool::Erase), erase.report, [](RunReport& r) { return runTool(Tool::Erase, erase, r); }); });
}

}  // namespace camrescue::cli
