// The checks of a run's files on the worker thread, the index beside the
// results that the viewer reads, and which files the viewer shows from it.

#include "support/TestSupport.h"

#include "camrescue/verify/CheckIndex.h"
#include "camrescue/verify/CheckQueue.h"
#include "camrescue/viewer/ShownFiles.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <chrono>
#include <thread>

namespace camrescue::verify {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::writeFileBytes;

// The size is the same for all fakes, so where files are compared by digest and size the digest
// alone decides.
FileCheck fake(CheckStatus status, const std::string& digest) {
    FileCheck c;
    c.status = status;
    c.digest = digest;
    c.size = 10;
    return c;
}

TEST(CheckQueue, ChecksEveryFileInTheOrderGivenAndReportsProgress) {
    // The check runs on a worker thread while the test goes on adding files, so the counter has to
    // be atomic.
    std::atomic<int> calls{0};
    CheckQueue queue([&](const std::string& path, std::int64_t unreadable) {
        ++calls;
        return fake(unreadable > 0 ? CheckStatus::Damaged : CheckStatus::Whole, path);
    });
    // Files 0, 10, 20, 30 and 40 get an unreadable count of 1 and come back damaged: 5 of the 50,
    // leaving 45 whole.
    for (int i = 0; i < 50; ++i) queue.add("f" + std::to_string(i), i % 10 == 0 ? 1 : 0);
    std::size_t lastDone = 0, lastTotal = 0;
    const std::vector<CheckedFile> results = queue.finish([&](std::size_t done, std::size_t total) {
        // Progress may repeat a number but must not go back, and its last report has to cover all
        // 50 files.
        EXPECT_GE(done, lastDone);
        lastDone = done;
        lastTotal = total;
    });
    ASSERT_EQ(results.size(), 50u);
    EXPECT_EQ(calls, 50);
    EXPECT_EQ(lastDone, 50u);
    EXPECT_EQ(lastTotal, 50u);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(results[static_cast<std::size_t>(i)].path, "f" + std::to_string(i));
        EXPECT_EQ(results[static_cast<std::size_t>(i)].check.status, i % 10 == 0 ? CheckStatus::Damaged : CheckStatus::Whole);
    }
    const CheckCounts n = CountChecks(results);
    EXPECT_EQ(CountsText(n), "45 whole, 5 damaged, 0 unchecked");
}

// While more than a few seconds of a fast reader's files wait to be
// checked, video is checked by its key frames; once the checks catch up,
// every frame again.
TEST(CheckQueue, FilesWaitingMakeTheChecksGoByKeyFramesUntilTheyCatchUp) {
    ASSERT_EQ(CheckDepthSetting(), CheckDepth::Auto);
    TempDir dir;
    std::vector<std::string> files;
    for (int i = 0; i < 4; ++i) {
        files.push_back((dir / ("clip" + std::to_string(i) + ".mp4")).string());
        // Sparse: the size counts, not the bytes.
        writeFileBytes(files.back(), {1});
        fs::resize_file(files.back(), CheckQueue::kBehind * 2 / 3);
    }
    std::promise<void> firstStarted, allAdded;
    std::shared_future<void> added = allAdded.get_future().share();
    std::mutex m;
    std::vector<CheckDepth> depths;
    CheckQueue queue(
        [&](const std::string&, std::int64_t) {
            {
                std::lock_guard<std::mutex> lock(m);
                depths.push_back(CurrentCheckDepth());
                if (depths.size() == 1) firstStarted.set_value();
            }
            added.wait();
            return fake(CheckStatus::Whole, "d");
        },
        1);
    queue.add(files[0], 0);
    firstStarted.get_future().wait();
    for (int i = 1; i < 4; ++i) queue.add(files[static_cast<std::size_t>(i)], 0);
    allAdded.set_value();
    queue.finish();
    // Taken with nothing waiting, with 2 and 1 files (more and less than the
    // limit) waiting behind it, with none.
    EXPECT_EQ(depths, (std::vector<CheckDepth>{CheckDepth::Full, CheckDepth::KeyFrames, CheckDepth::Full, CheckDepth::Full}));
}

