// The destination of a run: the checks, the lock, and the removal of an
// earlier run's results that leaves everything else alone.

#include "support/TestSupport.h"

#include "camrescue/verify/CheckIndex.h"
#include "camrescue/verify/FileCheck.h"
#include "camrescue/wizard/Destination.h"
#include "camrescue/wizard/EarlierResults.h"
#include "camrescue/wizard/RunProblemTexts.h"
#include "camrescue/shell/TextStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

using namespace camrescue;
using namespace camrescue::test;
namespace fs = std::filesystem;

namespace {

// Writes a file holding its own name.
void plant(const fs::path& p) {
    // Missing parent folders are created, so a test can plant into a tree that does not exist yet.
    // The temporary stream closes at the end of its statement, so the bytes are written before the
    // next step reads or checks the file. An existing file of that name is overwritten.
    fs::create_directories(p.parent_path());
    std::ofstream(p) << p.filename().string();
}

// Gives an empty string when the file cannot be opened. A planted file holds its own name, so
// comparing with that name fails for a missing file as well as for a changed one.
std::string contentOf(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Names the files in their folders' check indexes, as a run does once it
// has checked what it saved.
void indexAsSaved(const std::vector<fs::path>& files) {
    std::vector<verify::CheckedFile> checked;
    for (const fs::path& p : files) checked.push_back({p.string(), verify::CheckFile(p.string())});
    // An empty string means the indexes were written. A failed ASSERT leaves just this helper: the
    // calling test is marked failed but runs on.
    ASSERT_EQ(verify::WriteCheckIndexes(checked), "");
}

}  // namespace

TEST(Destination, DeepScanResultNames) {
    struct Case { const char* name; bool result; };
    // The accepted names are five or more digits, an optional ".partial", then an extension in
    // either case. "0001.JPG" has four digits, "00001.partial." ends without an extension, and
    // "00001 (copy).JPG" has something between the digits and the dot.
    const Case cases[] = {
        {"00001.JPG", true},          {"00001.jpg", true},         {"123456.cr2", true},
        {"00001.partial.JPG", true},  {"0001.JPG", false},         {"00001", false},
        {"00001.", false},            {"00001.JP G", false},       {"IMG_00001.JPG", false},
        {"00001 (copy).JPG", false},  {"00001.JPG.txt", false},    {"00001.partial.", false},
        {"notes.txt", false},         {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsDeepScanResultName(c.name), c.result) << c.name;
}

TEST(Destination, RemovingEarlierResultsDeletesNothingElse) {
    TempDir tmp;
    const fs::path base = tmp / "base";
    const fs::path turbo = base / "My Recovered Device/Vudev Azoz";
    const fs::path deep = base / "My Recovered Device/Deep Scan";
    const std::vector<fs::path> results = {turbo / "IMG_0001.JPG", turbo / "Holiday clip.mov", deep / "00001.JPG",
                                           deep / "00002.partial.AVI"};
    // Near misses, none of them named in a check index: "1234.JPG" is one digit short of a result
    // name, and "00009.JPG" is a folder that merely looks like a result. The file outside the base
    // is the target of the two links made below, so its content shows whether a deletion went
    // through them.
    const std::vector<fs::path> kept = {turbo / "mine/a.txt",  deep / "notes.txt", deep / "1234.JPG",
                                        deep / "00009.JPG/inside.txt", base / "My Recovered Device/readme.txt",
                                        tmp / "outside.JPG"};
    for (const auto& p : results) plant(p);
    for (const auto& p : kept) plant(p);
    indexAsSaved(results);
    fs::permissions(turbo / "IMG_0001.JPG", fs::perms::owner_read);  // a saved read-only file goes too
    fs::create_symlink(tmp / "outside.JPG", turbo / "link.JPG");
    // This link has a valid deep scan name, so the name alone must not be enough to delete it.
    // Both links are made after the indexes are written and are not named there.
    fs::create_symlink(tmp / "outside.JPG", deep / "00003.JPG");

    // The base is given with a trailing slash here and without one further down; both forms have
    // to work.
    const PreviousResultsRemoval r = RemovePreviousResults(base.string() + "/");
    EXPECT_EQ(r.removed, 4);
    // This list is for result folders that are links. The two linked files inside real folders do
    // not belong in it.
    EXPECT_TRUE(r.links.empty());
    EXPECT_EQ(r.error, "");
    // symlink_status looks at the entry itself, so a link left under a result's name would count
    // as still there even if its target were gone.
    for (const auto& p : results) EXPECT_FALSE(fs::exists(fs::symlink_status(p))) << p;
    for (const auto& p : kept) EXPECT_EQ(contentOf(p), p.filename().string()) << p;
    EXPECT_TRUE(fs::is_symlink(turbo / "link.JPG"));
    EXPECT_TRUE(fs::is_symlink(deep / "00003.JPG"));

    // A folder that held results only goes with them.
    fs::remove_all(turbo);
    fs::remove_all(deep);
    plant(turbo / "IMG_0002.JPG");
    plant(deep / "00004.JPG");
    indexAsSaved({turbo / "IMG_0002.JPG", deep / "00004.JPG"});
    // The folders can disappear only if their check indexes go too, yet the count is 2: it covers
    // the saved files and not the indexes.
    EXPECT_EQ(RemovePreviousResults(base.string()).removed, 2);
    EXPECT_FALSE(fs::exists(turbo));
    EXPECT_FALSE(fs::exists(deep));
    EXPECT_TRUE(fs::exists(base / "My Recovered Device/readme.txt"));

    // Nothing there at all: nothing to do, no error.
    EXPECT_EQ(RemovePreviousResults((tmp / "none").string()).error, "");
}

TEST(Destination, ALinkedResultFolderIsNeverFollowed) {
    struct Case {
        const char* linked;      // the folder below the base that is a link to "elsewhere"
        const char* inTarget;    // a result-like file in the link's target
        const char* realResult;  // a result beside the link that still goes ("" none)
    };
    const Case cases[] = {
        {"My Recovered Device", "Vudev Azoz/IMG_0001.JPG", ""},
        {"My Recovered Device/Vudev Azoz", "IMG_0001.JPG", "My Recovered Device/Deep Scan/00001.JPG"},
        {"My Recovered Device/Deep Scan", "00001.JPG", "My Recovered Device/Vudev Azoz/IMG_0001.JPG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.linked);
        TempDir tmp;
        const fs::path base = tmp / "base";
        plant(tmp / "elsewhere" / c.inTarget);
        // Creates just the folders above the link, since the link's own name must still be free.
        // For the first case that is the base, for the other two "My Recovered Device".
        fs::create_directories((base / c.linked).parent_path());
        fs::create_symlink(tmp / "elsewhere", base / c.linked);
        if (*c.realResult) {
            plant(base / c.realResult);
            indexAsSaved({base / c.realResult});
        }

        EXPECT_EQ(LinkedResultFolders(base.string() + "/"), std::vector<std::string>{(base / c.linked).string()});
        const PreviousResultsRemoval r = RemovePreviousResults(base.string() + "/");
        EXPECT_EQ(r.links, std::vector<std::string>{(base / c.linked).string()});
        // A link in place of one result folder does not stop the removal in the other: one file
        // goes there. When the folder above both is the link, nothing is reachable without
        // following it, so the count is 0.
        EXPECT_EQ(r.removed, *c.realResult ? 1 : 0);
        if (*c.realResult) EXPECT_FALSE(fs::exists(base / c.realResult));
        EXPECT_EQ(contentOf(tmp / "elsewhere" / c.inTarget), fs::path(c.inTarget).filename().string());
        EXPECT_TRUE(fs::is_symlink(base / c.linked));
        EXPECT_EQ(LinkedFoldersText(r.links),
                  (base / c.linked).string() + " is a symbolic link. Nothing is deleted through it; the files it leads to are kept.");
    }
}

TEST(Destination, ProblemsAreNamedWithTheirCause) {
    TempDir tmp;
    plant(tmp / "file");
    // A plain file takes the name of the folder that results go into, so the base is usable but
    // the folder below it cannot be made.
    plant(tmp / "made/My Recovered Device");
    struct Case { fs::path base; std::string problem; };
    const Case cases[] = {
        {tmp / "new/folder", ""},
        {tmp / "file", "The destination folder " + (tmp / "file").string() +
                           " cannot be used: Not a directory. Choose another destination folder."},
        {tmp / "file/below", "The destination folder " + (tmp / "file/below").string() +
                                 " cannot be used: Not a directory. Choose another destination folder."},
        {tmp / "made", "The destination folder " + (tmp / "made/My Recovered Device").string() +
                           " cannot be used: Not a directory. Choose another destination folder."},
        {"", "No destination folder is set. Choose a destination folder."},
    };
    for (const Case& c : cases) {
        // An empty base must stay empty: with the slash added it would become "/", the root
        // folder, and not the unset destination this case is about.
        EXPECT_EQ(DestinationProblem(c.base.empty() ? std::string() : c.base.string() + "/", 0), c.problem) << c.base;
    }
    EXPECT_TRUE(fs::is_directory(tmp / "new/folder/My Recovered Device"));
    // The iterator also lists names starting with a dot, so a hidden leftover would be counted
    // too.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp / "new/folder/My Recovered Device"), fs::directory_iterator()), 0)
        << "the probe file is removed again";
}

TEST(Destination, OneRunAtATime) {
    TempDir tmp;
    const std::string base = (tmp / "dest").string() + "/";
    // Besides checking, this creates "My Recovered Device", where the lock file lies.
    ASSERT_EQ(DestinationProblem(base, 0), "");
    DestinationLock first;
    ASSERT_EQ(first.acquire(base), "");
    DestinationLock second;
    EXPECT_EQ(second.acquire(base), "Another recovery is writing into " + (tmp / "dest/My Recovered Device").string() +
                                        ". Wait until it has finished, or choose another destination folder.");
    EXPECT_FALSE(second.held());
    first.release();
    EXPECT_EQ(second.acquire(base), "");

    // Let go, the lock leaves no file behind.
    second.release();
    EXPECT_FALSE(fs::exists(tmp / "dest/My Recovered Device/.camrescue.lock"));

    // Another process's lock, taken as flock(1) takes it.
    const int fd = ::open((tmp / "dest/My Recovered Device/.camrescue.lock").c_str(), O_RDONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // A flock belongs to the open file and not to the process, so this separate descriptor
    // conflicts with the lock class just as another program's would.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    EXPECT_NE(first.acquire(base), "");
    ::close(fd);
    // Closing the descriptor dropped its flock but left the file in place. A lock file that nobody
    // holds must not block a run.
    EXPECT_EQ(first.acquire(base), "");
}

TEST(Destination, EarlierResultsComeBackWhenTheRunDoesNotComplete) {
    TempDir tmp;
    const fs::path base = tmp / "base";
    const fs::path turbo = base / "My Recovered Device/Vudev Azoz";
    for (const char* name : {"A.JPG", "B.JPG", "C.JPG"}) plant(turbo / name);
    indexAsSaved({turbo / "A.JPG", turbo / "B.JPG", turbo / "C.JPG"});
    plant(turbo / "mine.txt");

    EarlierResults earlier;
    earlier.setAside(base.string(), true, true, std::nullopt);
    EXPECT_EQ(earlier.setAsideCount(), 3);
    // "mine.txt" was planted after the index was written, so it is not taken for an earlier result
    // and stays where it is.
    EXPECT_EQ(earlier.keptCount(), 1);
    EXPECT_EQ(earlier.error(), "");
    EXPECT_FALSE(fs::exists(turbo / "A.JPG"));
    EXPECT_EQ(contentOf(turbo / "mine.txt"), "mine.txt");

    // The run saves B again with the same bytes and C with other bytes, then fails.
    plant(turbo / "B.JPG");
    std::ofstream(turbo / "C.JPG") << "this run's C";
    const std::string aside = earlier.asideFolder();
    const EarlierResults::PutBack back = earlier.putBack();
    // A returns because its name is free, and B counts as restored because the run saved the same
    // bytes. C's name is taken by other bytes, so it stays aside: 2 + 1 accounts for the 3 files
    // set aside.
    EXPECT_EQ(back.restored, 2);
    EXPECT_EQ(back.stillAside, 1);
    EXPECT_EQ(contentOf(turbo / "A.JPG"), "A.JPG");
    EXPECT_EQ(contentOf(turbo / "C.JPG"), "this run's C");
    EXPECT_EQ(contentOf(fs::path(aside) / "Vudev Azoz/C.JPG"), "C.JPG") << "the earlier C is kept where it is said to be";
    EXPECT_EQ(verify::ReadCheckIndex(turbo.string()).count("A.JPG"), 1u) << "named again, so a later run can replace it";
    EXPECT_EQ(EarlierResultsPutBackText(earlier, back),
              "This run did not complete or could not read the whole card, so the earlier recovery's files it was to "
              "replace are kept: 2 file(s) are back in their folders.\r\n1 file(s) stay in " + aside + ": this run saved other files under their names.");
    // The desktop program says the same from its language file.
    frmPasser().setAppPath((sourceDir() / "data").string());
    // The application path must be set before the texts load. The English file has to match the
    // built-in wording exactly; for German the two sentences with the counts are looked up.
    for (const char* language : {"English", "German"}) {
        ASSERT_EQ(LoadDesktopTexts(language), LoadResult::Loaded) << language;
        const std::string text = EarlierResultsPutBackText(earlier, back, desktopTexts());
        if (std::string(language) == "English") {
            EXPECT_EQ(text, EarlierResultsPutBackText(earlier, back));
        } else {
            EXPECT_NE(text.find("2 Datei(en) liegen wieder in ihren Ordnern"), std::string::npos) << text;
            EXPECT_NE(text.find("1 Datei(en) bleiben in " + aside), std::string::npos) << text;
        }
    }
    // The path is shared by the whole program, so it is put back for the tests that follow.
    frmPasser().reset();
}
