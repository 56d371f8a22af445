// camrescue-cli recover and install, run as the user runs them.

#include "support/TestSupport.h"

#include "camrescue/verify/CheckIndex.h"
#include "camrescue/verify/FileCheck.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>

namespace camrescue::test {
namespace {

namespace fs = std::filesystem;

// Each test starts the built program through the shell and judges it by its exit status, its two
// output streams and the files left on disk. The settings store, home folder and results lie below
// `dir_`, so tests share only the fixture images; that is why an image's checksum is compared
// before and after a run.
class RecoverCliTest : public ::testing::Test {
protected:
    // GTEST_SKIP returns from SetUp and keeps the test body from running, so a tree without the
    // built program or the generated images shows skipped tests instead of failures.
    void SetUp() override {
        if (!fs::exists(binDir() / "camrescue-cli")) GTEST_SKIP() << "camrescue-cli is not built";
        if (!fs::exists(fixturesDir() / "fat16_s4_camera.img")) GTEST_SKIP() << "fixture images not generated";
        // Shell assignments that go in front of the command, hence the trailing space. The C
        // locale fixes the wording the tests compare, such as "Not a directory"; `detect_leaks=0`
        // keeps the leak check of an AddressSanitizer build from altering the exit status.
        env_ = "LC_ALL=C LANG=C ASAN_OPTIONS=detect_leaks=0 CAMRESCUE_REGISTRY='" + (dir_ / "registry").string() +
               "' HOME='" + dir_.path().string() + "' ";
        // Install has to come before the recoveries: it fills this test's own settings store, and
        // a run against an empty store ends with status 1. A fatal failure here also keeps the
        // test body from running.
        ASSERT_EQ(run("install").status, 0);
    }

    // The streams stay apart because the tests expect the summary counts on standard output and
    // the questions and refusals on standard error.
    struct Result {
        int status = 0;
        std::string out, err;
    };

    // prefix: a command the program runs under (flock, unshare ...).
    Result run(const std::string& args, const std::string& extraEnv = "", const std::string& prefix = "") {
        // One file serves all runs of a test. The shell's redirection empties it each time, so
        // `err` holds the messages of the latest run only.
        const fs::path errFile = dir_ / "stderr.txt";
        Result r;
        // The order counts. `extraEnv` follows `env_`, so a variable set in both takes the later
        // value, and `prefix` follows the assignments, so the wrapping command inherits them and
        // hands them on. Standard input is /dev/null: a question meets end of file instead of
        // blocking the test. Paths are put in single quotes and so must not contain one.
        r.status = runCommand(env_ + extraEnv + " " + prefix + " '" + (binDir() / "camrescue-cli").string() + "' " + args +
                                  " </dev/null 2>'" + errFile.string() + "'",
                              &r.out);
        std::ifstream e(errFile);
        std::stringstream ss;
        ss << e.rdbuf();
        r.err = ss.str();
        return r;
    }

    // The files a run saved into a result folder (its check index is not one of them).
    static std::size_t count(const fs::path& folder) {
        // The directory iterator would throw on a missing folder. Returning 0 lets a pass that
        // saved nothing be counted whether or not its folder was made.
        if (!fs::exists(folder)) return 0;
        // Looks at direct entries only, so a subfolder would count as one however many files it
        // holds.
        return static_cast<std::size_t>(std::count_if(fs::directory_iterator(folder), fs::directory_iterator(),
                                                      [](const fs::directory_entry& e) {
                                                          return e.path().filename() != ".camrescue-check.json";
                                                      }));
    }

