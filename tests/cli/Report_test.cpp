// camrescue-cli --report: the JSON report of recover, backup, restore and
// erase, checked against data/report.schema.json and against what the run
// wrote and printed.

#include "support/TestSupport.h"

#include "camrescue/verify/CheckIndex.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <ctime>

#include <iomanip>

#include <sys/mount.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <iostream>
#include <set>
#include <sstream>

namespace camrescue::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Each test runs the program with `--report` and compares three accounts of the same run: the
// JSON, the printed summary and the files on disk. The last test uses `check` instead and reads
// only what is printed.
class ReportTest : public ::testing::Test {
protected:
    // `image_` is set before the check that uses it. A skip or a failed install ends the setup,
    // and the test body does not run.
    void SetUp() override {
        if (!fs::exists(binDir() / "camrescue-cli")) GTEST_SKIP() << "camrescue-cli is not built";
        image_ = fixturesDir() / "fat16_s4_camera.img";
        if (!fs::exists(image_)) GTEST_SKIP() << "fixture images not generated";
        // The store and home folder are private to the test. The trailing space lets `run` append
        // further assignments directly.
        env_ = "LC_ALL=C LANG=C ASAN_OPTIONS=detect_leaks=0 CAMRESCUE_REGISTRY='" + (dir_ / "registry").string() +
               "' HOME='" + dir_.path().string() + "' ";
        ASSERT_EQ(run("install").status, 0);
    }

    struct Result {
        int status = 0;
        std::string out, err;
    };

    // Standard error goes to a file and not into `out`, because with `--report -` the whole of
    // `out` has to parse as JSON. `extraEnv` comes after `env_`, so it can override a variable set
    // there.
    Result run(const std::string& args, const std::string& extraEnv = "") {
        const fs::path errFile = dir_ / "stderr.txt";
        Result r;
        r.status = runCommand(env_ + extraEnv + " '" + (binDir() / "camrescue-cli").string() + "' " + args +
                                  " </dev/null 2>'" + errFile.string() + "'",
                              &r.out);
        std::ifstream e(errFile);
        std::stringstream ss;
        ss << e.rdbuf();
        r.err = ss.str();
        return r;
    }

    // Parsing throws on a missing, empty or malformed file, so the test fails at this point
    // instead of going on with an empty value.
    static json load(const fs::path& p) {
        std::ifstream in(p);
        return json::parse(in);
    }

    // The report against the schema in the repository, by python3-jsonschema
    // when it is there (its own checks below run either way).
    void expectValid(const fs::path& report) {
        // Debian's python3 (python3-jsonschema), not one a version manager puts first.
        const std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
        // Without the module only the schema check drops out; the caller goes on with its own
        // comparisons.
        if (runCommand(python + " -c 'import jsonschema' 2>/dev/null") != 0) {
            std::cerr << "python3-jsonschema is absent: the schema check is skipped\n";
            return;
        }
        std::string out;
        // `validate` takes the report first and the schema second, matching the order of the two
        // arguments. It raises on a mismatch, so python exits non-zero and its message, joined in
        // by `2>&1`, lands in `out`. The script sits in single quotes for the shell and so must
        // not contain any.
        const int status = runCommand(
            python + " -c 'import json,sys,jsonschema; jsonschema.validate(json.load(open(sys.argv[1])), "
            "json.load(open(sys.argv[2])))' '" +
                report.string() + "' '" + (sourceDir() / "data/report.schema.json").string() + "' 2>&1",
            &out);
        EXPECT_EQ(status, 0) << out;
    }

    // Every regular file below the result folders.
    static std::set<std::string> filesBelow(const fs::path& base) {
        // Paths are made canonical here and in the test that compares them with the report;
        // otherwise two spellings of one file would look like two files.
        std::set<std::string> found;
        for (const char* sub : {"My Recovered Device/Vudev Azoz", "My Recovered Device/Deep Scan"}) {
            if (!fs::exists(base / sub)) continue;
            // The check index is the program's own record and has no entry in the report, so it
            // must be left out for the two sets to match.
            for (const auto& e : fs::recursive_directory_iterator(base / sub))
                if (e.is_regular_file() && e.path().filename() != verify::kCheckIndexName)
                    found.insert(fs::weakly_canonical(e.path()).string());
        }
        return found;
    }

    TempDir dir_;
    // Shared by all tests and not to be written. A test that restores to or erases a drive works
    // on a copy.
    fs::path image_;
    std::string env_;
};

