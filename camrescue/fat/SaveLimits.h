#pragma once
// What the file system pass may still save. A cluster run (an entry's first
// cluster and size) is saved once however many entries name it: a folder of
// copied or crafted entries gives one file, not thousands. And the pass
// writes no more than its budget (a multiple of the card's size), so a card
// that lists far more data than it can hold cannot fill the destination.

#include <cstdint>
#include <functional>
#include <unordered_set>
#include <utility>

namespace camrescue {

class SaveLimits {
public:
    // What the pass writes at most, as a multiple of the card's size.
    static constexpr std::int64_t kCardMultiple = 2;

    // A new pass: nothing saved, nothing counted; budget 0 sets no limit.
    void start(std::int64_t budgetBytes);
    // An entry whose run was saved already (counted): it is not saved again.
    bool repeats(std::int64_t firstCluster, std::int64_t size);
    // Whether a file that writes `bytes` at most fits what is left of the
    // budget. Once one does not, none does: the pass stops saving (each file
    // turned away is counted).
    bool withinBudget(std::int64_t bytes);
    // An entry was saved, writing `written` bytes.
    void saved(std::int64_t firstCluster, std::int64_t size, std::int64_t written);

    std::int64_t budget() const { return budget_; }
    std::int64_t written() const { return written_; }
    bool budgetReached() const { return budgetReached_; }
    std::int64_t alreadySaved() const { return alreadySaved_; }
    std::int64_t overBudget() const { return overBudget_; }

private:
    struct RunHash {
        std::size_t operator()(const std::pair<std::int64_t, std::int64_t>& k) const noexcept {
            return std::hash<std::int64_t>()(k.first * 1000003 ^ k.second);
        }
    };
    using Runs = std::unordered_set<std::pair<std::int64_t, std::int64_t>, RunHash>;
    // An entry without a size names no clusters: it writes nothing and is
    // not one file with the other empty entries.
    static bool hasRun(std::int64_t size) { return size > 0; }

    Runs saved_;
    std::int64_t budget_ = 0;
    std::int64_t written_ = 0;
    bool budgetReached_ = false;
    std::int64_t alreadySaved_ = 0;
    std::int64_t overBudget_ = 0;
};

}  // namespace camrescue