    TempDir dir_;
    std::string env_;
};

TEST_F(RecoverCliTest, BothPassesOnAnImage) {
    const fs::path image = fixturesDir() / "fat16_s4_camera.img";
    // Taken before the run, since a later checksum could not show that the run itself had changed
    // the image.
    const std::string before = sha256File(image);
    const fs::path out = dir_ / "out";
    // Every file on this card comes back by name, so the Deep Scan saves
    // them a second time only when told to: both passes then have files.
    const Result r =
        run("recover --image '" + image.string() + "' --dest '" + out.string() + "' --deep-scan --yes --keep-duplicates");
    EXPECT_EQ(r.status, 0) << r.err;
    // The expected texts are built from what is on disk, so the fixture can gain files without an
    // edit here. With 12 and 3 files in the two folders, the output must say "Vudev Azoz: 12
    // files", "Deep Scan: 3 files" and "Total: 15 files".
    const std::size_t turbo = count(out / "My Recovered Device/Vudev Azoz");
    const std::size_t deep = count(out / "My Recovered Device/Deep Scan");
    // These lower bounds are needed because two empty folders and a printed total of 0 would agree
    // with each other and pass the checks below.
    EXPECT_GT(turbo, 5u);
    EXPECT_GT(deep, 0u);
    EXPECT_NE(r.out.find("Vudev Azoz: " + std::to_string(turbo) + " files"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Deep Scan: " + std::to_string(deep) + " files"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Total: " + std::to_string(turbo + deep) + " files"), std::string::npos) << r.out;
    EXPECT_EQ(sha256File(image), before) << "the source is never written";
}

// The pass left out must not even make its folder. `fs::exists` is asked rather than `count`,
// which gives 0 for a missing folder and an empty one alike.
TEST_F(RecoverCliTest, FileSystemPassAloneAndDeepScanAlone) {
    const fs::path image = fixturesDir() / "fat16_s4_camera.img";
    const fs::path a = dir_ / "a";
    Result r = run("recover --image '" + image.string() + "' --dest '" + a.string() + "' --no-deep-scan");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_GT(count(a / "My Recovered Device/Vudev Azoz"), 5u);
    EXPECT_FALSE(fs::exists(a / "My Recovered Device/Deep Scan"));

    // A second destination keeps the first run's files out of this count. With no file system pass
    // there are no named copies either, so the Deep Scan saves these files without
    // `--keep-duplicates`.
    const fs::path b = dir_ / "b";
    r = run("recover --image '" + image.string() + "' --dest '" + b.string() + "' --deep-scan-only");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(b / "My Recovered Device/Vudev Azoz"));
    EXPECT_GT(count(b / "My Recovered Device/Deep Scan"), 5u);
}

TEST_F(RecoverCliTest, RefusedAndFailedRunsExitNonZero) {
    // The image stands in for a device: CAMRESCUE_DRIVES maps a letter to it as `letter=path`,
    // followed by comma-separated properties such as `cdrom` or `removable`, so no real drive is
    // needed.
    const fs::path image = fixturesDir() / "fat16_s4_camera.img";
    // A CD-ROM drive is refused.
    Result r = run("recover --drive D --dest '" + (dir_ / "cd").string() + "' --yes",
                   "CAMRESCUE_DRIVES='D=" + image.string() + ",cdrom'");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("CD-ROM"), std::string::npos) << r.err;
    // No such image.
    r = run("recover --image '" + (dir_ / "missing.img").string() + "' --yes");
    EXPECT_NE(r.status, 0);
    // A reader that vanishes before the Deep Scan's first chunk.
    r = run("recover --drive E --dest '" + (dir_ / "gone").string() + "' --deep-scan-only --yes",
            "CAMRESCUE_DRIVES='E=" + image.string() + ",removable,gone=1'");
    EXPECT_NE(r.status, 0);
}

TEST_F(RecoverCliTest, ARunWithoutTheCatalogueIsNoSuccess) {
    // No registration in this settings store: no type is wanted, so "0 files"
    // would say nothing about the card.
    const fs::path image = fixturesDir() / "fat16_s4_camera.img";
    // This registry path is assigned after the one in `env_` and wins. The install done by SetUp
    // went into the other store, so this one stays unregistered.
    const Result r = run("recover --image '" + image.string() + "' --dest '" + (dir_ / "out").string() + "' --deep-scan --yes",
                         "CAMRESCUE_REGISTRY='" + (dir_ / "empty-registry").string() + "'");
    // Status 1 is asked for exactly; the tests for unusable destinations and images expect 2
    // instead.
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.err.find("the file type catalogue could not be loaded"), std::string::npos) << r.err;
}