// Runs both passes, then follows each record of the report back to its file, to the card's bytes
// and to the folder's check index, and finally compares the sums with the printed summary.
TEST_F(ReportTest, RecoveryListsEverySavedFileOnceWithItsOriginOnTheCard) {
    // A FAT card and, where its fixture was made, an exFAT one.
    const fs::path exfat = fixturesDir() / "exfat" / "exfat_c32k_camera.img";
    for (const fs::path& image : {image_, exfat}) {
        SCOPED_TRACE(image.string());
        const bool fat = image == image_;
        // A missing exFAT fixture drops only this round, so the FAT card is still checked.
        if (!fat && !fs::exists(exfat)) {
            std::cout << "(no exFAT fixture here: the exFAT card is not checked)\n";
            continue;
        }
        // Separate folders keep the files of one card out of the disk listing that is compared
        // with the other card's report.
        const fs::path out = dir_ / (fat ? "out" : "out-exfat");
        const fs::path reportPath = dir_ / (fat ? "report.json" : "report-exfat.json");
        // Every file on the FAT card comes back by name: the Deep Scan saves
        // them again (so both origins are listed) only when told to.
        const Result r = run("recover --image '" + image.string() + "' --dest '" + out.string() +
                             "' --deep-scan --yes --keep-duplicates --report '" + reportPath.string() + "'");
        ASSERT_EQ(r.status, 0) << r.err;
        expectValid(reportPath);
        const json report = load(reportPath);
        EXPECT_EQ(report["command"], "recover");
        EXPECT_EQ(report["exit_code"], 0);
        EXPECT_EQ(report["result"], "completed");
        EXPECT_EQ(report["drive"]["source"], image.string());
        EXPECT_EQ(report["passes"]["deep_scan"], "completed");

        // Every file written is listed, once, with its size on disk.
        std::set<std::string> listed;
        std::map<std::string, int> bySource;
        // The whole card is held in memory so that saved files can be compared with it byte by
        // byte.
        const std::vector<std::uint8_t> card = readFileBytes(image);
        const std::int64_t bps = report["drive"]["bytes_per_sector"];
        for (const json& f : report["files"]) {
            const std::string path = fs::weakly_canonical(f["path"].get<std::string>()).string();
            // `insert` reports false for a path already in the set, which is how a file listed
            // twice is caught.
            EXPECT_TRUE(listed.insert(path).second) << "listed twice: " << path;
            ++bySource[f["source"].get<std::string>()];
            // Fatal, because the size and content checks that follow need the file.
            ASSERT_TRUE(fs::exists(path)) << path;
            EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(path)), f["size"].get<std::int64_t>()) << path;
            EXPECT_EQ(f["unreadable_sectors"], 0) << path;
            // Its first bytes are the card's at the start sector the report names.
            const std::vector<std::uint8_t> saved = readFileBytes(path);
            // Only the first sector is compared, or less for a shorter file, as a file on a FAT
            // card may continue in clusters that do not follow each other. An empty file gives 0
            // bytes and passes.
            const std::size_t n = std::min<std::size_t>(saved.size(), 512);
            // The report counts in sectors: start sector 200 with 512 bytes each is byte 102400 of
            // the card.
            const std::size_t at = static_cast<std::size_t>(f["start_sector"].get<std::int64_t>() * bps);
            // Checked before the iterators are formed, since stepping beyond the end of `card`
            // would be undefined.
            ASSERT_LE(at + n, card.size()) << path;
            EXPECT_TRUE(std::equal(saved.begin(), saved.begin() + static_cast<std::ptrdiff_t>(n),
                                   card.begin() + static_cast<std::ptrdiff_t>(at)))
                << path << " does not start at sector " << f["start_sector"];
            // Names come from the directory entries, so a file found by the Deep Scan has null
            // here, not an empty string.
            if (f["source"] == "file_system") {
                EXPECT_FALSE(f["original_name"].get<std::string>().empty()) << path;
            } else {
                EXPECT_TRUE(f["original_name"].is_null()) << path;
                // A file whose end was found is exactly the card's bytes.
                if (f["status"] == "complete") {
                    ASSERT_LE(at + saved.size(), card.size()) << path;
                    EXPECT_TRUE(std::equal(saved.begin(), saved.end(), card.begin() + static_cast<std::ptrdiff_t>(at))) << path;
                }
            }
        }
        // Equality works both ways: it also catches a file that was written but left out of the
        // report.
        EXPECT_EQ(listed, filesBelow(out));

        // Every saved file was checked: its record, its folder's index and the
        // summary's counts agree.
        std::map<std::string, int> byStatus;
        for (const json& f : report["files"]) {
            // Fatal, because looking up an absent key in a const json value is undefined.
            ASSERT_TRUE(f.contains("check")) << f.dump();
            const json& c = f["check"];
            ++byStatus[c["status"].get<std::string>()];
            EXPECT_EQ(c["size"], f["size"]) << f.dump();
            // The card's live photos are whole; a file the Deep Scan found no end for never is.
            const std::string name = fs::path(f["path"].get<std::string>()).extension().string();
            // `name` holds just the extension. Deleted files are left out because their clusters
            // may have been used again, so a damaged result would be no error.
            if (f["source"] == "file_system" && f["deleted"] == false && (name == ".JPG" || name == ".jpg"))
                EXPECT_EQ(c["status"], "whole") << f.dump();
            if (f["status"] == "cut") EXPECT_NE(c["status"], "whole") << f.dump();
            const fs::path saved = f["path"].get<std::string>();
            const verify::CheckIndex index = verify::ReadCheckIndex(saved.parent_path().string());
            // The index is stored per folder and keyed by bare file name, so the path is split
            // into its parent and its last component.
            const auto entry = index.find(saved.filename().string());
            ASSERT_NE(entry, index.end()) << saved << " is not in its folder's check index";
            EXPECT_EQ(verify::StatusName(entry->second.status), c["status"].get<std::string>());
            EXPECT_EQ(entry->second.digest, c["digest"].get<std::string>());
        }
        const json& checks = report["totals"]["checks"];
        // Looking up a status that did not occur adds it to `byStatus` with 0, so a card with no
        // damaged file compares 0 with 0.
        EXPECT_EQ(checks["whole"], byStatus["whole"]);
        EXPECT_EQ(checks["damaged"], byStatus["damaged"]);
        // Files left unchecked are compared only in this printed line; the two checks above cover
        // the whole and the damaged ones.
        EXPECT_NE(r.out.find("Checked: " + std::to_string(byStatus["whole"]) + " whole, " +
                             std::to_string(byStatus["damaged"]) + " damaged, " +
                             std::to_string(byStatus["unchecked"]) + " unchecked"),
                  std::string::npos)
            << r.out;

        // The totals are the summary's and the records'.
        const json& t = report["totals"];
        // Here the sums are counted from the records; the lines below then require the same
        // figures in the printed summary.
        EXPECT_EQ(t["file_system"], bySource["file_system"]);
        EXPECT_EQ(t["deep_scan"], bySource["deep_scan"]);
        EXPECT_EQ(t["files"], report["files"].size());
        EXPECT_NE(r.out.find("Vudev Azoz: " + std::to_string(t["file_system"].get<int>()) + " files"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Deep Scan: " + std::to_string(t["deep_scan"].get<int>()) + " files"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Total: " + std::to_string(t["files"].get<int>()) + " files"), std::string::npos) << r.out;
        // Guards against a run that saved nothing, whose empty list, empty folders and zero totals
        // would all agree.
        EXPECT_GT(bySource["file_system"], 5);
        // The exFAT card is not required to yield Deep Scan files.
        if (fat) {
            EXPECT_GT(bySource["deep_scan"], 0);
        }
    }
}

