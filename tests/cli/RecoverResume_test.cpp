// camrescue-cli recover --resume: a Deep Scan cut off by a pulled reader or a
// kill, continued from the position kept in the destination, ends with the
// files of one uninterrupted scan; another card is refused with the reason;
// without --resume nothing of the earlier files is touched.

#include "support/TestSupport.h"

#include <nlohmann/json.hpp>

#include "camrescue/output/OutputNames.h"
#include "camrescue/verify/CheckIndex.h"
#include "camrescue/deepscan/DeepScanPosition.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

namespace camrescue::test {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

// Every test gets a fresh dir_ and its own uninterrupted scan in reference_. The tests then stop a
// scan into another folder, continue it and compare names and bytes with that reference.
class RecoverResumeTest : public ::testing::Test {
protected:
    // The order matters: recover() builds its command from env_ and card_, and the program is
    // installed into this test's own settings before the first scan. A failed ASSERT here keeps
    // the test body from running.
    void SetUp() override {
        if (!fs::exists(binDir() / "camrescue-cli")) GTEST_SKIP() << "camrescue-cli is not built";
        card_ = fixturesDir() / "fat16_s4_camera.img";
        if (!fs::exists(card_)) GTEST_SKIP() << "fixture images not generated";
        // The leading env makes the string a real command. The kill test puts exec in front of it,
        // and the shell's exec would take a bare LC_ALL=C for the program's name.
        env_ = "env LC_ALL=C LANG=C ASAN_OPTIONS=detect_leaks=0 CAMRESCUE_REGISTRY='" + (dir_ / "registry").string() +
               "' HOME='" + dir_.path().string() + "' ";
        ASSERT_EQ(runCommand(env_ + cli() + " install >/dev/null 2>&1"), 0);
        const Result r = recover(card_, "reference", "--deep-scan-only");
        ASSERT_EQ(r.status, 0) << r.err;
        reference_ = files("reference");
        // Guards against a comparison that would pass with next to nothing recovered.
        ASSERT_GT(reference_.size(), 5u);
    }

    struct Result {
        int status = 0;
        std::string err;
    };

    std::string cli() const { return "'" + (binDir() / "camrescue-cli").string() + "'"; }

    // faults is appended to the drive's entry, so ",gone=5" gives "E=<image>,removable,gone=5".
    // Output is not redirected here; each caller adds that itself. With input from /dev/null no
    // question can be answered.
    std::string command(const fs::path& image, const std::string& dest, const std::string& args,
                        const std::string& faults = "") const {
        return env_ + "CAMRESCUE_DRIVES='E=" + image.string() + ",removable" + faults + "' " + cli() +
               " recover --drive E --dest '" + (dir_ / dest).string() + "' " + args + " </dev/null";
    }

    // Status 0 means the scan reached its end, 1 that it was stopped and 2 that the request was
    // refused; the tests below rely on telling these apart.
    Result recover(const fs::path& image, const std::string& dest, const std::string& args,
                   const std::string& faults = "") {
        const fs::path errFile = dir_ / "stderr.txt";
        Result r;
        r.status = runCommand(command(image, dest, args, faults) + " >/dev/null 2>'" + errFile.string() + "'");
        std::ifstream e(errFile);
        std::stringstream ss;
        ss << e.rdbuf();
        r.err = ss.str();
        return r;
    }

    fs::path deepFolder(const std::string& dest) const { return dir_ / dest / "My Recovered Device/Deep Scan"; }

    // The Deep Scan's files (partial ones too) by name, with their bytes.
    Files files(const std::string& dest) const {
        // A map sorts by name, so two folders compare equal whatever order the directory is read
        // in. The folder must exist, or directory_iterator throws.
        Files f;
        for (const auto& e : fs::directory_iterator(deepFolder(dest))) {
            // The position and the check index are the program's own records, not recovered files,
            // and would spoil the comparison with the reference.
            if (e.path().filename() == kDeepScanPositionName || e.path().filename() == verify::kCheckIndexName) continue;
            std::ifstream in(e.path(), std::ios::binary);
            std::stringstream ss;
            ss << in.rdbuf();
            f[e.path().filename().string()] = ss.str();
        }
        return f;
    }

    // Gives nothing both when the file is missing and when it does not parse, so the kill test can
    // poll it while a scan is running.
    std::optional<DeepScanPosition> position(const std::string& dest) const {
        std::ifstream in(deepFolder(dest) / kDeepScanPositionName);
        if (!in) return std::nullopt;
        std::stringstream ss;
        ss << in.rdbuf();
        DeepScanPosition p;
        std::string error;
        if (!ParseDeepScanPosition(ss.str(), p, error)) return std::nullopt;
        return p;
    }

