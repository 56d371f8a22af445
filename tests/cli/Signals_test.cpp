// Ending the command line from outside (systemd's SIGTERM, a closed
// terminal's SIGHUP) during the Deep Scan: it stops as on Ctrl-C, with exit
// code 3, a whole report and the check index of what it saved.

#include "support/TestSupport.h"

#include "camrescue/verify/CheckIndex.h"

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace camrescue::test {
namespace {

namespace fs = std::filesystem;

TEST(Signals, TermAndHangUpDuringTheDeepScanStopItWithAReportAndACheckIndex) {
    const fs::path cli = binDir() / "camrescue-cli";
    const fs::path card = fixturesDir() / "fat16_s4_quickformat.img";
    if (!fs::exists(cli)) GTEST_SKIP() << "camrescue-cli is not built";
    if (!fs::exists(card)) GTEST_SKIP() << "fixture images not generated";
    TempDir dir;
    const std::string env = "LC_ALL=C ASAN_OPTIONS=detect_leaks=0 CAMRESCUE_REGISTRY='" + (dir / "registry").string() +
                            "' HOME='" + dir.path().string() + "' ";
    ASSERT_EQ(runCommand(env + "'" + cli.string() + "' install >/dev/null 2>&1"), 0);
    for (const int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        const fs::path dest = dir / std::to_string(sig), report = dir / (std::to_string(sig) + ".json");
        int err[2];
        ASSERT_EQ(::pipe(err), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::dup2(err[1], STDERR_FILENO);
            ::close(err[0]);
            // A slow reader (20 ms a read), so that the signal lands inside the scan.
            const std::string c = "exec env " + env + "CAMRESCUE_DRIVES='E=" + card.string() + ",removable,slow=20000' '" +
                                  cli.string() + "' recover --drive E --deep-scan-only --yes --dest '" + dest.string() +
                                  "' --report '" + report.string() + "' >/dev/null";
            ::execl("/bin/sh", "sh", "-c", c.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(err[1]);
        // Sent once the scan has begun and said so.
        FILE* progress = ::fdopen(err[0], "r");
        std::string said;
        bool scanning = false;
        for (int ch; !scanning && (ch = std::fgetc(progress)) != EOF;) {
            said += static_cast<char>(ch);
            scanning = said.find("Scanning the drive") != std::string::npos;
        }
        ASSERT_TRUE(scanning) << said;
        ::kill(pid, sig);
        for (int ch; (ch = std::fgetc(progress)) != EOF;) said += static_cast<char>(ch);
        std::fclose(progress);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status)) << said;
        EXPECT_EQ(WEXITSTATUS(status), 3) << said;
        std::ifstream in(report);
        const nlohmann::json r = nlohmann::json::parse(in);
        EXPECT_EQ(r["passes"]["deep_scan"], "stopped");
        EXPECT_TRUE(fs::exists(dest / "My Recovered Device/Deep Scan" / verify::kCheckIndexName) || r["files"].empty())
            << said;
    }
}

}  // namespace
}  // namespace camrescue::test