// A saved file carries the time its directory entry gives; the report says
// that time, the time a picture was taken and each file's SHA-256; the DFXML
// file parses and its byte runs give back each file's bytes from the card
// (pieces of a fragmented or reassembled file included).
TEST_F(ReportTest, SavedFilesCarryTheirTimesAndTheDfxmlRunsGiveTheirBytes) {
    const std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    int n = 0;
    for (const char* card : {"fat16_s1_fragmented.img", "exfat/exfat_c32k_camera.img", "fat16_s1_reformat_clip.img"}) {
        SCOPED_TRACE(card);
        const fs::path image = fixturesDir() / card;
        if (!fs::exists(image)) {
            std::cout << "(no fixture " << card << " here)\n";
            continue;
        }
        const fs::path out = dir_ / std::to_string(++n), report = dir_ / (std::to_string(n) + ".json"),
                       dfxml = dir_ / (std::to_string(n) + ".xml");
        const Result r = run("recover --image '" + image.string() + "' --dest '" + out.string() + "' --deep-scan --yes --report '" +
                             report.string() + "' --dfxml '" + dfxml.string() + "'");
        ASSERT_EQ(r.status, 0) << r.err;
        expectValid(report);
        std::string checked;
        EXPECT_EQ(runCommand(python + " '" + (sourceDir() / "tests/cli/check_dfxml.py").string() + "' '" + dfxml.string() +
                                 "' '" + image.string() + "' 2>&1",
                             &checked),
                  0)
            << checked;
        const json j = load(report);
        std::size_t files = 0, timed = 0;
        for (const json& f : j["files"]) {
            const std::string path = f["path"];
            ++files;
            EXPECT_EQ(f["sha256"], sha256File(path)) << path;
            if (f["source"] != "file_system") continue;
            ASSERT_TRUE(f.contains("modified")) << path;
            // A deleted entry: the report says whether its lost first letter was guessed.
            if (f["deleted"] == true) EXPECT_TRUE(f["name_guessed"].is_boolean()) << path;
            const std::string modified = f["modified"];
            std::tm tm{};
            std::istringstream(modified) >> std::get_time(&tm, "%Y-%m-%dT%H:%M:%S");
            // The camera's clock: this machine's local time, or UTC less the offset exFAT gives.
            std::time_t expected = 0;
            if (modified.size() == 25) {
                const int sign = modified[19] == '-' ? -1 : 1;
                expected = ::timegm(&tm) - sign * (std::stoi(modified.substr(20, 2)) * 3600 + std::stoi(modified.substr(23, 2)) * 60);
            } else {
                tm.tm_isdst = -1;
                expected = std::mktime(&tm);
            }
            struct stat st {};
            ASSERT_EQ(::stat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_mtime, expected) << path << " " << modified;
            ++timed;
        }
        EXPECT_GT(timed, 0u);
        // The question the run asked (the Deep Scan, answered by --yes) and its answer.
        ASSERT_FALSE(j["questions"].empty());
        EXPECT_EQ(j["questions"][0]["answer"], "yes");
        EXPECT_NE(checked.find(std::to_string(files) + " files, " + std::to_string(files) + " with byte runs"),
                  std::string::npos)
            << checked;
    }
    EXPECT_GT(n, 0);
}

