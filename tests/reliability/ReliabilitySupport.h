#pragma once
// Shared pieces of the reliability tests: a fixture card with its ground
// truth, the bytes each file must come back with when some sectors cannot be
// read, and checks that a destination folder holds only what it should.

#include "support/FatTestSupport.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace camrescue::test {

// A fixture card: its image bytes, layout and the files of its truth table.
struct FixtureCard {
    std::filesystem::path image;
    std::vector<std::uint8_t> bytes;
    std::int32_t bytesPerSector = 0;
    std::int32_t sectorsPerCluster = 0;
    std::int32_t firstDataSector = 0;
    std::vector<TruthFile> files;   // files only, no folders

    // Reads IMAGE and IMAGE's truth table (fixturesDir()/<name>.img).
    static FixtureCard load(const std::string& name);
    // Copies the image to a new path (the test's own copy).
    FixtureCard copyTo(const std::filesystem::path& path) const;

    std::int64_t clusterSector(std::int32_t cluster) const {
        return firstDataSector + static_cast<std::int64_t>(cluster - 2) * sectorsPerCluster;
    }
    // The sectors a file's clusters cover, in file order.
    std::vector<std::int64_t> sectorsOf(const TruthFile& f) const;
    // The file's bytes as a reader sees them when the given sectors cannot be
    // read: those sectors' bytes are zeros.
    std::vector<std::uint8_t> contentWithout(const TruthFile& f, const std::set<std::int64_t>& unreadable) const;
    const TruthFile& file(const std::string& path) const;
};

// The sectors named by a drive map fault text such as "bad=10-12+40-40".
std::set<std::int64_t> badSectorsOf(const std::string& faults);

// Files directly in a folder (name -> bytes), but the Deep Scan's kept
// position (where a scan stopped, not a result); folders inside it are
// reported as failures of the calling test.
std::map<std::string, std::vector<std::uint8_t>> filesIn(const std::filesystem::path& folder);

// Every entry below root, as paths relative to root ("My Recovered Device/Deep Scan/00001.jpg").
std::vector<std::string> treeBelow(const std::filesystem::path& root);

// A name a destination may hold: no separator, no forbidden or control
// character (C0, DEL, C1), not "." or "..", at most 255 bytes of UTF-8.
bool saneFileName(const std::string& name, std::string* why = nullptr);

}  // namespace camrescue::test