// --quiet leaves the summary and nothing else; --verbose adds a line for each
// file saved, with its status and its name on the card.
TEST_F(RecoverCliTest, QuietAndVerboseSayLessAndMore) {
    const fs::path image = fixturesDir() / "fat16_s4_camera.img";
    const Result quiet = run("recover --image '" + image.string() + "' --dest '" + (dir_ / "q").string() + "' --yes --quiet");
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
    EXPECT_NE(quiet.out.find("Total: "), std::string::npos) << quiet.out;
    const Result verbose =
        run("recover --image '" + image.string() + "' --dest '" + (dir_ / "v").string() + "' --yes --verbose");
    ASSERT_EQ(verbose.status, 0) << verbose.err;
    std::size_t lines = 0;
    for (std::size_t at = verbose.out.find("Saved: complete\t"); at != std::string::npos;
         at = verbose.out.find("Saved: complete\t", at + 1))
        ++lines;
    EXPECT_EQ(lines, count(dir_ / "v" / "My Recovered Device/Vudev Azoz")) << verbose.out;
    EXPECT_NE(verbose.out.find("\tDCIM/100CANON/IMG_0001.JPG\n"), std::string::npos) << verbose.out;
    EXPECT_NE(verbose.err.find("Scanning the drive"), std::string::npos);
}

// A person's old registration names a catalogue library that is gone (a
// build folder since removed); the package's registration in the system
// store is used, and the run works.
TEST_F(RecoverCliTest, AStaleOwnRegistrationGivesWayToTheSystemOne) {
    const fs::path image = fixturesDir() / "fat16_s4_camera.img";
    const fs::path old = dir_ / "old-build";
    fs::create_directories(old);
    fs::copy_file(binDir() / "libsigcat.so.1", old / "libsigcat.so");
    const std::string stale = "CAMRESCUE_REGISTRY='" + (dir_ / "stale-registry").string() + "'";
    ASSERT_EQ(run("install --library '" + (old / "libsigcat.so").string() + "'", stale).status, 0);
    fs::remove_all(old);
    const std::string both = stale + " CAMRESCUE_SYSTEM_REGISTRY='" + (dir_ / "system-registry").string() + "'";
    ASSERT_EQ(run("install --system", both).status, 0);
    const Result r = run("recover --image '" + image.string() + "' --dest '" + (dir_ / "out").string() + "' --yes", both);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_GT(count(dir_ / "out" / "My Recovered Device/Vudev Azoz"), 5u);
}

// A command line the program cannot take is refused (exit 2) with its name
// before the reason; --help and --version print and succeed.
TEST_F(RecoverCliTest, UsageMistakesAreRefusedAndHelpAndVersionSucceed) {
    const Result r = run("recovr --image card.img");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("camrescue-cli: unknown command 'recovr'; commands: list-drives, recover, install"),
              std::string::npos)
        << r.err;
    struct Case {
        const char* args;
        int status;
        const char* says;   // in the output (status 0) or the error stream
    } cases[] = {
        {"", 2, "camrescue-cli: A subcommand is required"},
        {"recover --no-such-option", 2, "camrescue-cli: The following argument was not expected: --no-such-option"},
        {"recover --check slow", 2, "camrescue-cli: --check: slow not in {auto,full,fast}"},
        {"--version", 0, "camrescue-cli 4."},
        {"recover --help", 0, "--check"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Result k = run(c.args);
        EXPECT_EQ(k.status, c.status) << k.err;
        EXPECT_NE((c.status == 0 ? k.out : k.err).find(c.says), std::string::npos) << k.out << k.err;
    }
}

