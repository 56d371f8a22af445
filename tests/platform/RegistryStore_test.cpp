/*
 * Exercises the registry functions against store files in temporary folders, chosen through
 * environment variables. Most tests share a fixture that points CAMRESCUE_REGISTRY at a file that
 * does not exist yet, then create a key, set values and read them back. Two tests fork child
 * processes that use the same file at once, to show that updates are not lost and that readers
 * never meet half a store. The last test puts a system store behind a user store and follows which
 * of them answers a lookup and which one a write changes.
 */
#include "camrescue/platform/RegistryStore.h"
#include "support/TestSupport.h"

#include <filesystem>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace camrescue;
using camrescue::test::ScopedEnv;
using camrescue::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Four levels deep, so creating it also has to create its parents.
const std::string kKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Test\\Settings";

// The members depend on their declaration order: file is built from dir, and env takes its text
// from file. Moving env above file would hand it a string that is not constructed yet.
class RegistryStoreTest : public ::testing::Test {
protected:
    TempDir dir;
    // The cfg folder is not made here, so the first createKey has to make it along with the store.
    std::string file = (dir / "cfg" / "registry").string();
    ScopedEnv env{"CAMRESCUE_REGISTRY", file.c_str()};
};

// Runs body in count child processes at once; true when every child exited 0.
bool inChildren(int count, const std::function<bool(int)>& body) {
    std::vector<pid_t> pids;
    for (int i = 0; i < count; ++i) {
        pid_t pid = fork();
        // The child leaves through _exit, which runs no destructors or exit handlers. With a
        // normal exit or return it could go on as a second copy of the test program and clean up
        // folders the parent still uses.
        if (pid == 0) _exit(body(i) ? 0 : 1);
        pids.push_back(pid);
    }
    bool ok = true;
    // Waits for the children even after one has failed, so none is still writing when the caller
    // looks at the store.
    for (pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
        // A child killed by a signal counts as a failure too, since WIFEXITED is false for it.
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return ok;
}

}  // namespace

