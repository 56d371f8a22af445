// Cards the process may not open itself, opened through udisks2: against a
// stand-in udisks2 service (python3-dbusmock) on a private system bus. The
// broker in-process, and camrescue-cli run as an ordinary user on a source
// only root may open: allowed (read only for a recovery, write only for an
// erase) and refused (a clear message, nothing read). Discovery of the
// removable drives through the service's object manager, and a stick
// plugged in and pulled out reaching the drive watcher.

#include "support/TestSupport.h"

#include "camrescue/device/DriveMap.h"
#include "camrescue/device/DriveWatcher.h"
#include "camrescue/device/UDisks2Broker.h"
#include "camrescue/device/UDisks2Discovery.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace camrescue::test {
namespace {

namespace fs = std::filesystem;

// Used as both user and group id. With the extra groups cleared, a process under it gets neither
// root's rights nor a group's, so a file of mode 0600 owned by root is closed to it.
constexpr uid_t kNobody = 65534;

// A missing file gives an empty string and no error, so a log that does not exist yet reads the
// same as one without calls.
std::string readText(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class UDisks2AccessTest : public ::testing::Test {
protected:
    // The checks that may skip come first, before a folder or process exists. The service is
    // started last because its command line names the source copies and the state folder.
    void SetUp() override {
        if (!UDisks2Available()) GTEST_SKIP() << "built without sd-bus: no udisks2 access";
        if (runCommand("/usr/bin/python3 -c 'import dbusmock' 2>/dev/null") != 0 || !haveTool("dbus-daemon"))
            GTEST_SKIP() << "python3-dbusmock or dbus-daemon is missing (scripts/install-deps)";
        image_ = fixturesDir() / "fat16_s4_camera.img";
        if (!fs::exists(image_)) GTEST_SKIP() << "fixture images not generated";
        // The ordinary user must be able to walk through this folder to reach the sources. What
        // stops that user is the mode of the files themselves, not the folder.
        fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
        // Sources only root may open, like a card reader's block device.
        allowed_ = dir_ / "allowed.img";
        refused_ = dir_ / "refused.img";
        denied_ = dir_ / "denied.img";   // only its name: the service refuses before anything is opened
        // Copies, because one test erases its source and the fixture image must stay whole for the
        // others.
        for (const fs::path& p : {allowed_, refused_}) {
            fs::copy_file(image_, p);
            ::chmod(p.c_str(), 0600);
        }
        // The bus socket's path must fit a socket address: a short folder.
        char stateTemplate[] = "/tmp/crbus.XXXXXX";
        // mkdtemp writes the final name into the array, so it has to be a writable buffer. It
        // creates the folder with mode 0700, which the next chmod widens so that the other user
        // can reach the socket.
        ASSERT_NE(::mkdtemp(stateTemplate), nullptr);
        state_ = stateTemplate;
        ::chmod(state_.c_str(), 0755);
        // The child leads its own process group, so a signal sent to the test's group does not
        // reach it. If the exec fails, _exit ends the child there: it must not go on to run the
        // tests a second time.
        mock_ = ::fork();
        if (mock_ == 0) {
            ::setpgid(0, 0);
            const std::string script = (sourceDir() / "tests/fixtures/udisks2_mock.py").string();
            ::execl("/usr/bin/python3", "/usr/bin/python3", script.c_str(), state_.c_str(), allowed_.c_str(), allowed_.c_str(),
                    refused_.c_str(), denied_.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Waits up to 200 times 50 ms, ten seconds in all. The address is read only once the ready
        // file is there.
        for (int i = 0; i < 200 && !fs::exists(state_ / "ready"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(fs::exists(state_ / "ready")) << "the stand-in udisks2 service did not start";
        // Kept as a member besides being set in the environment, because runAsUser starts from an
        // empty environment and has to hand the address on by itself.
        address_ = readText(state_ / "address");
        bus_ = std::make_unique<ScopedEnv>("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str());
    }

    // Runs after a skipped or failed SetUp too, so each step checks whether there is something to
    // undo. The service is ended and reaped before its folder is deleted, so it cannot write there
    // any more.
    void TearDown() override {
        bus_.reset();
        // The test matters: with mock_ still at -1, kill would signal every process the caller is
        // allowed to signal.
        if (mock_ > 0) {
            ::kill(mock_, SIGTERM);
            int status = 0;
            ::waitpid(mock_, &status, 0);
        }
        if (!state_.empty()) {
            std::error_code ec;
            fs::remove_all(state_, ec);
        }
    }

    // camrescue-cli as an ordinary user (nobody), the drive map naming `source` as E:.
    int runAsUser(const std::string& args, const fs::path& source, std::string& err) {
        // The first call in a test runs the program's install command through this same function.
        // The flag is set before that inner call, otherwise it would recurse without end. If
        // install fails, the result is -1 and err holds what install wrote.
        if (!installed_) {
            installed_ = true;   // the user's own settings and catalogue registration
            if (runAsUser("install", source, err) != 0) return -1;
        }
        // The shell opens this file before setpriv gives up root, so the ordinary user needs no
        // right to write in dir_. Each run overwrites it, so err holds the last run only.
        const fs::path errFile = dir_ / "stderr.txt";
        const fs::path home = dir_ / "home";
        // Does nothing when the folder is there from an earlier run. The program must be able to
        // write its settings here, hence the change of owner.
        fs::create_directories(home);
        ::chown(home.c_str(), kNobody, kNobody);
        // env -i drops the test's whole environment, so everything the program needs is named
        // here. Paths are put in single quotes, but args goes in as it is: callers quote the paths
        // inside it. Standard input is empty, so a question from the program cannot hang the test.
        const std::string cmd = "setpriv --reuid=" + std::to_string(kNobody) + " --regid=" + std::to_string(kNobody) +
                                " --clear-groups env -i PATH=/usr/bin:/bin LC_ALL=C HOME='" + home.string() +
                                "' ASAN_OPTIONS=detect_leaks=0 DBUS_SYSTEM_BUS_ADDRESS='" + address_ +
                                "' CAMRESCUE_DRIVES='E=" + source.string() + ",removable' '" +
                                (binDir() / "camrescue-cli").string() + "' " + args + " </dev/null 2>'" +
                                errFile.string() + "'";
        const int status = runCommand(cmd);
        err = readText(errFile);
        return status;
    }

    // The log grows over the whole test and is not emptied between steps. A check that something
    // was not called must therefore come before the step that calls it.
    std::string calls() const { return readText(state_ / "calls.log"); }

    // A destination folder the ordinary user may write.
    fs::path outFolder() {
        const fs::path out = dir_ / "out";
        fs::create_directory(out);
        ::chown(out.c_str(), kNobody, kNobody);
        return out;
    }

    TempDir dir_;
    fs::path image_, allowed_, refused_, denied_, state_;
    // -1 means that no service was started.
    pid_t mock_ = -1;
    bool installed_ = false;
    std::string address_;
    std::unique_ptr<ScopedEnv> bus_;
};

// Needs no root check, unlike the tests that run the program as another user: the broker is called
// in this process.
TEST_F(UDisks2AccessTest, TheBrokerOpensReadOnlyOrForWritingAndSaysWhenItWasRefused) {
    UDisks2Broker broker(10'000'000);

    BrokerResult r = broker.open(allowed_.string(), BrokerAccess::Read);
    ASSERT_EQ(r.outcome, BrokerResult::Outcome::Opened) << r.message;
    // O_RDONLY is zero and cannot be tested as a bit, so the access mode is masked out and
    // compared whole.
    EXPECT_EQ(::fcntl(r.fd, F_GETFL) & O_ACCMODE, O_RDONLY);
    // Close-on-exec keeps the card's descriptor from being inherited by programs started later.
    EXPECT_NE(::fcntl(r.fd, F_GETFD) & FD_CLOEXEC, 0);
    std::vector<std::uint8_t> head(512);
    EXPECT_EQ(::pread(r.fd, head.data(), head.size(), 0), 512);
    // The source is a copy of the fixture image, so equal first sectors show that the descriptor
    // belongs to the source asked for.
    const std::vector<std::uint8_t> card = readFileBytes(image_);
    EXPECT_TRUE(std::equal(head.begin(), head.end(), card.begin()));
    ::close(r.fd);
    EXPECT_NE(calls().find("OpenForBackup"), std::string::npos);
    // Must stand before the open for writing below, which puts this very name in the log.
    EXPECT_EQ(calls().find("OpenForRestore"), std::string::npos) << "reading never asks to write";

    r = broker.open(allowed_.string(), BrokerAccess::Write);
    ASSERT_EQ(r.outcome, BrokerResult::Outcome::Opened) << r.message;
    // Write only, not read and write: a handle meant for erasing cannot read the card.
    EXPECT_EQ(::fcntl(r.fd, F_GETFL) & O_ACCMODE, O_WRONLY);
    ::close(r.fd);
    EXPECT_NE(calls().find("OpenForRestore"), std::string::npos);

    // Refused is for a source the service knows but will not open, Unavailable for one it does not
    // know. The words differ with the access asked for. The empty string is found in any text, so
    // the last row leaves the message unchecked.
    struct Case {
        fs::path path;
        BrokerAccess access;
        BrokerResult::Outcome outcome;
        const char* words;
    } cases[] = {
        {refused_, BrokerAccess::Read, BrokerResult::Outcome::Refused, "Nothing was read."},
        {refused_, BrokerAccess::Write, BrokerResult::Outcome::Refused, "Nothing was written."},
        {denied_, BrokerAccess::Read, BrokerResult::Outcome::Refused, "Nothing was read."},   // polkit said no
        {dir_ / "unknown.img", BrokerAccess::Read, BrokerResult::Outcome::Unavailable, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        r = broker.open(c.path.string(), c.access);
        EXPECT_EQ(r.outcome, c.outcome);
        // A failed open hands out no descriptor, so there is nothing for the caller to close.
        EXPECT_EQ(r.fd, -1);
        EXPECT_NE(r.message.find(c.words), std::string::npos) << r.message;
    }

    // No service on the bus: the open's own error stands.
    ScopedEnv gone("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (dir_ / "no-bus").string()).c_str());
    // The same broker opened this source at the start of the test. It can fail now only if the
    // broker goes by the address in force at this call and does not hold on to its earlier
    // connection.
    r = broker.open(allowed_.string(), BrokerAccess::Read);
    EXPECT_EQ(r.outcome, BrokerResult::Outcome::Unavailable);
}

TEST_F(UDisks2AccessTest, AnOrdinaryUserRecoversACardOpenedThroughUdisks2ReadOnly) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
    if (!fs::exists(binDir() / "camrescue-cli")) GTEST_SKIP() << "camrescue-cli is not built";
    // A user the program runs as cannot open the source itself.
    std::string err;
    ASSERT_NE(runCommand("setpriv --reuid=65534 --regid=65534 --clear-groups cat '" + allowed_.string() +
                         "' >/dev/null 2>&1"),
              0);
    const std::string before = sha256File(allowed_);
    const fs::path out = outFolder();
    const int status =
        runAsUser("recover --drive E --dest '" + out.string() + "' --deep-scan --yes --report '" + (out / "r.json").string() + "'",
                  allowed_, err);
    EXPECT_EQ(status, 0) << err;
    std::size_t saved = 0;
    for (const auto& e : fs::recursive_directory_iterator(out / "My Recovered Device"))
        saved += e.is_regular_file() ? 1 : 0;
    EXPECT_GT(saved, 5u) << err;
    // One authorisation and one open for the whole run: both passes and the check share it.
    const std::string log = calls();
    std::size_t opens = 0;
    for (std::size_t at = log.find("OpenForBackup"); at != std::string::npos; at = log.find("OpenForBackup", at + 1)) ++opens;
    EXPECT_EQ(opens, 1u) << log;
    EXPECT_EQ(calls().find("OpenForRestore"), std::string::npos) << "a recovery never asks to write";
    EXPECT_EQ(sha256File(allowed_), before);
}

TEST_F(UDisks2AccessTest, AnImageOrDeviceTheUserMayNotOpenIsOpenedThroughUdisks2Too) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
    if (!fs::exists(binDir() / "camrescue-cli")) GTEST_SKIP() << "camrescue-cli is not built";
    std::string err;
    const fs::path out = outFolder();
    EXPECT_EQ(runAsUser("recover --image '" + allowed_.string() + "' --dest '" + out.string() + "' --yes", allowed_, err), 0)
        << err;
    EXPECT_NE(calls().find("OpenForBackup"), std::string::npos) << err;
    EXPECT_TRUE(fs::exists(out / "My Recovered Device/Vudev Azoz")) << err;
}

TEST_F(UDisks2AccessTest, ARefusedAuthorisationIsSaidAndNothingIsRead) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
    if (!fs::exists(binDir() / "camrescue-cli")) GTEST_SKIP() << "camrescue-cli is not built";
    std::string err;
    const fs::path out = outFolder();
    const int status = runAsUser("recover --drive E --dest '" + out.string() + "' --deep-scan --yes", refused_, err);
    EXPECT_EQ(status, 2) << err;
    EXPECT_NE(err.find("Reading " + refused_.string() + " was not authorised"), std::string::npos) << err;
    EXPECT_NE(err.find("Nothing was read."), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(out / "My Recovered Device/Vudev Azoz")) << err;
    EXPECT_FALSE(fs::exists(out / "My Recovered Device/Deep Scan")) << err;

    // Erase: refused before a byte is written.
    const std::string before = sha256File(refused_);
    EXPECT_NE(runAsUser("erase --drive E --yes", refused_, err), 0);

    // A refusal is said once, and nothing more is said or asked: no failed
    // opens after it, no question whether to erase.
    const fs::path copy = dir_ / "home/copy.img";
    for (const std::string& command : {std::string("erase --drive E"), "backup --drive E --to '" + copy.string() + "'"}) {
        EXPECT_EQ(runAsUser(command, refused_, err), 2) << command << "\n" << err;
        std::size_t lines = 0;
        for (char c : err) lines += c == '\n';
        EXPECT_EQ(lines, 2u) << command << "\n" << err;
        EXPECT_NE(err.find("was not authorised"), std::string::npos) << command << "\n" << err;
        EXPECT_EQ(err.find("cannot be opened"), std::string::npos) << command << "\n" << err;
        EXPECT_EQ(err.find("Do you want"), std::string::npos) << command << "\n" << err;
    }
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_NE(err.find("was not authorised"), std::string::npos) << err;
    EXPECT_EQ(sha256File(refused_), before);
}

TEST_F(UDisks2AccessTest, EraseAsksToWriteOnlyForTheWrite) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
    if (!fs::exists(binDir() / "camrescue-cli")) GTEST_SKIP() << "camrescue-cli is not built";
    std::string err;
    EXPECT_EQ(runAsUser("erase --drive E --yes", allowed_, err), 0) << err;
    EXPECT_NE(calls().find("OpenForRestore"), std::string::npos);
    // Past the reserved sectors the card is zeros now.
    const std::vector<std::uint8_t> after = readFileBytes(allowed_);
    // Guards the next check, which steps back 4096 bytes from the end and needs a file at least
    // that long.
    ASSERT_GT(after.size(), 1u << 20);
    EXPECT_TRUE(std::all_of(after.end() - 4096, after.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST_F(UDisks2AccessTest, DiscoveryListsTheCardsTheServiceKnows) {
    // An empty optional means that the service did not answer, which is not the same as an answer
    // without drives.
    const std::optional<UDisks2Objects> objects = UDisks2ManagedObjects();
    ASSERT_TRUE(objects) << "the object manager did not answer";
    // Not the system disk nor its partition, not the loop device, not a card's
    // disk beside its partition; the reader without a card has no medium.
    struct Want {
        // Letters are given from D onwards in the order of the list. A reader without a card keeps
        // its letter and model but has an empty source.
        char letter;
        std::string source, model, label, fileSystem;
    } want[] = {
        {'D', allowed_.string(), "Generic Card Reader", "CAMERA", "vfat"},
        {'E', denied_.string(), "Generic Other Reader", "", ""},
        {'F', "/dev/mmcblk0p1", "Generic SD/MMC", "EOS_DIGITAL", "exfat"},
        {'G', refused_.string(), "Generic Other Reader", "CAMERA", "vfat"},
        {'H', "", "Generic Empty Reader", "", ""},
    };
    // The second argument names the system's disks. It is empty here, so whatever is missing from
    // the list was left out because of what the service says about it.
    const std::vector<DriveEntry> drives = DrivesFromUDisks2(*objects, {});
    // Has to stop the test on a mismatch, because the loop uses the same index for both lists.
    ASSERT_EQ(drives.size(), std::size(want));
    for (std::size_t i = 0; i < drives.size(); ++i) {
        SCOPED_TRACE(want[i].letter);
        EXPECT_EQ(drives[i].letter, want[i].letter);
        EXPECT_EQ(drives[i].sourcePath, want[i].source);
        EXPECT_EQ(drives[i].type, DriveType::Removable);
        EXPECT_EQ(drives[i].model, want[i].model);
        EXPECT_EQ(drives[i].label, want[i].label);
        EXPECT_EQ(drives[i].fileSystem, want[i].fileSystem);
    }
    // A disk named among the system's is never listed.
    EXPECT_EQ(DrivesFromUDisks2(*objects, {"mmcblk0"}).size(), std::size(want) - 1);

    // The program's drive map takes them when discovery is on.
    ScopedEnv discovery("CAMRESCUE_DRIVES", nullptr);
    // Drops the map built earlier, so that the next lookup builds it anew under the changed
    // environment.
    DriveMap::instance().reset();
    const std::optional<DriveEntry> d = DriveMap::instance().entry('D');
    ASSERT_TRUE(d);
    EXPECT_EQ(d->sourcePath, allowed_.string());
    EXPECT_EQ(d->label, "CAMERA");
    // The map is shared by the whole process, so the drives found here must not stay in it for
    // later tests.
    DriveMap::instance().reset();

    // camrescue-cli list-drives names the reader and the card's label.
    if (!fs::exists(binDir() / "camrescue-cli")) return;
    // Runs as the test's own user. CAMRESCUE_DRIVES is unset for the child too, so that it has to
    // discover the drives itself.
    std::string out;
    EXPECT_EQ(runCommand("env -u CAMRESCUE_DRIVES LC_ALL=C HOME='" + dir_.path().string() + "' DBUS_SYSTEM_BUS_ADDRESS='" +
                             address_ + "' '" + (binDir() / "camrescue-cli").string() + "' list-drives 2>&1",
                         &out),
              0)
        << out;
    // Searched as one string: the three lines must follow each other directly and in this order.
    EXPECT_NE(out.find("  Source:           " + allowed_.string() + "\n  Reader:           Generic Card Reader\n"
                       "  Volume label:     CAMERA\n"),
              std::string::npos)
        << out;
}

TEST_F(UDisks2AccessTest, AStickPluggedInAndPulledOutReachesTheWatcher) {
    // The callback raises the count while this thread sleeps in waitFor, so it has to be atomic.
    // It is declared before the watcher and therefore outlives it.
    std::atomic<int> changes{0};
    DriveWatcher watcher([&] { ++changes; });
    // Makes sure the changes counted below come from the service and not from another way of
    // watching.
    ASSERT_EQ(watcher.source(), DriveWatcher::Source::UDisks2);
    // Polls for up to 500 times 10 ms, five seconds. The count is never set back, so n is the
    // total since the start of the test, and extra changes do no harm.
    const auto waitFor = [&](int n) {
        for (int i = 0; i < 500 && changes < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return changes >= n;
    };
    // Asks the service afresh on every call. No answer counts as not listed.
    const auto listed = [](const std::string& source) {
        const std::optional<UDisks2Objects> objects = UDisks2ManagedObjects();
        if (!objects) return false;
        for (const DriveEntry& e : DrivesFromUDisks2(*objects, {}))
            if (e.sourcePath == source) return true;
        return false;
    };
    EXPECT_FALSE(listed("/dev/sdz"));
    ::kill(mock_, SIGUSR1);   // the stick's drive and its block device come
    // Two changes, one for the drive and one for its block device. Their removal brings two more,
    // which is why the later wait is for four.
    ASSERT_TRUE(waitFor(2)) << "InterfacesAdded did not reach the watcher";
    EXPECT_TRUE(listed("/dev/sdz"));
    ::kill(mock_, SIGUSR2);   // and go
    ASSERT_TRUE(waitFor(4)) << "InterfacesRemoved did not reach the watcher";
    EXPECT_FALSE(listed("/dev/sdz"));
}

}  // namespace
}  // namespace camrescue::test