// What a run does to a destination with earlier results, the person's own
// files and links in it, or a destination it cannot use: what it prints, its
// exit code, what is on disk afterwards, and the card image never written.
TEST_F(RecoverCliTest, EarlierResultsAndUnusableDestinations) {
    const fs::path image = fixturesDir() / "fat16_s4_camera.img";
    const std::string imageSum = sha256File(image);
    const bool root = ::geteuid() == 0;
    // A private mount namespace (a user namespace too, without root) for a
    // read-only or full file system mounted over the destination.
    const std::string unshare = root ? "unshare -m" : "unshare -rm";
    const auto mountedOver = [&](const fs::path& folder, const std::string& options, const std::string& then) {
        return unshare + " sh -c \"mount -t tmpfs -o " + options + " tmpfs '" + folder.string() + "' && " + then +
               "exec \\\"\\$@\\\"\" sh";
    };
    const fs::path probe = dir_ / "mount-probe";
    fs::create_directories(probe);
    const bool canMount = runCommand(mountedOver(probe, "ro", "") + " true >/dev/null 2>&1") == 0;

    // Planted below each case's folder; each file holds its own relative path.
    const std::vector<std::string> earlier = {"dest/My Recovered Device/Vudev Azoz/IMG_9999.JPG",
                                              "dest/My Recovered Device/Deep Scan/00001.JPG",
                                              "dest/My Recovered Device/Deep Scan/000002.partial.JPG"};
    // What an earlier run made is named in its folder's check index (a
    // partial file, never completed, is not: it stays).
    const std::vector<std::string> indexed = {earlier[0], earlier[1]};
    const std::vector<std::string> own = {"dest/My Recovered Device/Vudev Azoz/mine/a.txt",
                                          "dest/My Recovered Device/Deep Scan/notes.txt",
                                          "dest/My Recovered Device/Deep Scan/1234.JPG", "outside.txt"};
    const std::string ownLink = "dest/My Recovered Device/Vudev Azoz/link.JPG";  // -> outside.txt
    const std::string linkedTurbo = "elsewhere/Vudev Azoz/IMG_9999.JPG";
    const std::string linkedDeep = "elsewhere/00001.JPG";
    const auto plus = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };

    struct Case {
        const char* name;
        std::vector<std::string> files;  // planted
        std::string link;                // planted symbolic link: "path>target"
        std::string args;
        std::string dest = "dest";       // --dest below the case folder; "" gives --dest ''
        int status;
        std::vector<std::string> errHas;  // "{dest}" stands for the destination
        std::vector<std::string> errHasNot;
        std::vector<std::string> gone;    // planted files deleted; every other one is kept as it was
        std::function<std::string(const fs::path& folder)> prefix = nullptr;
        bool skip = false;
        bool noWritePermission = false;  // the destination folder is made read-only first
    };
    const std::string question = "Do you want to delete them before this recovery starts?\n\n{dest}/My Recovered Device";
    const std::string notRead = "sectors of 512 bytes";  // printed once the card is opened
    const Case cases[] = {
        {"--yes keeps everything", plus(earlier, own), ownLink + ">outside.txt", "--no-deep-scan --yes", "dest", 0,
         {question + " -> No"}, {}, {}},
        {"--replace-previous deletes the earlier results only", plus(earlier, own), ownLink + ">outside.txt",
         "--no-deep-scan --replace-previous", "dest", 0, {question + " -> Yes"}, {"symbolic link"}, indexed},
        {"a linked My Recovered Device is never followed", {linkedTurbo, "elsewhere/Deep Scan/00001.JPG"},
         "dest/My Recovered Device>elsewhere", "--no-deep-scan --replace-previous --yes", "dest", 0,
         {"{dest}/My Recovered Device is a symbolic link. Nothing is deleted through it"}, {"Do you want to delete"}, {}},
        {"a linked Deep Scan is never followed", {earlier[0], linkedDeep}, "dest/My Recovered Device/Deep Scan>elsewhere",
         "--no-deep-scan --replace-previous", "dest", 0,
         {question + " -> Yes", "{dest}/My Recovered Device/Deep Scan is a symbolic link"}, {}, {earlier[0]}},
        {"a destination that is a file", {"dest"}, "", "--yes --replace-previous", "dest", 2,
         {"camrescue-cli: The destination folder {dest} cannot be used: Not a directory."}, {notRead}, {}},
        {"a destination below a file", {"dest"}, "", "--yes", "dest/sub", 2,
         {"camrescue-cli: The destination folder {dest} cannot be used: Not a directory."}, {notRead}, {}},
        {"an empty --dest", {}, "", "--yes", "", 2, {"--dest is empty"}, {notRead}, {}},
        {"another run holds the destination", earlier, "", "--yes --replace-previous", "dest", 2,
         {"camrescue-cli: Another recovery is writing into {dest}/My Recovered Device."}, {notRead, "-> Yes"}, {},
         [](const fs::path& folder) {
             return "flock -x '" + (folder / "dest/My Recovered Device/.camrescue.lock").string() + "'";
         }},
        {"a read-only destination", {"dest/.keep"}, "", "--yes", "dest", 2,
         {"camrescue-cli: The destination folder {dest}/My Recovered Device cannot be used: Read-only file system."},
         {notRead}, {},
         [&](const fs::path& folder) { return mountedOver(folder / "dest", "ro", ""); }, !canMount},
        {"a full destination", {"dest/.keep"}, "", "--yes", "dest", 2,
         {"camrescue-cli: The destination folder {dest}/My Recovered Device cannot be used: No space left on device."},
         {notRead}, {},
         [&](const fs::path& folder) {
             return mountedOver(folder / "dest", "size=8k",
                                "(head -c 1048576 /dev/zero >'" + (folder / "dest/fill").string() + "') 2>/dev/null; ");
         },
         !canMount},
        // Root may write anywhere; the permission is only tested for others.
        {"a destination without write permission", {"dest/.keep"}, "", "--yes", "dest", 2,
         {"camrescue-cli: The destination folder {dest}/My Recovered Device cannot be used: Permission denied."},
         {notRead}, {}, nullptr, root, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.skip) {
            std::cout << "(not tested here: " << c.name << ")\n";
            continue;
        }
        const fs::path folder = dir_ / ("case" + std::to_string(&c - cases));
        fs::create_directories(folder);
        for (const std::string& f : c.files) {
            fs::create_directories((folder / f).parent_path());
            std::ofstream(folder / f) << f;
        }
        std::vector<verify::CheckedFile> saved;
        for (const std::string& f : c.files)
            if (std::find(indexed.begin(), indexed.end(), f) != indexed.end())
                saved.push_back({(folder / f).string(), verify::CheckFile((folder / f).string())});
        ASSERT_EQ(verify::WriteCheckIndexes(saved), "");
        if (!c.link.empty()) {
            const auto gt = c.link.find('>');
            fs::create_directories((folder / c.link.substr(0, gt)).parent_path());
            fs::create_symlink(folder / c.link.substr(gt + 1), folder / c.link.substr(0, gt));
        }
        if (c.noWritePermission)
            fs::permissions(folder / "dest", fs::perms::owner_read | fs::perms::owner_exec);
        const fs::path dest = folder / c.dest;
        const Result r = run("recover --image '" + image.string() + "' --dest '" + (c.dest.empty() ? "" : dest.string()) +
                                 "' " + c.args,
                             "", c.prefix ? c.prefix(folder) : "");
        EXPECT_EQ(r.status, c.status) << r.err;
        const auto expand = [&](std::string t) {
            for (auto at = t.find("{dest}"); at != std::string::npos; at = t.find("{dest}"))
                t.replace(at, 6, dest.string());
            return t;
        };
        for (const std::string& t : c.errHas) EXPECT_NE(r.err.find(expand(t)), std::string::npos) << expand(t) << "\n" << r.err;
        for (const std::string& t : c.errHasNot) EXPECT_EQ(r.err.find(expand(t)), std::string::npos) << t << "\n" << r.err;
        for (const std::string& f : c.files) {
            const bool deleted = std::find(c.gone.begin(), c.gone.end(), f) != c.gone.end();
            std::error_code ec;
            if (deleted) {
                EXPECT_FALSE(fs::exists(fs::symlink_status(folder / f, ec))) << f;
                continue;
            }
            std::ifstream in(folder / f);
            std::stringstream content;
            content << in.rdbuf();
            EXPECT_EQ(content.str(), f) << f << " is kept as it was";
        }
        if (!c.link.empty()) EXPECT_TRUE(fs::is_symlink(folder / c.link.substr(0, c.link.find('>')))) << "the link itself stays";
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add);
        EXPECT_EQ(sha256File(image), imageSum) << "the card image is never written";
    }
}

