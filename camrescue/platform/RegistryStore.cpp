/*
 * Keeps keys and text values in one text file, which is parsed whole to read it and written out
 * whole after a change; no parsed store is kept between calls. keyExists and getValue look through
 * loadKey, which tries the person's store and then the system-wide one. Changes go through update,
 * which holds the exclusive lock from the read to the replacement and touches the person's store
 * only. A Key pointer points into the Store it was found in and holds only until that Store's key
 * list changes.
 */
#include "camrescue/platform/RegistryStore.h"

#include "camrescue/platform/AtomicFile.h"

// Store file layout (UTF-8 text, one entry a line):
//   # comment
//   [<key>]            a key; every key is listed, parents before children
//   <name>=<value>     a value of the key above it ("" name: the default value)
// Keys, names and values are escaped: "%", control characters, DEL, "=", "[",
// "]" and "#" are written as %HH, so every line splits unambiguously and any
// text reads back unchanged.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace camrescue::registry {

namespace {

// One key under its full path. A subkey is an entry of its own in the flat list, tied to its
// parent by nothing but the path.
struct Key {
    std::string name;
    std::vector<std::pair<std::string, std::string>> values;
};

struct Store {
    std::vector<Key> keys;
};

// Folds A to Z only, so comparisons do not depend on the process locale and non-ASCII bytes must
// match exactly.
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

// True when key lies below parent ("A\B\C" below "a\b").
bool isBelow(const std::string& key, const std::string& parent) {
    // The byte after the parent's length must be a backslash, which keeps "AB\C" from counting as
    // below "A"; the + 1 asks for at least one character after it.
    return key.size() > parent.size() + 1 && key[parent.size()] == '\\' &&
           sameName(key.substr(0, parent.size()), parent);
}

const char* const kHives[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", "HKEY_USERS",
                              "HKEY_CURRENT_CONFIG"};

// The hive names count as existing keys even when the store does not list them: keyExists answers
// true without reading, and setValue adds the entry when it is first needed.
bool isHiveRoot(const std::string& key) {
    for (const char* h : kHives)
        if (sameName(key, h)) return true;
    return false;
}

// A key path is usable when it is not empty and has no empty part.
bool validKey(const std::string& key) {
    // Turns away "\A", "A\" and, on the next line, "A\\B", so createKey, which cuts the path at
    // its backslashes, meets no empty part.
    if (key.empty() || key.front() == '\\' || key.back() == '\\') return false;
    return key.find("\\\\") == std::string::npos;
}

std::string escape(const std::string& s) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (unsigned char c : s) {
        // c is unsigned: as negative values, the bytes of non-ASCII text would pass the < 0x20
        // test and index hex out of range. "=" is 0x3D and comes out as "%3D".
        if (c < 0x20 || c == 0x7F || c == '%' || c == '=' || c == '[' || c == ']' || c == '#') {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string unescape(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A "%" without two hex digits after it stays as it is, so "50%" reads as "50%". "%3D"
        // gives 3 * 16 + 13 = 61, which is "=", and i then skips the two digits.
        if (s[i] == '%' && i + 2 < s.size() && hexDigit(s[i + 1]) >= 0 && hexDigit(s[i + 2]) >= 0) {
            out += static_cast<char>(hexDigit(s[i + 1]) * 16 + hexDigit(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Comments and lines that fit no form are left out of the Store, so they are gone once update
// writes the file back.
Store parse(const std::string& text) {
    Store st;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        // A last line without a newline still counts; pos then passes the end of the text and the
        // loop stops.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            // The shortest key line is "[x]"; "[]" is dropped, and values after it go to the key
            // before it.
            if (line.back() != ']' || line.size() < 3) continue;
            st.keys.push_back(Key{unescape(line.substr(1, line.size() - 2)), {}});
            continue;
        }
        // The first "=" divides the line, since one inside a name was written as %3D.
        std::size_t eq = line.find('=');
        if (eq == std::string::npos || st.keys.empty()) continue;  // not a value line: skipped
        st.keys.back().values.emplace_back(unescape(line.substr(0, eq)), unescape(line.substr(eq + 1)));
    }
    return st;
}

std::string serialise(const Store& st) {
    std::string out = "# camrescue settings store: edit with care; see RegistryStore.cpp for the layout\n";
    for (const Key& k : st.keys) {
        out += '[' + escape(k.name) + "]\n";
        // A default value comes out as "=text", its name being empty, and parse reads it back as
        // such.
        for (const auto& [n, v] : k.values) out += escape(n) + '=' + escape(v) + '\n';
    }
    return out;
}

// The first match wins, so a key listed twice in a file edited by hand shows only the values of
// its first entry.
Key* findKey(Store& st, const std::string& name) {
    for (Key& k : st.keys)
        if (sameName(k.name, name)) return &k;
    return nullptr;
}

std::string parentFolder(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool makeFolders(const std::string& folder) {
    struct stat sb {};
    if (::stat(folder.c_str(), &sb) == 0) return S_ISDIR(sb.st_mode);
    // The recursion climbs until a folder exists or it reaches "/" or ".", and creates the missing
    // folders on the way back down.
    if (folder != "/" && folder != ".") {
        if (!makeFolders(parentFolder(folder))) return false;
    }
    // Another process may make the folder between the stat and this call, so EEXIST counts as
    // success.
    return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

// Holds an flock on "<store>.lock" (a file that is never replaced, unlike the
// store itself) for its lifetime.
class StoreLock {
public:
    StoreLock(const std::string& storeFile, bool exclusive) {
        std::string lockFile = storeFile + ".lock";
        // The lock has its own file because a rename puts a new file under the store's name; a
        // lock on the old one would not hold off a process that opens the new one.
        fd_ = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        // flock needs no write access, so a lock file this user may only read can still be locked.
        if (fd_ < 0) fd_ = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) return;
        int rc;
        do {
            rc = ::flock(fd_, exclusive ? LOCK_EX : LOCK_SH);
        } while (rc != 0 && errno == EINTR);
        locked_ = rc == 0;
    }
    ~StoreLock() {
        if (fd_ >= 0) ::close(fd_);  // closing drops the lock
    }
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;
    bool locked() const { return locked_; }

private:
    int fd_ = -1;
    bool locked_ = false;
};

// Missing stands for an empty store, which update may create; Failed ends the reading or the
// change.
enum class ReadResult { Ok, Missing, Failed };

ReadResult readFile(const std::string& path, std::string& text) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? ReadResult::Missing : ReadResult::Failed;
    text.clear();
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return ReadResult::Failed;
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return ReadResult::Ok;
}


// Reads the store under a shared lock. A store that is not there reads empty.
bool load(Store& st, const std::string& path = storePath()) {
    std::string text;
    struct stat sb {};
    if (::stat(parentFolder(path).c_str(), &sb) != 0) return true;  // no folder: empty store
    // Reading goes on even when the lock cannot be had; as the store is replaced by rename, one
    // whole version is still read.
    StoreLock lock(path, false);
    ReadResult r = readFile(path, text);
    if (r == ReadResult::Failed) return false;
    if (r == ReadResult::Ok) st = parse(text);
    return true;
}

// Reads, changes and writes back the store under an exclusive lock. change
// returns whether it changed anything; its result (the call's answer) goes to
// *answer. Returns false when the store could not be read or written.
bool update(const std::function<bool(Store&, bool&)>& change, bool& answer) {
    std::string path = storePath();
    if (!makeFolders(parentFolder(path))) return false;
    StoreLock lock(path, true);
    // Unlike load, a change needs the lock: two writers starting from the same text would each
    // write it back, and the later one would drop the other's change.
    if (!lock.locked()) return false;
    std::string text;
    Store st;
    ReadResult r = readFile(path, text);
    if (r == ReadResult::Failed) return false;  // never overwrite a store we could not read
    if (r == ReadResult::Ok) st = parse(text);
    // Nothing to write is a success too; the answer may still be false, as when deleteValue finds
    // no such value.
    if (!change(st, answer)) return true;
    return ReplaceFileAtomically(path, serialise(st)) == 0;
}

// The system-wide store behind the person's own one, for reading: consulted
// for a key the person's store lacks, unless a test names its own store alone.
std::optional<std::string> fallbackStorePath() {
    const char* system = std::getenv("CAMRESCUE_SYSTEM_REGISTRY");
    const char* own = std::getenv("CAMRESCUE_REGISTRY");
    if (own && *own && !(system && *system)) return std::nullopt;
    const std::string path = systemStorePath();
    // With both paths the same, the fallback would only search the same file again.
    if (path == storePath()) return std::nullopt;
    return path;
}

// The key in the person's store, else in the system-wide one.
bool loadKey(Store& st, const std::string& key, Key*& found) {
    found = nullptr;
    if (!load(st)) return false;
    found = findKey(st, key);
    // The stores are not merged: a key in the person's store hides the system-wide one with all
    // its values, even those it lacks itself.
    if (found) return true;
    if (const std::optional<std::string> system = fallbackStorePath()) {
        Store other;
        if (load(other, *system)) {
            // Moved before the search, because found must point into the caller's Store and other
            // ends with this block.
            st = std::move(other);
            found = findKey(st, key);
        }
    }
    return true;
}

}  // namespace

std::string systemStorePath() {
    if (const char* env = std::getenv("CAMRESCUE_SYSTEM_REGISTRY"); env && *env) return env;
    return "/etc/camrescue/registry";
}

std::string storePath() {
    if (const char* env = std::getenv("CAMRESCUE_REGISTRY"); env && *env) return env;
    std::string config;
    // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory specification asks.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
        config = xdg;
    } else {
        const char* home = std::getenv("HOME");
        config = std::string(home && *home ? home : ".") + "/.config";
    }
    return config + "/camrescue/registry";
}

bool keyExists(const std::string& key) {
    if (!validKey(key)) return false;
    if (isHiveRoot(key)) return true;
    Store st;
    Key* k = nullptr;
    if (!loadKey(st, key, k)) return false;
    return k != nullptr;
}

bool createKey(const std::string& key) {
    if (!validKey(key)) return false;
    bool answer = false;
    bool ok = update(
        [&](Store& st, bool& result) {
            bool changed = false;
            // Every ancestor, then the key itself.
            std::size_t pos = 0;
            for (;;) {
                std::size_t sep = key.find('\\', pos);
                // For "A\B\C" part is "A", then "A\B", then the whole key, as sep is npos the last
                // time. This order lists parents before children.
                std::string part = key.substr(0, sep);
                if (!findKey(st, part)) {
                    st.keys.push_back(Key{part, {}});
                    changed = true;
                }
                if (sep == std::string::npos) break;
                pos = sep + 1;
            }
            result = true;
            return changed;
        },
        answer);
    // The answer is set before the file is written, so it counts only when update succeeded as
    // well.
    return ok && answer;
}

bool deleteKeyTree(const std::string& key) {
    if (!validKey(key)) return false;
    bool answer = false;
    bool ok = update(
        [&](Store& st, bool& result) {
            std::size_t before = st.keys.size();
            // Looked up before the erase: the answer says whether the key itself was listed, while
            // the return value says whether anything was removed, which may be subkeys alone.
            bool found = findKey(st, key) != nullptr;
            std::erase_if(st.keys, [&](const Key& k) { return sameName(k.name, key) || isBelow(k.name, key); });
            result = found;
            return st.keys.size() != before;
        },
        answer);
    return ok && answer;
}

std::optional<std::string> getValue(const std::string& key, const std::string& name) {
    if (!validKey(key)) return std::nullopt;
    Store st;
    Key* k = nullptr;
    if (!loadKey(st, key, k) || !k) return std::nullopt;
    for (const auto& [n, v] : k->values)
        if (sameName(n, name)) return v;
    return std::nullopt;
}

std::optional<std::string> getSystemValue(const std::string& key, const std::string& name) {
    if (!validKey(key)) return std::nullopt;
    const std::optional<std::string> system = fallbackStorePath();
    Store st;
    if (!system || !load(st, *system)) return std::nullopt;
    const Key* k = findKey(st, key);
    if (!k) return std::nullopt;
    for (const auto& [n, v] : k->values)
        if (sameName(n, name)) return v;
    return std::nullopt;
}

bool setValue(const std::string& key, const std::string& name, const std::string& value) {
    if (!validKey(key)) return false;
    bool answer = false;
    bool ok = update(
        [&](Store& st, bool& result) {
            Key* k = findKey(st, key);
            if (!k) {
                // Only a hive root is added on the fly. Any other key must be in the person's
                // store already; one found in the system-wide store alone is refused until
                // createKey makes it here.
                if (!isHiveRoot(key)) {
                    result = false;
                    return false;
                }
                st.keys.push_back(Key{key, {}});
                k = &st.keys.back();
            }
            result = true;
            for (auto& [n, v] : k->values) {
                if (sameName(n, name)) {
                    // The same text is already there: the answer stays true and the file is not
                    // rewritten.
                    if (v == value) return false;
                    // Only the value changes; setting "PATH" where "Path" exists keeps the
                    // spelling "Path".
                    v = value;
                    return true;
                }
            }
            k->values.emplace_back(name, value);
            return true;
        },
        answer);
    return ok && answer;
}

bool deleteValue(const std::string& key, const std::string& name) {
    if (!validKey(key)) return false;
    bool answer = false;
    bool ok = update(
        [&](Store& st, bool& result) {
            result = false;
            Key* k = findKey(st, key);
            if (!k) return false;
            std::size_t before = k->values.size();
            std::erase_if(k->values, [&](const auto& nv) { return sameName(nv.first, name); });
            // Here the answer and the changed flag are the same, so the file is rewritten only
            // when a value was removed.
            result = k->values.size() != before;
            return result;
        },
        answer);
    return ok && answer;
}

}  // namespace camrescue::registry
