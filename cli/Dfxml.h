#pragma once
// The run's saved files in DFXML, the forensic community's XML for file
// objects: each file's name, size, SHA-256 and its byte runs on the drive, so
// that a script (or fiwalk's tools) can take each file's bytes from the card
// again and compare.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace camrescue::cli {

using ByteRuns = std::vector<std::pair<std::uint64_t, std::uint64_t>>;   // (first byte on the drive, bytes)

// The document for a report's body (its drive and files) and each file's runs
// by path. Files without runs get none.
std::string DfxmlText(const nlohmann::ordered_json& body, const std::map<std::string, ByteRuns>& runs,
                      const std::string& programVersion, const std::string& commandLine);

}  // namespace camrescue::cli
