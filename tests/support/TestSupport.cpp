/*
 * Gives the tests their folders, environment changes, file access, shell commands and truth
 * tables. Most outside work goes through runCommand, on whose exit status haveTool and LoopDevice
 * rely. TempDir, ScopedEnv and LoopDevice undo their effect in the destructor, so a test that
 * returns early still cleans up.
 */
#include "support/TestSupport.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <sys/wait.h>

namespace camrescue::test {

namespace fs = std::filesystem;

fs::path testDataDir() {
    if (const char* env = std::getenv("CAMRESCUE_TESTDATA")) return env;
    return CAMRESCUE_TESTDATA;
}

bool haveTestData() { return fs::exists(testDataDir() / "MANIFEST.tsv"); }

fs::path binDir() { return CAMRESCUE_BIN_DIR; }
fs::path sourceDir() { return CAMRESCUE_SOURCE_DIR; }
fs::path fixturesDir() { return CAMRESCUE_FIXTURES_DIR; }

TempDir::TempDir() {
    std::random_device rd;
    // Null when no test is running; the stem then stays "camrescue".
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string stem = info ? std::string(info->name()) : "camrescue";
    for (auto& c : stem)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    for (;;) {
        path_ = fs::temp_directory_path() / ("camrescue-" + stem + "-" + std::to_string(rd()));
        // create_directory returns false for a folder that already exists, so another number is
        // drawn and two runs never share one.
        if (fs::create_directory(path_)) break;
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    // Make read-only files removable first.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator(); ++it)
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied because setenv may invalidate getenv's pointer; had_ tells an empty
    // variable from an unset one.
    if (const char* old = std::getenv(name)) {
        had_ = true;
        old_ = old;
    }
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
    if (had_)
        setenv(name_.c_str(), old_.c_str(), 1);
    else
        unsetenv(name_.c_str());
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<std::uint8_t> readFileBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFileBytes(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

int runCommand(const std::string& cmd, std::string* out) {
    FILE* pipe = popen(cmd.c_str(), "r");
    if (!pipe) return -1;
    std::array<char, 4096> buf{};
    std::string text;
    std::size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) text.append(buf.data(), n);
    int status = pclose(pipe);
    if (out) *out = text;
    // pclose returns an encoded wait status; a command ended by a signal has no exit code and
    // gives -1, like a failed popen.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string sha256File(const fs::path& p) {
    std::string out;
    std::string quoted;
    // A quote inside the name closes the string, adds an escaped quote and reopens it: it's
    // becomes 'it'\''s'.
    for (char c : p.string()) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    runCommand("sha256sum '" + quoted + "'", &out);
    return out.substr(0, out.find(' '));
}

bool haveTool(const std::string& name) { return runCommand("command -v " + name + " >/dev/null 2>&1") == 0; }

LoopDevice::LoopDevice(const std::string& image) {
    std::string out;
    if (!haveTool("losetup")) return;
    // On failure node_ stays empty, and the destructor then detaches nothing.
    if (runCommand("losetup -f --show '" + image + "' 2>/dev/null", &out) != 0) return;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    node_ = out;
}

LoopDevice::~LoopDevice() {
    if (!node_.empty()) runCommand("losetup -d '" + node_ + "' 2>/dev/null");
}

std::vector<std::vector<std::string>> readTsvRows(const fs::path& tsv) {
    std::vector<std::vector<std::string>> rows;
    std::ifstream in(tsv);
    std::string line;
    std::getline(in, line);   // header
    while (std::getline(in, line)) {
        std::vector<std::string> col;
        std::stringstream cells(line);
        // An empty last cell is dropped: "a", tab, "b", tab gives two cells, and an empty line
        // gives an empty row.
        for (std::string cell; std::getline(cells, cell, '\t');) col.push_back(cell);
        rows.push_back(std::move(col));
    }
    return rows;
}

std::vector<TruthFile> readTruthFiles(const fs::path& tsv) {
    std::vector<TruthFile> files;
    for (const std::vector<std::string>& col : readTsvRows(tsv)) {
        // Rows for folders end in "/" and are skipped, as are short rows. A file without runs
        // therefore needs "-" in a final tenth column, since an empty cell there would leave nine.
        if (col.size() < 10 || col[0].empty() || col[0].back() == '/') continue;
        TruthFile f;
        f.path = col[0];
        f.name = col[0].substr(col[0].rfind('/') + 1);
        f.state = col[2];
        f.size = std::stoll(col[3]);
        f.firstCluster = std::stoi(col[4]);
        f.sha256 = col[7];
        std::stringstream runs(col[9]);
        // "5-8,12" becomes the pairs (5, 8) and (12, 12); text that is not a number makes stoi
        // throw.
        for (std::string run; std::getline(runs, run, ',');) {
            if (run.empty() || run == "-") continue;
            const auto dash = run.find('-');
            const std::int32_t first = std::stoi(run.substr(0, dash));
            f.runs.emplace_back(first, dash == std::string::npos ? first : std::stoi(run.substr(dash + 1)));
        }
        files.push_back(std::move(f));
    }
    return files;
}

}  // namespace camrescue::test
