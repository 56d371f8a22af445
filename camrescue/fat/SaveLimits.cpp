/*
 * Remembers which first cluster and size pairs were saved and adds up the bytes written against an
 * optional budget; start clears both for a new run.
 */
#include "camrescue/fat/SaveLimits.h"

namespace camrescue {

void SaveLimits::start(std::int64_t budgetBytes) {
    *this = SaveLimits{};
    budget_ = budgetBytes > 0 ? budgetBytes : 0;
}

bool SaveLimits::repeats(std::int64_t firstCluster, std::int64_t size) {
    if (!hasRun(size) || saved_.count({firstCluster, size}) == 0) return false;
    ++alreadySaved_;
    return true;
}

bool SaveLimits::withinBudget(std::int64_t bytes) {
    // A refusal sticks: with budget 100 and 90 written, asking for 20 fails, and so does 5
    // afterwards.
    if (budget_ == 0 || (!budgetReached_ && written_ + bytes <= budget_)) return true;
    budgetReached_ = true;
    ++overBudget_;
    return false;
}

void SaveLimits::saved(std::int64_t firstCluster, std::int64_t size, std::int64_t written) {
    if (hasRun(size)) saved_.insert({firstCluster, size});
    written_ += written > 0 ? written : 0;
}

}  // namespace camrescue
