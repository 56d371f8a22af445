#pragma once
// Helpers shared by every test program.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace camrescue::test {

// ../shared/testdata beside the project; tests that need it skip without it.
std::filesystem::path testDataDir();
bool haveTestData();
#define CAMRESCUE_REQUIRE_TESTDATA()                                                        \
    do {                                                                                    \
        if (!::camrescue::test::haveTestData())                                             \
            GTEST_SKIP() << "shared test data not found at "                                \
                         << ::camrescue::test::testDataDir() << " (it is absent in a user's clone)"; \
    } while (0)

// The build's program folder (binaries plus Language/, settings.kqz, ...).
std::filesystem::path binDir();
std::filesystem::path sourceDir();

// A fresh folder removed again at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Sets (or, with nullptr, unsets) an environment variable for the scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();

private:
    std::string name_;
    bool had_ = false;
    std::string old_;
};

std::vector<std::uint8_t> readFileBytes(const std::filesystem::path& p);
void writeFileBytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes);
std::string sha256File(const std::filesystem::path& p);
// Runs a shell command; returns its exit status (and its output in *out when given).
int runCommand(const std::string& cmd, std::string* out = nullptr);
bool haveTool(const std::string& name);

}  // namespace camrescue::test