TEST_F(ReportTest, ToStandardOutputTheSummaryGoesToStandardError) {
    const fs::path out = dir_ / "out";
    const Result r = run("recover --image '" + image_.string() + "' --dest '" + out.string() +
                         "' --no-deep-scan --report -");
    ASSERT_EQ(r.status, 0) << r.err;
    const json report = json::parse(r.out);   // nothing else on standard output
    EXPECT_EQ(report["passes"]["deep_scan"], "not_run");
    // Only one pass ran, so its total has to equal the length of the list.
    EXPECT_EQ(report["totals"]["file_system"], report["files"].size());
    EXPECT_NE(r.err.find("Vudev Azoz: " + std::to_string(report["files"].size()) + " files"), std::string::npos) << r.err;
    // `expectValid` works on a file, so the captured output is written to one first.
    writeFileBytes(dir_ / "stdout.json", std::vector<std::uint8_t>(r.out.begin(), r.out.end()));
    expectValid(dir_ / "stdout.json");
}

// Unreadable sectors inside a saved file are counted in its record and mark
// it damaged, for both passes.
TEST_F(ReportTest, UnreadableSectorsAreCountedInTheFileTheyFallIn) {
    // Two runs are needed: the first, over the intact image, tells where the files lie on the
    // card; the second reads the same image with sectors inside two of those files marked
    // unreadable.
    const fs::path first = dir_ / "first.json";
    // --keep-duplicates: every file on this card comes back by name, and the
    // Deep Scan saves them again only when told to.
    ASSERT_EQ(run("recover --image '" + image_.string() + "' --dest '" + (dir_ / "a").string() +
                  "' --deep-scan --yes --keep-duplicates --report '" + first.string() + "'")
                  .status,
              0);
    const json clean = load(first);
    // A file of each pass at least four sectors long: two sectors in its middle go bad.
    std::map<std::string, json> victims;
    // Takes the first suitable file of each pass in report order. The minimum of 8 * 512 = 4096
    // bytes keeps sectors 2 and 3 of the file, counted from 0, well inside it.
    for (const json& f : clean["files"])
        if (f["size"].get<std::int64_t>() >= 8 * 512 && f["status"] == "complete" &&
            !victims.count(f["source"].get<std::string>()))
            victims[f["source"].get<std::string>()] = f;
    // Exactly one file per pass is needed; with fewer, the loop at the end would leave a pass
    // untested.
    ASSERT_EQ(victims.size(), 2u) << "the fixture has no long enough file of each pass";
    std::string bad;
    for (const auto& [source, f] : victims) {
        // Files starting at sectors 100 and 900 give "102-103,bad=902-903". The first "bad=" is
        // written in the drive setting further down, so only later ranges carry it.
        const std::int64_t s = f["start_sector"].get<std::int64_t>() + 2;
        bad += (bad.empty() ? "" : ",bad=") + std::to_string(s) + "-" + std::to_string(s + 1);
    }
    const fs::path second = dir_ / "second.json";
    const Result r = run("recover --drive E --dest '" + (dir_ / "b").string() +
                             "' --deep-scan --yes --keep-duplicates --report '" + second.string() + "'",
                         "CAMRESCUE_DRIVES='E=" + image_.string() + ",removable,bad=" + bad + "'");
    // The run finishes, but with its own exit code: neither 0 nor the 2 used for refusals.
    EXPECT_EQ(r.status, 4) << r.err;
    expectValid(second);
    const json damaged = load(second);
    EXPECT_EQ(damaged["result"], "completed_with_unreadable_sectors");
    for (const auto& [source, victim] : victims) {
        // Without this flag, a report that dropped the file altogether would pass, as no check
        // inside the loop would run.
        bool seen = false;
        for (const json& f : damaged["files"]) {
            // The start sector alone is not enough: with `--keep-duplicates` both passes can save
            // a file from the same place on the card.
            if (f["source"] != source || f["start_sector"] != victim["start_sector"]) continue;
            seen = true;
            EXPECT_EQ(f["unreadable_sectors"], 2) << f.dump();
            EXPECT_EQ(f["status"], "damaged") << f.dump();
            EXPECT_EQ(f["check"]["status"], "damaged") << f.dump();
            EXPECT_EQ(f["check"]["problem"], "unreadable_sectors") << f.dump();
        }
        EXPECT_TRUE(seen) << source << " file at " << victim["start_sector"] << " is not in the report";
    }
}

