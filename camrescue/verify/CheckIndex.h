#pragma once
// The checks of a result folder's files, kept beside them in one hidden index
// file the viewer reads: which files are whole, which damaged (what and
// where), which unchecked, and the content hash that shows duplicates.

#include "camrescue/verify/CheckQueue.h"
#include "camrescue/verify/FileCheck.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace camrescue::verify {

inline constexpr const char* kCheckIndexName = ".camrescue-check.json";

// File name (inside the folder) -> its check.
using CheckIndex = std::map<std::string, FileCheck>;

// The folder's index; empty when there is none or it cannot be read.
CheckIndex ReadCheckIndex(const std::string& folder);
// An index file's text as ReadCheckIndex reads it (empty when it is none).
CheckIndex ParseCheckIndex(const std::string& text);

// Adds each file's check to the index of its folder; entries of files no
// longer in the folder are dropped. "" or the first problem.
std::string WriteCheckIndexes(const std::vector<CheckedFile>& files);

// A check as the report and the index write it, and back.
nlohmann::ordered_json CheckToJson(const FileCheck& check);
FileCheck CheckFromJson(const nlohmann::json& j);

struct CheckCounts {
    std::int64_t whole = 0;
    std::int64_t damaged = 0;
    std::int64_t unchecked = 0;
};
CheckCounts CountChecks(const std::vector<CheckedFile>& files);
// "412 whole, 9 damaged, 3 unchecked"
std::string CountsText(const CheckCounts& counts);

}  // namespace camrescue::verify