    TempDir dir_;
    fs::path card_;
    std::string env_;
    Files reference_;
};

TEST_F(RecoverResumeTest, APulledReaderThenResumeEndsWithTheFilesOfOneScan) {
    struct Case {
        const char* dest;
        int accesses;              // the reader answers this many reads
        const char* resumeArgs;    // how the scan is continued
    } cases[] = {
        {"early", 5, "--deep-scan-only --resume"},
        {"late", 70, "--deep-scan-only --resume"},
        {"whole-run", 30, "--deep-scan --yes --resume"},   // the whole run continues the Deep Scan alone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dest);
        const fs::path report = dir_ / (std::string(c.dest) + ".json");
        Result r = recover(card_, c.dest, "--deep-scan-only --report '" + report.string() + "'",
                           ",gone=" + std::to_string(c.accesses));
        ASSERT_EQ(r.status, 1) << r.err;
        // Has to be read before the scan is continued, since a scan that reaches the end leaves no
        // position behind.
        const std::optional<DeepScanPosition> kept = position(c.dest);
        ASSERT_TRUE(kept);
        // The report says where to continue from, and which file keeps that.
        {
            std::ifstream in(report);
            const nlohmann::json j = nlohmann::json::parse(in);
            EXPECT_EQ(j["deep_scan_resume"]["next_sector"], kept->nextSector);
            EXPECT_EQ(j["deep_scan_resume"]["position_file"], (deepFolder(c.dest) / kDeepScanPositionName).string());
            // The files the pulled reader kept from being completed keep their
            // partial names, and the report names each of them.
            std::vector<std::string> partial;
            for (const auto& e : fs::recursive_directory_iterator(deepFolder(c.dest).parent_path()))
                if (e.is_regular_file() && IsPartialName(e.path().filename().string())) partial.push_back(e.path().string());
            // Directory order is unspecified, and the comparison below is by position, so the
            // report must list its paths in sorted order too.
            std::sort(partial.begin(), partial.end());
            EXPECT_EQ(j["partial_files"].get<std::vector<std::string>>(), partial);
        }
        EXPECT_NE(r.err.find("The Deep Scan stopped at sector " + std::to_string(kept->nextSector) +
                             "; to continue it from there, run the same command again with --resume"),
                  std::string::npos)
            << r.err;

        r = recover(card_, c.dest, c.resumeArgs);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("The Deep Scan continued from sector " + std::to_string(kept->nextSector)),
                  std::string::npos)
            << r.err;
        // A leftover partial file or a photo saved again under a second name would be an extra key
        // and break the equality. EXPECT_EQ would print the photos' bytes on failure.
        EXPECT_TRUE(files(c.dest) == reference_) << "the same names and bytes, none twice";
        EXPECT_FALSE(position(c.dest)) << "a Deep Scan that reached the end keeps no position";
        // Matters most for the whole-run case: --deep-scan without -only would normally run the
        // file system pass as well, and with --resume it must not.
        EXPECT_FALSE(fs::exists(dir_ / c.dest / "My Recovered Device/Vudev Azoz")) << "no file system pass";
    }
}

TEST_F(RecoverResumeTest, ResumeRefusesWhereThereIsNothingOrAnotherCard) {
    // No scan has ever written to this destination, so there is no position to find.
    Result r = recover(card_, "nothing", "--deep-scan-only --resume");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("camrescue-cli: there is no stopped Deep Scan to continue in " +
                         (deepFolder("nothing")).string() + "/"),
              std::string::npos)
        << r.err;

    ASSERT_EQ(recover(card_, "stopped", "--deep-scan-only", ",gone=20").status, 1);
    const Files before = files("stopped");
    // The same card with another volume label in its boot sector.
    const fs::path other = dir_ / "other.img";
    fs::copy_file(card_, other);
    {
        std::fstream f(other, std::ios::in | std::ios::out | std::ios::binary);
        // In a FAT16 boot sector the volume label is the 11 bytes from offset 43, which the new
        // text fills exactly. Nothing else on the card changes. The inner block closes the file,
        // so the bytes are written out before the program reads it.
        f.seekp(43);
        f.write("ANOTHERCARD", 11);
    }
    r = recover(other, "stopped", "--deep-scan-only --resume");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("camrescue-cli: the Deep Scan that stopped in " + deepFolder("stopped").string() +
                         "/ cannot be continued: this drive's first sector differs from the one it read (another "
                         "card, or this card was written since)"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(files("stopped") == before) << "nothing read, nothing written";
    EXPECT_TRUE(position("stopped"));

    // Without --resume (and no terminal to ask) a new scan starts; the files
    // saved so far stay as they are.
    r = recover(card_, "stopped", "--deep-scan-only");
    EXPECT_EQ(r.status, 0) << r.err;
    // The question is still printed to the error stream although nobody can answer it.
    EXPECT_NE(r.err.find("Continue the Deep Scan: A Deep Scan of this drive into " + deepFolder("stopped").string() +
                         "/ stopped at sector"),
              std::string::npos)
        << r.err;
    const Files after = files("stopped");
    // Partial files are left out of the byte comparison, but they do count in the total below.
    for (const auto& [name, bytes] : before)
        if (name.find(".partial.") == std::string::npos) EXPECT_TRUE(after.count(name) && after.at(name) == bytes) << name;
    // The new scan must add its full set under names not yet taken, and nothing earlier may
    // vanish: an overwritten or deleted file would make the sum too small.
    EXPECT_EQ(after.size(), before.size() + reference_.size());
}