TEST_F(ReportTest, ARefusedRunSaysWhyAndAnUnwritableReportIsRefusedFirst) {
    const fs::path reportPath = dir_ / "refused.json";
    // The only configured drive is E, so Q does not exist. The report must still be written, with
    // a null drive and the reason as its first message.
    Result r = run("recover --drive Q --dest '" + (dir_ / "out").string() + "' --report '" + reportPath.string() + "'",
                   "CAMRESCUE_DRIVES='E=" + image_.string() + ",removable'");
    EXPECT_EQ(r.status, 2);
    expectValid(reportPath);
    const json report = load(reportPath);
    EXPECT_EQ(report["result"], "refused");
    EXPECT_TRUE(report["drive"].is_null());
    ASSERT_FALSE(report["messages"].empty());
    EXPECT_NE(report["messages"][0]["text"].get<std::string>().find("no drive Q:"), std::string::npos)
        << report["messages"].dump();

    // The folder for the report does not exist. The missing `out2` afterwards shows that the
    // report path was tried before the destination was made.
    r = run("recover --image '" + image_.string() + "' --dest '" + (dir_ / "out2").string() +
            "' --report '" + (dir_ / "missing/folder/r.json").string() + "'");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("cannot write the report"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "out2")) << "nothing is done when the report cannot be written";
}