// What a card holds and what a run makes of it: each image is made by real
// tools; for each, what is printed, the exit code, that the counts printed are
// the files on disk, and the image never written.
TEST_F(RecoverCliTest, WhatTheCardHoldsAndWhatComesBack) {
    CAMRESCUE_REQUIRE_TESTDATA();
    if (!haveTool("mkfs.fat") || !haveTool("mcopy") || !haveTool("sfdisk")) GTEST_SKIP() << "dosfstools, mtools or fdisk missing";
    std::vector<std::string> photos;
    for (const auto& e : fs::directory_iterator(testDataDir() / "jpeg"))
        if (e.path().extension() == ".jpg" || e.path().extension() == ".JPG") photos.push_back(e.path().string());
    // Directory order is unspecified. Sorting makes an index name the same photo on each run over
    // the same folder.
    std::sort(photos.begin(), photos.end());
    // `copy` indexes `photos` unchecked, and the two-partition image needs indices 0 to 4.
    ASSERT_GE(photos.size(), 5u);
    const auto q = [](const std::string& p) { return "'" + p + "'"; };
    // mcopy of photos [from, to) into the volume at byte offset `at`.
    const auto copy = [&](const fs::path& img, std::size_t from, std::size_t to, std::uint64_t at = 0) {
        // mtools takes the start of a volume inside an image as `file@@bytes`; at offset 0 the
        // suffix is left out.
        std::string cmd = "MTOOLS_SKIP_CHECK=1 mcopy -i " + q(img.string() + (at ? "@@" + std::to_string(at) : ""));
        for (std::size_t i = from; i < to; ++i) cmd += " " + q(photos[i]);
        return cmd + " ::/";
    };
    // The bytes-per-sector field (offset 11) set to 4096.
    const auto wrongSectorSize = [&](const fs::path& img) {
        // The field is little-endian and the escapes are octal: bytes 0 and 16 give 16 * 256 =
        // 4096. `conv=notrunc` keeps dd from cutting off the rest of the image. It has to run
        // after the photos are copied, as mcopy relies on this field.
        return "printf '\\000\\020' | dd of=" + q(img.string()) + " bs=1 seek=11 conv=notrunc status=none";
    };

    // Two FAT16 partitions: two photos in the first, three in the second.
    const auto twoPartitions = [&](const fs::path& img) {
        // The starting sectors appear in the partition table, in `--offset`, and times 512 as byte
        // offsets for `copy`: 2048 * 512 = 1048576. They must change together. The 64 MiB size is
        // also the 131072 sectors one case expects to be printed.
        return "truncate -s 64M " + q(img.string()) +
               " && printf 'label: dos\\nstart=2048, size=32768, type=c\\nstart=36864, size=28672, type=e\\n' | sfdisk -q " +
               q(img.string()) + " && mkfs.fat -F 16 --offset 2048 " + q(img.string()) + " 32768 >/dev/null && " +
               "mkfs.fat -F 16 --offset 36864 " + q(img.string()) + " 14336 >/dev/null && " + copy(img, 0, 2, 2048 * 512) +
               " && " + copy(img, 2, 5, 36864 * 512);
    };

    struct Case {
        const char* name;
        std::function<std::string(const fs::path& img)> make;  // shell command that makes the image
        std::string args;
        int status;
        std::vector<std::string> has;  // in stdout + stderr
        long turbo = -1, deep = -1;    // files expected on disk (-1: not checked)
        const char* tool = nullptr;    // needed beyond the above
    };
    // An image without one whole sector is refused with 2, while a readable card with nothing on
    // it succeeds with 0 files. For the two partitions, two photos come back by name from the
    // first; `--whole-disk` adds the three of the second through the Deep Scan, which makes 5.
    const Case cases[] = {
        {"an empty image", [](const fs::path& img) { return "truncate -s 0 '" + img.string() + "'"; }, "--yes", 2,
         {"holds no whole sector", "there is nothing to search"}},
        {"a 100-byte image", [](const fs::path& img) { return "head -c 100 /dev/urandom >'" + img.string() + "'"; }, "--yes", 2,
         {"holds no whole sector"}},
        {"a blank card", [](const fs::path& img) { return "truncate -s 8M '" + img.string() + "'"; }, "--yes", 0,
         {"Total: 0 files"}, 0, 0},
        {"ext4", [](const fs::path& img) { return "truncate -s 8M '" + img.string() + "' && mkfs.ext4 -q -F '" + img.string() + "'"; },
         "--yes", 0, {"This card holds an ext2/3/4 file system", "Deep Scan"}, 0, 0, "mkfs.ext4"},
        {"FAT32 with a wrong sector size", [&](const fs::path& img) {
             return "truncate -s 64M " + q(img.string()) + " && mkfs.fat -F 32 " + q(img.string()) + " >/dev/null && " +
                    copy(img, 0, 4) + " && " + wrongSectorSize(img);
         }, "--yes", 0, {"sectors of 512 bytes", "Vudev Azoz: 4 files", "Total: 4 files"}, 4, 0},
        {"FAT16 with a wrong sector size", [&](const fs::path& img) {
             return "truncate -s 32M " + q(img.string()) + " && mkfs.fat -F 16 " + q(img.string()) + " >/dev/null && " +
                    copy(img, 0, 3) + " && " + wrongSectorSize(img);
         }, "--yes", 0, {"sectors of 512 bytes", "Vudev Azoz: 3 files", "Total: 3 files"}, 3, 0},
        {"two partitions", twoPartitions, "--yes", 0, {"Partition 2 of the image", "--whole-disk lets the Deep Scan cover every partition", "Total: 2 files"}, 2, 0},
        {"two partitions, --whole-disk", twoPartitions, "--yes --whole-disk", 0, {"the Deep Scan covers it", "The Deep Scan covers the whole disk: 131072 sectors", "Total: 5 files"}, 2, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.tool && !haveTool(c.tool)) {
            std::cout << "(not tested here: " << c.name << ", " << c.tool << " missing)\n";
            continue;
        }
        const fs::path folder = dir_ / ("card" + std::to_string(&c - cases));
        fs::create_directories(folder);
        const fs::path img = folder / "card.img";
        std::string made;
        // Stops the whole test with the tools' output, since without the image there is nothing to
        // check.
        ASSERT_EQ(runCommand(c.make(img) + " 2>&1", &made), 0) << made;
        // Each row has its own image, so the checksum is taken here, between making it and running
        // the program.
        const std::string sum = sha256File(img);
        const fs::path dest = folder / "dest";
        const Result r = run("recover --image " + q(img.string()) + " --dest " + q(dest.string()) + " " + c.args);
        const std::string all = r.out + r.err;
        EXPECT_EQ(r.status, c.status) << all;
        for (const std::string& t : c.has) EXPECT_NE(all.find(t), std::string::npos) << t << "\n" << all;
        const std::size_t turbo = count(dest / "My Recovered Device/Vudev Azoz");
        const std::size_t deep = count(dest / "My Recovered Device/Deep Scan");
        // -1 has to be caught before the cast, which would turn it into a huge unsigned number.
        if (c.turbo >= 0) {
            EXPECT_EQ(turbo, static_cast<std::size_t>(c.turbo));
        }
        if (c.deep >= 0) {
            EXPECT_EQ(deep, static_cast<std::size_t>(c.deep));
        }
        // The counts printed are the files on disk.
        if (r.status == 0) {
            EXPECT_NE(r.out.find("Vudev Azoz: " + std::to_string(turbo) + " files"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("Total: " + std::to_string(turbo + deep) + " files"), std::string::npos) << r.out;
        }
        EXPECT_EQ(sha256File(img), sum) << "the card image is never written";
    }
}

}  // namespace
}  // namespace camrescue::test