TEST_F(RecoverResumeTest, ResumeNeverWritesThroughALinkPlantedUnderAFilesNumber) {
    // The link stands under the number the continued scan's first file
    // takes: in its partial form, or under the file's own name.
    for (const bool partial : {true, false}) {
        SCOPED_TRACE(partial ? "partial name" : "own name");
        const std::string dest = partial ? "linked-partial" : "linked-own";
        ASSERT_EQ(recover(card_, dest, "--deep-scan-only", ",gone=20").status, 1);
        const std::optional<DeepScanPosition> kept = position(dest);
        ASSERT_TRUE(kept);
        char number[16];
        // File names start with the number padded to five digits, so 7 becomes "00007.". The dot
        // belongs to the prefix, so that a longer number starting with the same digits cannot
        // match.
        std::snprintf(number, sizeof number, "%05lld.", static_cast<long long>(kept->nextFileNumber));
        std::string name;
        // The continued scan is expected to give its files the reference's numbers, so the
        // reference tells which name comes next.
        for (const auto& [n, bytes] : reference_)
            if (n.rfind(number, 0) == 0) name = n;
        ASSERT_FALSE(name.empty()) << "no file numbered " << number;
        // Starts at the first dot and includes it: "00007.jpg" gives ".jpg", and the partial form
        // becomes "00007.partial.jpg".
        const std::string extension = name.substr(name.find('.'));
        // The stopped run may have left either form, and create_symlink throws if the name is
        // taken. Removing a name that does not exist is no error.
        for (const std::string& n : {name, std::string(number) + "partial" + extension})
            fs::remove(deepFolder(dest) / n);
        const fs::path victim = dir_ / (dest + "-victim.txt");
        // The temporary stream is closed at the end of this statement, so the text is in the file
        // before the scan starts.
        std::ofstream(victim) << "not the scan's";
        const fs::path link = deepFolder(dest) / (partial ? std::string(number) + "partial" + extension : name);
        fs::create_symlink(victim, link);

        const Result r = recover(card_, dest, "--deep-scan-only --resume");
        EXPECT_EQ(r.status, 0) << r.err;
        std::ifstream in(victim);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_EQ(text.str(), "not the scan's") << "written through the link";
        // The link itself must survive as well, neither deleted nor replaced by a regular file.
        EXPECT_TRUE(fs::is_symlink(link));
        // The file that would have taken the link's number is saved under another.
        std::multiset<std::string> made;
        // files() reads through links, so the link's entry would carry the victim's text and has
        // to be skipped. The bytes are collected without their names because the new number is not
        // known beforehand; one match means the photo was saved exactly once.
        for (const auto& [n, bytes] : files(dest))
            if (!fs::is_symlink(deepFolder(dest) / n)) made.insert(bytes);
        EXPECT_EQ(made.count(reference_.at(name)), 1u) << r.err;
    }
}

TEST_F(RecoverResumeTest, AKilledScanIsContinuedFromItsLastKeptPosition) {
    // The reader made slow (60 ms a read) so that the kill lands inside the scan.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // exec replaces the shell, and env in turn replaces itself with the program, so pid is the
        // scan itself. Otherwise the kill would hit only the shell and the scan would run on.
        const std::string c = "exec " + command(card_, "killed", "--deep-scan-only", ",slow=60000") + " >/dev/null 2>&1";
        ::execl("/bin/sh", "sh", "-c", c.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Killed without warning once the kept position has moved on.
    bool moved = false;
    // Waits at most about 3000 * 10 ms = 30 seconds, so a scan that never keeps a position fails
    // the test instead of hanging it.
    for (int i = 0; i < 3000 && !moved; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const std::optional<DeepScanPosition> p = position("killed");
        // At least one saved file is required too, otherwise the continued scan would have nothing
        // it could save twice.
        moved = p && p->nextSector > p->firstSector && p->filesSaved > 0;
    }
    ::kill(pid, SIGKILL);
    // waitpid returns only once the process is gone, so nothing can change the folder while it is
    // examined below.
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(moved) << "the position never moved on";
    // False if the scan had ended by itself before the signal came, in which case there would be
    // no interruption to test.
    ASSERT_TRUE(WIFSIGNALED(status));
    // Read afresh, because the scan may have kept a later position between the last poll and the
    // kill.
    const DeepScanPosition kept = *position("killed");

    const Result r = recover(card_, "killed", "--deep-scan-only --resume");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("The Deep Scan continued from sector " + std::to_string(kept.nextSector)), std::string::npos)
        << r.err;
    // Files finished after the kept position lie in the folder already when the scan goes over
    // that stretch again. They must end up under their reference names, once each.
    EXPECT_TRUE(files("killed") == reference_) << "what the killed run saved after its position is not saved twice";
}

}  // namespace
}  // namespace camrescue::test