// A report is never written over what the run reads or writes: the card's
// image or device, a backup's image, any device, a folder. The run is refused
// before anything is read, the source keeps every byte, and no report is left.
TEST_F(ReportTest, AReportNamingTheCardOrADeviceIsRefusedAndTheCardKeepsEveryByte) {
    const fs::path card = dir_ / "card.img";
    fs::copy_file(image_, card);
    const std::string cardHash = sha256File(card);
    const fs::path copy = dir_ / "copy.img";
    fs::create_directories(dir_ / "a-folder");
    LoopDevice loop(card.string());

    struct Case {
        std::string name;
        std::string args;         // the command without --report
        std::string report;       // what --report names
        std::string env;
        std::string why;          // the refusal names this
    };
    std::vector<Case> cases = {
        {"recover over its image", "recover --image '" + card.string() + "' --dest '" + (dir_ / "out").string() + "' --yes",
         card.string(), "", "is the drive being rescued"},
        {"backup over its source", "backup --image '" + card.string() + "' --to '" + copy.string() + "'", card.string(), "",
         "is the drive being rescued"},
        {"backup over its own image", "backup --image '" + card.string() + "' --to '" + copy.string() + "'", copy.string(),
         "", "which this run writes"},
        {"a character device", "recover --image '" + card.string() + "' --dest '" + (dir_ / "out").string() + "' --yes",
         "/dev/null", "", "is a device"},
        {"a folder", "recover --image '" + card.string() + "' --dest '" + (dir_ / "out").string() + "' --yes",
         (dir_ / "a-folder").string(), "", "is a folder"},
    };
    if (!loop.node().empty())
        cases.push_back({"the card's block device", "recover --drive E --dest '" + (dir_ / "out").string() + "' --yes",
                         loop.node(), "CAMRESCUE_DRIVES='E=" + loop.node() + ",removable'", "is a device"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = run(c.args + " --report '" + c.report + "'", c.env);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
        EXPECT_EQ(sha256File(card), cardHash);
        EXPECT_FALSE(fs::exists(copy)) << "nothing is written once the report is refused";
        EXPECT_FALSE(fs::exists(dir_ / "out" / "My Recovered Device" / "Vudev Azoz")) << "nothing is read";
    }
    // Nothing half-written is left beside the reports either.
    for (const auto& e : fs::directory_iterator(dir_.path()))
        EXPECT_EQ(e.path().filename().string().find(".tmp."), std::string::npos) << e.path();
}

// A folder on a mounted card's file system (here an image mounted through a
// loop device): a report there is refused, and `check` prints its answers
// without writing an index into the card's free clusters; --index-dir puts
// the answers elsewhere.
TEST_F(ReportTest, NothingIsWrittenIntoAMountedCard) {
    const fs::path card = dir_ / "ext4.img";
    ASSERT_EQ(runCommand("truncate -s 16M '" + card.string() + "'"), 0);
    LoopDevice loop(card.string());
    if (loop.node().empty() || !haveTool("mkfs.ext4") ||
        runCommand("mkfs.ext4 -q '" + loop.node() + "' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no loop device or mkfs.ext4 on this machine";
    const fs::path mnt = dir_ / "mnt";
    fs::create_directories(mnt);
    if (::mount(loop.node().c_str(), mnt.c_str(), "ext4", 0, nullptr) != 0)
        GTEST_SKIP() << "mounting is not allowed on this machine";
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount(path.c_str()); }
    } unmount{mnt.string()};
    fs::copy_file(image_, mnt / "card.img");   // any file will do for the check

    Result r = run("recover --image '" + card.string() + "' --dest '" + (dir_ / "out").string() +
                   "' --yes --report '" + (mnt / "report.json").string() + "'");
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("lies on the drive being rescued"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(mnt / "report.json"));

    r = run("check '" + mnt.string() + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("card.img"), std::string::npos) << "the answers are printed: " << r.out;
    EXPECT_NE(r.err.find("no check index was written into " + mnt.string()), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("a loop device over"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(mnt / verify::kCheckIndexName));

    r = run("check --index-dir '" + (dir_ / "answers").string() + "' '" + mnt.string() + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    const json index = load(dir_ / "answers" / "camrescue-check.json");
    EXPECT_TRUE(index["files"].contains((mnt / "card.img").string())) << index.dump();
    EXPECT_FALSE(fs::exists(mnt / verify::kCheckIndexName));

    r = run("check --index-dir '" + (mnt / "answers").string() + "' '" + mnt.string() + "'");
    EXPECT_NE(r.err.find("could not be written"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(mnt / "answers"));
}

// The run counts what it asks of the card: the bytes and read commands, and
// their time on a modelled reader. A Deep Scan alone reads every sector once.
TEST_F(ReportTest, TheRunCountsItsReadsAndTheirTimeOnAModelledReader) {
    const std::uint64_t size = fs::file_size(image_);
    const fs::path reportPath = dir_ / "reads.json";
    Result r = run("recover --drive E --deep-scan-only --yes --no-check --dest '" + (dir_ / "out").string() +
                       "' --report '" + reportPath.string() + "'",
                   "CAMRESCUE_DRIVES='E=" + image_.string() + ",removable,reader=20/1000'");
    ASSERT_EQ(r.status, 0) << r.err;
    expectValid(reportPath);
    const json t = load(reportPath)["totals"];
    const std::uint64_t bytes = t["bytes_read"], reads = t["reads"];
    EXPECT_GE(bytes, size);
    ASSERT_GT(reads, 0u);
    // Each command costs 1 ms and its bytes at 20 MB/s.
    EXPECT_NEAR(t["modeled_read_seconds"].get<double>(), static_cast<double>(bytes) / 20e6 + reads * 0.001, 0.01);
    EXPECT_NE(r.out.find("Read from the drive: "), std::string::npos) << r.out;

    r = run("recover --drive E --yes --dest '" + (dir_ / "out2").string() + "'",
            "CAMRESCUE_DRIVES='E=" + image_.string() + ",removable,reader=fast'");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("reader=fast is not usb2, usb3"), std::string::npos) << r.err;
}

// A whole run (both passes and the check) reads each sector of the card
// once: the Deep Scan reads what the file system pass saved from the saved
// files, and the old folders are spotted as it goes by. What the file
// system pass saves is what it saves without a Deep Scan, when it reads the
// free clusters itself. A full card, and cards formatted over old folders
// (one with 2048-byte sectors, one with clusters of one sector).
TEST_F(ReportTest, AWholeRunReadsTheCardOnceAndNamesWhatTheFileSystemPassAloneNames) {
    const auto named = [](const fs::path& base) {
        std::map<std::string, std::vector<std::uint8_t>> files;
        const fs::path folder = base / "My Recovered Device/Vudev Azoz";
        for (const auto& e : fs::recursive_directory_iterator(folder))
            if (e.is_regular_file() && e.path().filename() != verify::kCheckIndexName)
                files[fs::relative(e.path(), folder).string()] = readFileBytes(e.path());
        return files;
    };
    for (const char* card : {"fat16_s4_camera", "fat16_s4_quickformat", "fat32_s1_quickformat", "fat16_s4_fatwiped",
                             "fat16_s1_2048", "exfat/exfat_c32k_camera", "exfat/exfat_c32k_reformatted"}) {
        SCOPED_TRACE(card);
        const fs::path image = fixturesDir() / (std::string(card) + ".img");
        if (!fs::exists(image) && std::string(card).rfind("exfat/", 0) == 0) {
            std::cout << "(no exFAT fixture here: " << card << " is not checked)\n";
            continue;
        }
        ASSERT_TRUE(fs::exists(image));
        const std::string drive = "CAMRESCUE_DRIVES='E=" + image.string() + ",removable'";
        const fs::path whole = dir_ / card / "whole", alone = dir_ / card / "alone", report = dir_ / card / "r.json";
        fs::create_directories(dir_ / card);
        Result r = run("recover --drive E --deep-scan --yes --dest '" + whole.string() + "' --report '" + report.string() + "'",
                       drive);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::uint64_t size = fs::file_size(image), bytes = load(report)["totals"]["bytes_read"];
        EXPECT_LE(bytes, size + size / 50) << "of a card of " << size << " bytes";
        r = run("recover --drive E --no-deep-scan --yes --no-check --dest '" + alone.string() + "'", drive);
        ASSERT_EQ(r.status, 0) << r.err;
        const auto withDeepScan = named(whole), withoutIt = named(alone);
        EXPECT_FALSE(withoutIt.empty());
        EXPECT_EQ(withDeepScan.size(), withoutIt.size());
        for (const auto& [name, content] : withoutIt) {
            const auto it = withDeepScan.find(name);
            EXPECT_TRUE(it != withDeepScan.end() && it->second == content) << name;
        }
        // What the Deep Scan cut out and an old folder names is there once, under its name.
        std::set<std::vector<std::uint8_t>> contents;
        for (const auto& [name, content] : withDeepScan) contents.insert(content);
        for (const std::string& carved : filesBelow(whole))
            if (carved.find("/Deep Scan/") != std::string::npos)
                EXPECT_EQ(contents.count(readFileBytes(carved)), 0u) << carved;
        std::set<std::string> listed;
        const json saved = load(report);
        for (const auto& f : saved["files"])
            EXPECT_TRUE(listed.insert(fs::weakly_canonical(f["path"].get<std::string>()).string()).second);
        EXPECT_EQ(listed, filesBelow(whole));
    }
}

// Without a Deep Scan, old folders on a card of small clusters are looked for
// by one read of the data area in order, not by a read of each free cluster:
// the same files come back, in a few hundred commands instead of one per cluster.
TEST_F(ReportTest, AFileSystemPassAloneLooksForOldFoldersInLargeReads) {
    // The files each card's folders name, live and old (as the one read per cluster found them).
    for (const auto& [card, named] : {std::pair{"fat16_s4_quickformat", 10u}, std::pair{"fat32_s1_quickformat", 2u}}) {
        SCOPED_TRACE(card);
        const fs::path image = fixturesDir() / (std::string(card) + ".img");
        ASSERT_TRUE(fs::exists(image));
        const fs::path dest = dir_ / card, report = dir_ / (std::string(card) + ".json");
        const Result r = run("recover --image '" + image.string() + "' --no-deep-scan --yes --no-check --dest '" +
                             dest.string() + "' --report '" + report.string() + "'");
        ASSERT_EQ(r.status, 0) << r.err;
        const json j = load(report);
        const std::uint64_t clusters = fs::file_size(image) / 2048;
        EXPECT_LT(j["totals"]["reads"].get<std::uint64_t>(), clusters / 20) << "of a card of about " << clusters << " clusters";
        // The old folders' files are there all the same.
        std::size_t saved = 0;
        for (const auto& f : j["files"])
            if (f["source"] == "file_system") ++saved;
        EXPECT_EQ(saved, named);
    }
}

// A reader that goes away during the Deep Scan of a formatted card: the card
// is not asked again, but the old folders the sweep went over still name the
// files it cut out, which take their names; what each named file holds is
// what the file system pass alone saves under that name.
TEST_F(ReportTest, AReaderGoneDuringTheSweepStillGivesTheOldFoldersNames) {
    const fs::path image = fixturesDir() / "fat16_s4_quickformat.img";
    ASSERT_TRUE(fs::exists(image));
    const std::string drive = "CAMRESCUE_DRIVES='E=" + image.string() + ",removable";
    const auto named = [](const fs::path& base) {
        std::map<std::string, std::vector<std::uint8_t>> files;
        const fs::path folder = base / "My Recovered Device/Vudev Azoz";
        if (!fs::exists(folder)) return files;
        for (const auto& e : fs::recursive_directory_iterator(folder))
            if (e.is_regular_file() && e.path().filename() != verify::kCheckIndexName)
                files[fs::relative(e.path(), folder).string()] = readFileBytes(e.path());
        return files;
    };
    Result r = run("recover --drive E --no-deep-scan --yes --no-check --dest '" + (dir_ / "alone").string() + "'", drive + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto alone = named(dir_ / "alone");
    ASSERT_GE(alone.size(), 5u);
    // The reader goes away after so many read commands: early in the sweep, and after it held every photo.
    for (const int gone : {15, 40}) {
        SCOPED_TRACE("gone=" + std::to_string(gone));
        const fs::path out = dir_ / ("gone" + std::to_string(gone));
        r = run("recover --drive E --deep-scan --yes --dest '" + out.string() + "'", drive + ",gone=" + std::to_string(gone) + "'");
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("stopped answering"), std::string::npos) << r.err;
        const auto got = named(out);
        EXPECT_FALSE(got.empty());
        if (gone == 40) EXPECT_EQ(got.size(), alone.size());
        for (const auto& [name, content] : got) {
            const auto it = alone.find(name);
            EXPECT_TRUE(it != alone.end() && it->second == content) << name;
        }
    }
}

TEST_F(ReportTest, DeviceToolsReportTheirBytes) {
    const fs::path card = dir_ / "card.img";
    fs::copy_file(image_, card);
    const std::uint64_t size = fs::file_size(card);
    const std::string drives = "CAMRESCUE_DRIVES='E=" + card.string() + ",removable'";

    struct Case {
        std::string args;
        std::string command;
        std::uint64_t bytesDone;
    } cases[] = {
        {"backup --drive E --to '" + (dir_ / "copy.img").string() + "'", "backup", size},
        {"restore --drive E --yes --from '" + (dir_ / "copy.img").string() + "'", "restore", size},
        {"erase --drive E --yes", "erase", size},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const fs::path reportPath = dir_ / (c.command + ".json");
        const Result r = run(c.args + " --report '" + reportPath.string() + "'", drives);
        EXPECT_EQ(r.status, 0) << r.err;
        expectValid(reportPath);
        const json report = load(reportPath);
        EXPECT_EQ(report["command"], c.command);
        EXPECT_EQ(report["result"], "completed");
        EXPECT_EQ(report["bytes_done"], c.bytesDone);
        EXPECT_EQ(report["bytes_total"], size);
        EXPECT_TRUE(report["errors"].empty()) << report["errors"].dump();
        EXPECT_EQ(report["drive"]["source"], card.string());
        if (c.command == "backup") {
            // Its map, and that nothing was unreadable.
            EXPECT_EQ(report["map"], (dir_ / "copy.img.map").string());
            EXPECT_TRUE(fs::exists(report["map"].get<std::string>()));
            EXPECT_EQ(report["unreadable_sectors"], 0);
            EXPECT_EQ(report["unreadable_ranges"], "");
        }
    }
    // A backup onto an existing file is refused, and the report says why
    // (without its map beside it: with one, the backup would be continued).
    fs::remove(dir_ / "copy.img.map");
    const fs::path reportPath = dir_ / "again.json";
    const Result r = run("backup --drive E --to '" + (dir_ / "copy.img").string() + "' --report '" +
                             reportPath.string() + "'",
                         drives);
    EXPECT_NE(r.status, 0);
    expectValid(reportPath);
    const json report = load(reportPath);
    EXPECT_NE(report["result"], "completed");
    EXPECT_FALSE(report["errors"].empty());
}

// Video and audio are checked by the media module the program loads when it
// first needs it; without the module they stay unchecked with the reason and
// are never called damaged.
TEST_F(ReportTest, VideoChecksNeedTheMediaModuleAndStayUncheckedWithoutIt) {
    CAMRESCUE_REQUIRE_TESTDATA();
    // `check` takes a folder of files, so no card image or recovery is involved here.
    const fs::path folder = dir_ / "videos";
    fs::create_directories(folder);
    fs::copy_file(testDataDir() / "video" / "Canon_PowerShot_S40__MVI_0121.AVI", folder / "MVI_0121.AVI");
    const struct {
        const char* env;
        const char* status;
        const char* counts;
    } cases[] = {
        {"", "whole", "1 whole, 0 damaged, 0 unchecked"},
        {"CAMRESCUE_MEDIA_MODULE=/nonexistent/camrescue-media.so", "unchecked", "0 whole, 0 damaged, 1 unchecked"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.env);
        // Removes the index the previous round may have left, so the verdict has to come from this
        // run and not from a stored one.
        fs::remove(folder / verify::kCheckIndexName);
        const Result r = run("check '" + folder.string() + "'", c.env);
        // Status 0 is expected in both rounds: a file that could not be checked is not an error.
        EXPECT_EQ(r.status, 0) << r.err;
        // `rfind` with position 0 tests for a prefix: the output must begin with the status and a
        // tab, as in "whole" followed by the tab.
        EXPECT_EQ(r.out.rfind(std::string(c.status) + "\t", 0), 0u) << r.out;
        EXPECT_NE(r.out.find(std::string("Checked: ") + c.counts), std::string::npos) << r.out;
        // The text names the folder that was searched, here the parent of the path given in
        // CAMRESCUE_MEDIA_MODULE.
        if (std::string(c.status) == "unchecked")
            EXPECT_NE(r.out.find("the video check is not installed here (camrescue-media.so is in none of /nonexistent)"),
                      std::string::npos)
                << r.out;
    }
}

}  // namespace
}  // namespace camrescue::test