TEST(CheckQueue, StoppingLeavesTheFilesNotReachedUnchecked) {
    // Each check waits until the stop is asked; the two workers hold one file
    // each then. A check that only starts after the stop is told apart.
    std::promise<void> stopAsked;
    const std::shared_future<void> stopped = stopAsked.get_future().share();
    std::atomic<bool> stop{false};
    CheckQueue queue(
        [&](const std::string& path, std::int64_t) {
            const bool before = !stop;
            stopped.wait();
            return fake(before ? CheckStatus::Whole : CheckStatus::Unchecked, path);
        },
        2);
    for (int i = 0; i < 100; ++i) queue.add("f" + std::to_string(i), 0);
    const std::vector<CheckedFile> results = queue.finish({}, [&] {
        stop = true;
        stopAsked.set_value();
        return false;
    });
    ASSERT_EQ(results.size(), 100u);
    // The two begun before the stop are whole at most; every other file is
    // unchecked: not reached, or reached only as the queue was emptied.
    const CheckCounts n = CountChecks(results);
    EXPECT_LE(n.whole, 2);
    EXPECT_EQ(n.whole + n.unchecked, 100);
}

// The last constructor argument, 3, limits the workers once finish is called. Before that a single
// one runs, so that checking does not compete with a scan in progress.
TEST(CheckQueue, OneWorkerWhileTheScanRunsAndMoreOnceItWaits) {
    std::atomic<int> running{0}, most{0};
    std::atomic<bool> finishing{false};
    std::atomic<int> mostBeforeFinish{0};
    CheckQueue queue(
        [&](const std::string& path, std::int64_t) {
            const int now = ++running;
            int seen = most.load();
            // Raises the maximum without a lock. When another worker changed it in between, the
            // exchange fails and loads the newer value into seen, and the loop tries again if now
            // is still higher.
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            if (!finishing) mostBeforeFinish = most.load();
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
            --running;
            return fake(CheckStatus::Whole, path);
        },
        3);
    for (int i = 0; i < 30; ++i) queue.add("f" + std::to_string(i), 0);
    // At 15 ms a check, about six files are done in this time and over twenty still wait, which
    // leaves enough work for several workers to overlap after finish.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(mostBeforeFinish, 1) << "the scan still runs: one check at a time";
    finishing = true;
    const std::vector<CheckedFile> results = queue.finish();
    EXPECT_GT(most, 1);
    EXPECT_LE(most, 3);
    ASSERT_EQ(results.size(), 30u);
    // With several workers the checks can end out of order; the results must still follow the
    // order of adding.
    for (int i = 0; i < 30; ++i) EXPECT_EQ(results[static_cast<std::size_t>(i)].path, "f" + std::to_string(i));
    EXPECT_EQ(CountChecks(results).whole, 30);
}

// A file moved under another name (a Deep Scan file an old folder names)
// keeps its place and is checked where it lies: still waiting, checked
// already, or being checked at the moment it moves.
TEST(CheckQueue, AMovedFileIsCheckedWhereItLies) {
    std::mutex mutex;
    std::condition_variable wake;
    bool firstStarted = false, firstMayEnd = false;
    std::vector<std::string> checkedPaths;
    CheckQueue queue([&](const std::string& path, std::int64_t) {
        std::unique_lock lock(mutex);
        checkedPaths.push_back(path);
        if (path == "deep/1.jpg") {
            firstStarted = true;
            wake.notify_all();
            wake.wait(lock, [&] { return firstMayEnd; });
        }
        return fake(path.rfind("named/", 0) == 0 ? CheckStatus::Whole : CheckStatus::Unchecked, path);
    });
    queue.add("deep/1.jpg", 0);   // being checked when it moves
    queue.add("deep/2.jpg", 0);   // still waiting
    {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return firstStarted; });
    }
    queue.moved("deep/1.jpg", "named/IMG_0001.JPG");
    queue.moved("deep/2.jpg", "named/IMG_0002.JPG");
    {
        std::lock_guard lock(mutex);
        firstMayEnd = true;
    }
    wake.notify_all();
    const std::vector<CheckedFile> results = queue.finish();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].path, "named/IMG_0001.JPG");
    EXPECT_EQ(results[1].path, "named/IMG_0002.JPG");
    for (const CheckedFile& f : results) EXPECT_EQ(f.check.status, CheckStatus::Whole) << f.path;
    EXPECT_EQ(std::count(checkedPaths.begin(), checkedPaths.end(), "deep/2.jpg"), 0);
    queue.moved("named/IMG_0002.JPG", "named/IMG_0002 (2).JPG");   // checked already: the answer goes with it
    EXPECT_EQ(queue.finish()[1].path, "named/IMG_0002 (2).JPG");
}

