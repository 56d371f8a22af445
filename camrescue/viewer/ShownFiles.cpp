/*
 * Reduces a list of names to those to display, keeping their order, dropping repeated content and
 * applying the status filter.
 */
#include "camrescue/viewer/ShownFiles.h"

#include <set>
#include <utility>

namespace camrescue {

std::vector<std::string> ShownFiles(const std::vector<std::string>& names, const verify::CheckIndex& index,
                                    ViewFilter filter) {
    std::vector<std::string> shown;
    std::set<std::pair<std::string, std::int64_t>> seen;
    for (const std::string& name : names) {
        const auto it = index.find(name);
        const verify::CheckStatus status = it != index.end() ? it->second.status : verify::CheckStatus::Unchecked;
        // This runs before the filter, so a name the filter then drops still hides later copies of
        // its content. Names without an index entry or digest are never taken for duplicates.
        if (it != index.end() && !it->second.digest.empty() &&
            !seen.insert({it->second.digest, it->second.size}).second)
            continue;
        if (filter == ViewFilter::WholeOnly && status != verify::CheckStatus::Whole) continue;
        if (filter == ViewFilter::DamagedOnly && status != verify::CheckStatus::Damaged) continue;
        shown.push_back(name);
    }
    return shown;
}

}  // namespace camrescue
