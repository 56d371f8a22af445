/*
 * Picks the sentence by the check's problem key, falling back to the check's own detail.
 */
#include "camrescue/verify/DamageText.h"

namespace camrescue::verify {

std::string DamageText(const FileCheck& check, const DesktopTexts& t) {
    if (t.line(DesktopLine::CheckDetailsShown) == "1" && !check.detail.empty()) return check.detail;
    const std::string& p = check.problem;
    // A negative offset means the place is unknown; 0 is a real place and is named.
    if (p == "corrupt")
        return check.offset >= 0 ? t.format(DesktopLine::DamageCorruptAt, {std::to_string(check.offset)})
                                 : t.line(DesktopLine::DamageCorrupt);
    if (p == "truncated") return t.line(DesktopLine::DamageTruncated);
    if (p == "zeros") return t.line(DesktopLine::DamageZeros);
    if (p == "index") return t.line(DesktopLine::DamageIndex);
    if (p == "structure") return t.line(DesktopLine::DamageStructure);
    if (p == "unreadable_sectors") return t.line(DesktopLine::DamageUnreadable);
    // Keys without a sentence here, such as "check_failed", end up with their detail.
    return check.detail;
}

}  // namespace camrescue::verify
