#pragma once
// "Copy to...": recovered files copied into a folder the user chose. A name
// already there is kept and the copy takes "NAME (2).EXT"; nothing is
// overwritten.

#include <string>
#include <vector>

namespace camrescue {

struct CopyOutcome {
    std::vector<std::string> copied;   // the new files' paths
    std::vector<std::string> failed;   // "path: reason"
};

CopyOutcome CopyFilesInto(const std::vector<std::string>& files, const std::string& folder);

}  // namespace camrescue
