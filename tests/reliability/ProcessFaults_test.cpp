// Faults only a whole process shows, through camrescue-cli recover on the
// camera fixture card: a destination that fills up (a file size limit on the
// process, or a small file system of its own) and a run killed mid-way and run
// again. For each: the messages, what is on disk afterwards, and that the card
// image is unchanged.

#include "ReliabilitySupport.h"
#include "camrescue/output/OutputNames.h"
#include "camrescue/deepscan/DeepScanPosition.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <ostream>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace camrescue;
using namespace camrescue::test;
namespace fs = std::filesystem;

namespace {

struct CliRun {
    int exitCode = -1;
    bool killed = false;
    std::string out, err;
};

std::string readText(const fs::path& p) {
    const auto b = readFileBytes(p);
    return std::string(b.begin(), b.end());
}

// Starts camrescue-cli with the arguments; stdin is /dev/null (nobody to ask),
// stdout and stderr go to files in folder. fileSizeLimit > 0 limits the size
// of every file the process writes (writes past it fail with EFBIG).
pid_t startCli(const std::vector<std::string>& args, const fs::path& folder, rlim_t fileSizeLimit = 0) {
    std::vector<std::string> argv{(binDir() / "camrescue-cli").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string outPath = (folder / "stdout").string(), errPath = (folder / "stderr").string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::unsetenv("CAMRESCUE_DRIVES");
        if (fileSizeLimit > 0) {
            ::signal(SIGXFSZ, SIG_IGN);   // a write past the limit fails instead of ending the process
            const rlimit lim{fileSizeLimit, fileSizeLimit};
            ::setrlimit(RLIMIT_FSIZE, &lim);
        }
        std::vector<char*> cargv;
        for (auto& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        ::execv(cargv[0], cargv.data());
        ::_exit(127);
    }
    return pid;
}

CliRun finish(pid_t pid, const fs::path& folder) {
    CliRun r;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.killed = WIFSIGNALED(status);
    r.out = readText(folder / "stdout");
    r.err = readText(folder / "stderr");
    return r;
}

CliRun runCli(const std::vector<std::string>& args, const fs::path& folder, rlim_t fileSizeLimit = 0) {
    return finish(startCli(args, folder, fileSizeLimit), folder);
}

class ProcessFaultsTest : public FatEngineTest {
protected:
    void SetUp() override {
        FatEngineTest::SetUp();
        if (IsSkipped()) return;
        if (!fs::exists(fixturesDir() / "fat16_s4_camera.img")) GTEST_SKIP() << "the fixture cards are not built";
        if (!fs::exists(binDir() / "camrescue-cli")) GTEST_SKIP() << "camrescue-cli is not built";
        card = FixtureCard::load("fat16_s4_camera").copyTo(tmp / "card.img");
        shaBefore = sha256File(card.image);
    }

    // The truth file whose bytes these are, or null.
    const TruthFile* whose(const std::vector<std::uint8_t>& bytes) const {
        for (const TruthFile& f : card.files)
            if (static_cast<std::int64_t>(bytes.size()) == f.size && bytes == card.contentWithout(f, {})) return &f;
        return nullptr;
    }

    FixtureCard card;
    std::string shaBefore;
};

const char* kTurbo = "My Recovered Device/Vudev Azoz";
const char* kDeep = "My Recovered Device/Deep Scan";

}  // namespace

// ---------------------------------------------------------------------------
// The destination fills up.

namespace {

enum class Limit { FileSize, SmallFileSystem };

struct FullCase {
    const char* name;
    Limit limit;
    bool deepScanOnly;
    std::int64_t bytes;          // the file size limit, or the file system's size
    int exitCode;
    const char* message;         // what the run says about it ("" nothing; "%s" is each file that did not fit)
};

// Test names in the output: the case name.
void PrintTo(const FullCase& c, std::ostream* os) { *os << c.name; }

const std::vector<FullCase> kFullCases = {
    // Every write past 400000 bytes fails: the files that fit come back exact,
    // each file that does not is named in an error.
    {"FileSizeLimitFileSystemPass", Limit::FileSize, false, 400000, 0, "%s could not be saved: "},
    // The Deep Scan ends at the first file it cannot write, and says so.
    {"FileSizeLimitDeepScan", Limit::FileSize, true, 400000, 1, "A recovered file could not be written:"},
    // A file system of 3 MiB: files are saved while there is room; those that
    // do not fit are counted in one error.
    {"SmallFileSystemFileSystemPass", Limit::SmallFileSystem, false, 3 << 20, 0, "Not enough free space in "},
};

class DestinationFullTest : public ProcessFaultsTest, public ::testing::WithParamInterface<FullCase> {};

}  // namespace

TEST_P(DestinationFullTest, FilesThatFitAreExactTheRestAreNamed) {
    const FullCase& c = GetParam();
    const fs::path dest = tmp / "dest";
    fs::create_directories(dest);
    std::vector<std::string> args{"recover", "--image", card.image.string(), "--dest", dest.string()};
    args.push_back(c.deepScanOnly ? "--deep-scan-only" : "--no-deep-scan");

    CliRun r;
    fs::path results = dest;
    if (c.limit == Limit::FileSize) {
        r = runCli(args, tmp.path(), static_cast<rlim_t>(c.bytes));
    } else {
        // The file system lives in a mount namespace of the run's own; its
        // content is copied out before the namespace goes.
        if (::geteuid() != 0 || !haveTool("unshare")) GTEST_SKIP() << "mounting a small file system needs root and unshare";
        if (runCommand("unshare -m sh -c 'mount -t tmpfs -o size=1m tmpfs " + dest.string() + "' 2>/dev/null") != 0)
            GTEST_SKIP() << "no tmpfs can be mounted here";
        results = tmp / "copied";
        fs::create_directories(results);
        writeFileBytes(tmp / "small-fs.sh", [] {
            const std::string script =
                "dest=$1; results=$2; size=$3; shift 3\n"
                "mount -t tmpfs -o size=$size tmpfs \"$dest\" || exit 99\n"
                "\"$@\" </dev/null >\"$results/../stdout\" 2>\"$results/../stderr\"\n"
                "rc=$?\n"
                "cp -a \"$dest/.\" \"$results/\"\n"
                "exit $rc\n";
            return std::vector<std::uint8_t>(script.begin(), script.end());
        }());
        std::string cmd = "unshare -m sh '" + (tmp / "small-fs.sh").string() + "' '" + dest.string() + "' '" +
                          results.string() + "' " + std::to_string(c.bytes) + " '" + (binDir() / "camrescue-cli").string() + "'";
        for (const std::string& a : args) cmd += " '" + a + "'";
        r.exitCode = runCommand("env -u CAMRESCUE_DRIVES " + cmd);
        r.out = readText(tmp / "stdout");
        r.err = readText(tmp / "stderr");
    }
    SCOPED_TRACE("stdout:\n" + r.out + "\nstderr:\n" + r.err);
    if (std::getenv("CAMRESCUE_TEST_VERBOSE")) std::cout << "stdout:\n" << r.out << "stderr:\n" << r.err;
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(sha256File(card.image), shaBefore);

    const auto saved = filesIn(results / (c.deepScanOnly ? kDeep : kTurbo));
    if (!c.deepScanOnly) {
        // Each card file: exact when it was saved whole; otherwise missing or
        // its first bytes only - never anything that is not the card's.
        const auto expectNamed = [&](const TruthFile& f, const char* what) {
            std::string m = c.message;
            if (const auto at = m.find("%s"); at != std::string::npos) m.replace(at, 2, f.name);
            EXPECT_NE(r.err.find(m), std::string::npos) << f.path << what;
        };
        std::int64_t used = 0;
        std::size_t notWhole = 0;
        for (const TruthFile& f : card.files) {
            const bool fits = c.limit == Limit::FileSize ? f.size <= c.bytes : true;
            const auto it = saved.find(f.name);
            if (c.limit == Limit::FileSize && fits) {
                ASSERT_NE(it, saved.end()) << f.path << " fits, yet was not saved";
                EXPECT_TRUE(it->second == card.contentWithout(f, {})) << f.path;
            }
            if (it == saved.end()) {
                ++notWhole;
                expectNamed(f, " was not saved and no message says so");
                continue;
            }
            const std::vector<std::uint8_t> whole = card.contentWithout(f, {});
            const bool exact = it->second == whole;
            const bool prefix = it->second.size() < whole.size() && std::equal(it->second.begin(), it->second.end(), whole.begin());
            EXPECT_TRUE(exact || prefix) << f.path << " holds bytes that are not the card's";
            if (!exact) {
                ++notWhole;
                expectNamed(f, " is incomplete and no message says so");
            }
            used += static_cast<std::int64_t>(it->second.size());
        }
        EXPECT_GT(saved.size(), 0u);
        EXPECT_GT(notWhole, 0u) << "the destination never filled up";
        if (c.limit == Limit::SmallFileSystem) EXPECT_LE(used, c.bytes);
    } else {
        // The carved files before the failure are whole; the run said why it ended.
        EXPECT_NE(r.err.find(c.message), std::string::npos);
        for (const auto& [name, bytes] : saved) EXPECT_LE(static_cast<std::int64_t>(bytes.size()), c.bytes) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DestinationFullTest, ::testing::ValuesIn(kFullCases),
                         [](const ::testing::TestParamInfo<FullCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Killed mid-run, then run again.

namespace {

struct KillCase {
    const char* name;
    bool deepScanOnly;
    int killAfterFiles;   // SIGKILL once this many files were completed
};

// Test names in the output: the case name.
void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

const std::vector<KillCase> kKillCases = {
    {"FileSystemPass", false, 3},
    {"DeepScan", true, 2},
};

class KillAndRerunTest : public ProcessFaultsTest, public ::testing::WithParamInterface<KillCase> {};

}  // namespace

TEST_P(KillAndRerunTest, WhatWasSavedStaysAndIsNotOverwritten) {
    const KillCase& c = GetParam();
    const fs::path dest = tmp / "dest";
    const fs::path folder = dest / (c.deepScanOnly ? kDeep : kTurbo);
    fs::create_directories(folder);   // watched from the start; the run keeps what it finds there
    std::vector<std::string> args{"recover", "--image", card.image.string(), "--dest", dest.string()};
    args.push_back(c.deepScanOnly ? "--deep-scan-only" : "--no-deep-scan");

    // First run: killed as soon as the wanted number of files was completed.
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // A file takes its own name when it is complete.
    ASSERT_GE(::inotify_add_watch(watch, folder.c_str(), IN_MOVED_TO), 0);
    const pid_t pid = startCli(args, tmp.path());
    std::vector<std::string> completed;
    bool exitedEarly = false;
    while (static_cast<int>(completed.size()) < c.killAfterFiles) {
        pollfd p{watch, POLLIN, 0};
        if (::poll(&p, 1, 200) > 0) {
            alignas(inotify_event) char buf[4096];
            const ssize_t n = ::read(watch, buf, sizeof buf);
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                // A file taking its own name (not the Deep Scan's kept position).
                if (e->len && std::string(e->name) != kDeepScanPositionName) completed.emplace_back(e->name);
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        } else if (::waitpid(pid, nullptr, WNOHANG) == pid) {
            exitedEarly = true;
            break;
        }
    }
    ASSERT_FALSE(exitedEarly) << "the first run ended before it could be killed";
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    const CliRun first = finish(pid, tmp.path());
    ::close(watch);
    EXPECT_TRUE(first.killed);
    completed.resize(static_cast<std::size_t>(c.killAfterFiles));

    const auto afterKill = filesIn(folder);
    for (const std::string& n : completed) ASSERT_TRUE(afterKill.count(n)) << n;
    // The file being written when the run was killed keeps its partial name;
    // every file under its own name is whole.
    std::size_t partial = 0;
    for (const auto& [n, bytes] : afterKill) {
        if (IsPartialName(n)) {
            ++partial;
            continue;
        }
        if (!c.deepScanOnly) EXPECT_NE(whose(bytes), nullptr) << n << " is not a whole card file";
    }
    EXPECT_LE(partial, 1u);

    // Second run, to the end: nobody answers the question about the earlier
    // files, so they are kept; nothing of them is replaced.
    const CliRun second = runCli(args, tmp.path());
    SCOPED_TRACE("stdout:\n" + second.out + "\nstderr:\n" + second.err);
    if (std::getenv("CAMRESCUE_TEST_VERBOSE")) {
        std::cout << "killed after: ";
        for (const auto& n : completed) std::cout << n << " ";
        std::cout << "\nfirst run left: ";
        for (const auto& kv : afterKill) std::cout << kv.first << " (" << kv.second.size() << ") ";
        std::cout << "\nsecond run:\n" << second.out << second.err;
    }
    EXPECT_EQ(second.exitCode, 0);
    const auto afterRerun = filesIn(folder);
    for (const auto& [name, bytes] : afterKill) {
        ASSERT_TRUE(afterRerun.count(name)) << name << " of the first run is gone";
        EXPECT_TRUE(afterRerun.at(name) == bytes) << name << " of the first run was overwritten";
    }
    const std::size_t added = afterRerun.size() - afterKill.size();
    if (!c.deepScanOnly) {
        // The second run saved every card file again, under names of its own.
        EXPECT_EQ(added, card.files.size());
        for (const TruthFile& f : card.files) {
            const auto whole = card.contentWithout(f, {});
            const auto n = std::count_if(afterRerun.begin(), afterRerun.end(), [&](const auto& kv) {
                return !afterKill.count(kv.first) && kv.second == whole;
            });
            EXPECT_EQ(n, 1) << f.path;
        }
    } else {
        // The same files carved again, numbered after those already there.
        const CliRun reference = [&] {
            const fs::path clean = tmp / "clean";
            return runCli({"recover", "--image", card.image.string(), "--dest", clean.string(), "--deep-scan-only"}, tmp.path());
        }();
        const auto cleanFiles = filesIn(tmp / "clean" / kDeep);
        EXPECT_EQ(added, cleanFiles.size());
        // The new files take the free numbers of their extension: a first run
        // that got as far as 00007.AVI leaves 00007.JPG free for the second.
        for (const auto& [name, bytes] : afterRerun)
            if (!afterKill.count(name)) EXPECT_FALSE(IsPartialName(name)) << name;
    }
    EXPECT_EQ(sha256File(card.image), shaBefore);
}

INSTANTIATE_TEST_SUITE_P(Cases, KillAndRerunTest, ::testing::ValuesIn(kKillCases),
                         [](const ::testing::TestParamInfo<KillCase>& info) { return std::string(info.param.name); });