TEST(RegistryStorePath, EnvironmentOverridesConfigFolder) {
    {
        ScopedEnv a("CAMRESCUE_REGISTRY", "/tmp/x/reg");
        EXPECT_EQ(registry::storePath(), "/tmp/x/reg");
    }
    ScopedEnv a("CAMRESCUE_REGISTRY", nullptr);
    ScopedEnv h("HOME", "/home/someone");
    {
        ScopedEnv x("XDG_CONFIG_HOME", "/cfg");
        EXPECT_EQ(registry::storePath(), "/cfg/camrescue/registry");
    }
    // With neither override set, the path is built from HOME and .config.
    ScopedEnv x("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ(registry::storePath(), "/home/someone/.config/camrescue/registry");
}

TEST_F(RegistryStoreTest, OddValuesReadBackUnchanged) {
    ASSERT_TRUE(registry::createKey(kKey));
    // The values and names hold characters that a line-based text file could take for structure:
    // line breaks, equals signs, brackets, percent signs, hashes and outer spaces. The empty name
    // stands for the key's default value.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Plain", "/home/me/Documents/"},
        {"Empty", ""},
        {"Newlines", "line one\nline two\r\n\nend\n"},
        {"Equals", "a=b==c="},
        {"Brackets", "[HKEY_LOCAL_MACHINE\\Fake]"},
        {"Backslashes", "C:\\Program Files\\x\\\\"},
        {"Percent", "%41%%2"},
        {"Hash", "# not a comment"},
        {"Utf8", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x93\xB7"},
        {"Spaces", "  leading and trailing  "},
        {"Long", std::string(100000, 'x') + "end"},
        {"Control", std::string("\x01\x02\t\x1F\x7F", 5)},
        {"", "the default value"},
        {"name=with[odd]\nchars#", "ok"},
    };
    // All values are written before the first is read back, so one that damaged its neighbours
    // would show up in the second loop.
    for (const auto& [name, value] : cases) ASSERT_TRUE(registry::setValue(kKey, name, value)) << name;
    for (const auto& [name, value] : cases) EXPECT_EQ(registry::getValue(kKey, name), value) << name;
    // Overwriting keeps one value.
    ASSERT_TRUE(registry::setValue(kKey, "Plain", "second"));
    EXPECT_EQ(registry::getValue(kKey, "Plain"), "second");
}

TEST_F(RegistryStoreTest, MissingKeysAndValues) {
    // The fixture only names the store, so the lookups below run without a file and must report
    // nothing found rather than fail.
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(registry::keyExists(kKey));
    EXPECT_EQ(registry::getValue(kKey, "DestDir"), std::nullopt);
    EXPECT_FALSE(registry::setValue(kKey, "DestDir", "x")) << "values go only into existing keys";
    // The refused setValue must not have created the key as a side effect.
    EXPECT_FALSE(registry::keyExists(kKey));
    ASSERT_TRUE(registry::createKey(kKey));
    EXPECT_EQ(registry::getValue(kKey, "DestDir"), std::nullopt);
    EXPECT_FALSE(registry::deleteValue(kKey, "DestDir"));
    // Refused paths: an empty one, and ones with an empty part at the start, in the middle or at
    // the end.
    for (const char* bad : {"", "\\HKEY_LOCAL_MACHINE", "HKEY_LOCAL_MACHINE\\\\A", "HKEY_LOCAL_MACHINE\\A\\"}) {
        EXPECT_FALSE(registry::createKey(bad)) << bad;
        EXPECT_FALSE(registry::keyExists(bad)) << bad;
    }
}

TEST_F(RegistryStoreTest, KeysAreCaseInsensitiveAndCreatedWithParents) {
    ASSERT_TRUE(registry::createKey(kKey));
    EXPECT_TRUE(registry::keyExists("hkey_local_machine\\software\\TEST\\settings"));
    EXPECT_TRUE(registry::keyExists("HKEY_LOCAL_MACHINE\\SOFTWARE\\Test"));
    EXPECT_TRUE(registry::keyExists("HKEY_LOCAL_MACHINE\\SOFTWARE"));
    // Keys match by whole path parts, so the beginning of an existing name is not a key.
    EXPECT_FALSE(registry::keyExists("HKEY_LOCAL_MACHINE\\SOFTWARE\\Tes"));
    ASSERT_TRUE(registry::setValue(kKey, "DestDir", "/a/"));
    // Value names ignore case as well: DestDir is found as destdir.
    EXPECT_EQ(registry::getValue("HKEY_LOCAL_MACHINE\\software\\test\\SETTINGS", "destdir"), "/a/");
    EXPECT_TRUE(registry::createKey(kKey)) << "creating an existing key succeeds";
    EXPECT_EQ(registry::getValue(kKey, "DestDir"), "/a/") << "and keeps its values";
}

TEST_F(RegistryStoreTest, DeleteKeyTreeRemovesSubkeysOnly) {
    ASSERT_TRUE(registry::createKey("HKEY_CLASSES_ROOT\\CLSID\\{A}\\InprocServer32"));
    ASSERT_TRUE(registry::createKey("HKEY_CLASSES_ROOT\\CLSID\\{A}2"));
    ASSERT_TRUE(registry::setValue("HKEY_CLASSES_ROOT\\CLSID\\{A}\\InprocServer32", "", "/lib/x.so"));
    EXPECT_TRUE(registry::deleteKeyTree("HKEY_CLASSES_ROOT\\clsid\\{a}"));
    // The named key goes too, not just the keys below it.
    EXPECT_FALSE(registry::keyExists("HKEY_CLASSES_ROOT\\CLSID\\{A}"));
    EXPECT_FALSE(registry::keyExists("HKEY_CLASSES_ROOT\\CLSID\\{A}\\InprocServer32"));
    EXPECT_TRUE(registry::keyExists("HKEY_CLASSES_ROOT\\CLSID\\{A}2")) << "a sibling sharing the prefix stays";
    EXPECT_TRUE(registry::keyExists("HKEY_CLASSES_ROOT\\CLSID"));
    // Deleting it again returns false because nothing is left to remove.
    EXPECT_FALSE(registry::deleteKeyTree("HKEY_CLASSES_ROOT\\CLSID\\{A}"));
}

TEST_F(RegistryStoreTest, DeleteValue) {
    ASSERT_TRUE(registry::createKey(kKey));
    ASSERT_TRUE(registry::setValue(kKey, "A", "1"));
    ASSERT_TRUE(registry::setValue(kKey, "B", "2"));
    EXPECT_TRUE(registry::deleteValue(kKey, "a"));
    EXPECT_EQ(registry::getValue(kKey, "A"), std::nullopt);
    EXPECT_EQ(registry::getValue(kKey, "B"), "2");
}

TEST_F(RegistryStoreTest, ConcurrentWritersLoseNothing) {
    ASSERT_TRUE(registry::createKey(kKey));
    constexpr int kWriters = 6;
    constexpr int kRounds = 40;
    // If a writer saved a copy read before another writer's change, that change would vanish. Six
    // processes with 40 rounds each give such overlaps many chances.
    bool ok = inChildren(kWriters, [](int i) {
        for (int r = 0; r < kRounds; ++r) {
            // Each writer its own value, plus one more key of its own.
            if (!registry::setValue(kKey, "Writer" + std::to_string(i), std::to_string(r))) return false;
            // At round 20 each child also adds a subkey, so key creation competes with the value
            // writes.
            if (r == kRounds / 2 &&
                !registry::createKey(kKey + "\\Sub" + std::to_string(i)))
                return false;
        }
        return true;
    });
    ASSERT_TRUE(ok);
    for (int i = 0; i < kWriters; ++i) {
        // The last round writes 39, so an older number here means an update was lost.
        EXPECT_EQ(registry::getValue(kKey, "Writer" + std::to_string(i)), std::to_string(kRounds - 1)) << i;
        EXPECT_TRUE(registry::keyExists(kKey + "\\Sub" + std::to_string(i))) << i;
    }
}

TEST_F(RegistryStoreTest, ReadersAlwaysSeeAWholeStore) {
    ASSERT_TRUE(registry::createKey(kKey));
    const std::string big(100000, 'a');
    // Stores a first value so that readers find one even before the writer's first round.
    ASSERT_TRUE(registry::setValue(kKey, "Big", big + "0"));
    // One process rewrites a large value over and over; others read it and
    // must always see one complete value.
    bool ok = inChildren(3, [&](int i) {
        for (int r = 0; r < 40; ++r) {
            if (i == 0) {
                if (!registry::setValue(kKey, "Big", big + std::to_string(r % 10))) return false;
            } else {
                auto v = registry::getValue(kKey, "Big");
                // A whole value is 100001 bytes: 100000 times the letter a and one digit. The
                // digit itself is not compared, since a reader may meet the value of any round.
                if (!v || v->size() != big.size() + 1 || v->compare(0, big.size(), big) != 0) return false;
            }
        }
        return true;
    });
    EXPECT_TRUE(ok);
    // No temporary files are left beside the store.
    for (const auto& e : fs::directory_iterator(fs::path(file).parent_path())) {
        std::string n = e.path().filename().string();
        // The lock file may stay beside the store; any other name is a leftover.
        EXPECT_TRUE(n == "registry" || n == "registry.lock") << n;
    }
}

TEST_F(RegistryStoreTest, UnreadableStoreIsNeverOverwritten) {
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    ASSERT_TRUE(registry::createKey(kKey));
    ASSERT_TRUE(registry::setValue(kKey, "A", "1"));
    // The file still exists but cannot be read. Taking it for an empty store would write back a
    // file without value A, so both changes below must fail.
    fs::permissions(file, fs::perms::none);
    EXPECT_FALSE(registry::setValue(kKey, "A", "2"));
    EXPECT_FALSE(registry::createKey(kKey + "\\New"));
    // Access has to be restored before the value can be read back.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(registry::getValue(kKey, "A"), "1");
}

// A system install registers into the system-wide store; each user's store is
// read first, the system store fills in what it lacks, and changes go to the
// user's own store only.
TEST(RegistryStoreSystem, UserStoreFirstThenTheSystemStoreAndWritesStayWithTheUser) {
    TempDir dir;
    const std::string user = (dir / "user" / "registry").string();
    const std::string system = (dir / "etc" / "registry").string();
    const std::string clsidKey = "HKEY_CLASSES_ROOT\\CLSID\\{1}\\InprocServer32";
    {
        // Fills the system file by naming it as the user's store for this block, since writes go
        // to that store.
        ScopedEnv as("CAMRESCUE_REGISTRY", system.c_str());
        ASSERT_TRUE(registry::createKey(clsidKey));
        ASSERT_TRUE(registry::setValue(clsidKey, "", "/usr/lib/camrescue/libsigcat.so.1"));
        ASSERT_TRUE(registry::createKey(kKey));
        ASSERT_TRUE(registry::setValue(kKey, "DestDir", "/srv/"));
    }
    ScopedEnv sys("CAMRESCUE_SYSTEM_REGISTRY", system.c_str());
    ScopedEnv own("CAMRESCUE_REGISTRY", user.c_str());
    EXPECT_EQ(registry::systemStorePath(), system);
    // The user's file does not exist yet, so these answers come from the system store.
    EXPECT_TRUE(registry::keyExists(clsidKey));
    EXPECT_EQ(registry::getValue(clsidKey, "").value_or(""), "/usr/lib/camrescue/libsigcat.so.1");
    EXPECT_EQ(registry::getValue(kKey, "DestDir").value_or(""), "/srv/");

    // The user's own key wins as a whole; the system store is never written.
    ASSERT_TRUE(registry::createKey(kKey));
    // The new key is empty, yet it hides the system's DestDir: the stores are not merged value by
    // value within a key.
    EXPECT_EQ(registry::getValue(kKey, "DestDir"), std::nullopt);
    ASSERT_TRUE(registry::setValue(kKey, "DestDir", "/home/me/"));
    EXPECT_EQ(registry::getValue(kKey, "DestDir").value_or(""), "/home/me/");
    {
        // Reads the system file directly to show that the user's write left /srv/ in place.
        ScopedEnv as("CAMRESCUE_REGISTRY", system.c_str());
        EXPECT_EQ(registry::getValue(kKey, "DestDir").value_or(""), "/srv/");
    }

    // A store named alone (tests) sees nothing of the system store.
    ScopedEnv alone("CAMRESCUE_SYSTEM_REGISTRY", nullptr);
    EXPECT_FALSE(registry::keyExists(clsidKey));
    EXPECT_EQ(registry::systemStorePath(), "/etc/camrescue/registry");
}