// Results are grouped by the folder of each file and stored there under the bare file name. An
// empty string from WriteCheckIndexes means success.
TEST(CheckIndex, EachFolderKeepsTheChecksOfItsFilesAcrossRuns) {
    TempDir dir;
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    for (const char* f : {"a/1.jpg", "a/2.jpg", "b/3.mov"}) writeFileBytes(dir / f, {1, 2, 3});
    FileCheck damaged = fake(CheckStatus::Damaged, "d2");
    damaged.problem = "truncated";
    damaged.detail = "the file ends inside the picture after 48 % of it";
    damaged.offset = 4096;
    damaged.decoded = 0.48;
    ASSERT_EQ(WriteCheckIndexes({{(dir / "a/1.jpg").string(), fake(CheckStatus::Whole, "d1")},
                                 {(dir / "b/3.mov").string(), fake(CheckStatus::Unchecked, "")}}),
              "");
    // A later run into the same folder adds its file; a file deleted since drops out.
    fs::remove(dir / "b/3.mov");
    writeFileBytes(dir / "b/4.mov", {1});
    // This run merges with what the folders already hold. In a, 1.jpg stays although this run did
    // not check it, because the file still exists. In b, 3.mov was deleted, so its entry goes and
    // 4.mov is alone.
    ASSERT_EQ(WriteCheckIndexes({{(dir / "a/2.jpg").string(), damaged}, {(dir / "b/4.mov").string(), fake(CheckStatus::Whole, "d4")}}),
              "");
    const CheckIndex a = ReadCheckIndex((dir / "a").string());
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a.at("1.jpg").status, CheckStatus::Whole);
    // The optional details have to survive writing and reading unchanged, not just the status.
    const FileCheck& back = a.at("2.jpg");
    EXPECT_EQ(back.status, CheckStatus::Damaged);
    EXPECT_EQ(back.problem, "truncated");
    EXPECT_EQ(back.detail, damaged.detail);
    EXPECT_EQ(back.offset, 4096);
    EXPECT_DOUBLE_EQ(back.decoded, 0.48);
    const CheckIndex b = ReadCheckIndex((dir / "b").string());
    ASSERT_EQ(b.size(), 1u);
    EXPECT_TRUE(b.count("4.mov"));
    // A broken index reads as none, and is replaced by the next run.
    writeFileBytes(dir / "b" / kCheckIndexName, {'{', 'x'});
    // Unreadable content must not throw or give partial entries; the folder simply counts as
    // having no checks.
    EXPECT_TRUE(ReadCheckIndex((dir / "b").string()).empty());
}

// Files with the same digest and size are shown once, as the first of them in the list. This comes
// before the filter: 00005 is damaged but repeats 00001, so it is missing even when damaged files
// are asked for.
TEST(ShownFiles, DuplicatesOnceAndTheFilterPicksWholeOrDamaged) {
    const CheckIndex index = {{"00001.jpg", fake(CheckStatus::Whole, "aa")},
                              {"00002.jpg", fake(CheckStatus::Whole, "aa")},     // same bytes as 00001
                              {"00003.jpg", fake(CheckStatus::Damaged, "bb")},
                              {"00004.avi", fake(CheckStatus::Unchecked, "cc")},
                              {"00005.jpg", fake(CheckStatus::Damaged, "aa")}};  // same digest, same size
    // 00006 has no entry in the index. Like the unchecked 00004 it is neither whole nor damaged,
    // so it appears under All and under neither of the other filters.
    const std::vector<std::string> names = {"00001.jpg", "00002.jpg", "00003.jpg", "00004.avi", "00005.jpg", "00006.jpg"};
    const struct {
        ViewFilter filter;
        std::vector<std::string> shown;
    } cases[] = {
        {ViewFilter::All, {"00001.jpg", "00003.jpg", "00004.avi", "00006.jpg"}},
        {ViewFilter::WholeOnly, {"00001.jpg"}},
        {ViewFilter::DamagedOnly, {"00003.jpg"}},
    };
    for (const auto& c : cases) EXPECT_EQ(ShownFiles(names, index, c.filter), c.shown) << static_cast<int>(c.filter);
}

}  // namespace
}  // namespace camrescue::verify
