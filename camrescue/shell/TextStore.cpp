/*
 * Holds a fixed set of 49 named text slots and the program folder for the whole process. The
 * constructor and reset() fill each slot with its own name. setText only replaces the value of an
 * existing slot, so the set of names never grows, and text() answers an unknown name with that
 * name.
 */
#include "camrescue/shell/TextStore.h"

namespace camrescue {

namespace {
// The slots code outside the pages reads: LANG231..LANG269 and LANG377..LANG387
// (LANG382 does not exist).
void addSlots(std::map<std::string, std::string>& slots) {
    auto add = [&](int n) {
        std::string name = "LANG" + std::to_string(n);
        slots[name] = name;
    };
    for (int n = 231; n <= 269; ++n) add(n);
    for (int n = 377; n <= 387; ++n)
        if (n != 382) add(n);
}
}  // namespace

TextStore::TextStore() { addSlots(slots_); }

std::string TextStore::text(const std::string& slot) const {
    auto it = slots_.find(slot);
    return it == slots_.end() ? slot : it->second;
}

void TextStore::setText(const std::string& slot, const std::string& value) {
    auto it = slots_.find(slot);
    if (it != slots_.end()) it->second = value;
}

bool TextStore::hasSlot(const std::string& slot) const { return slots_.count(slot) != 0; }

void TextStore::reset() {
    slots_.clear();
    addSlots(slots_);
    appPath_.clear();
}

TextStore& frmPasser() {
    // Built on the first call, with its slots already filled.
    static TextStore store;
    return store;
}

}  // namespace camrescue
