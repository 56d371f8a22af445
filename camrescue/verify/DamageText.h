#pragma once
// What the check found wrong with a file, in the words of the person's
// language: the check's own sentence (it names the frame, the byte, the
// row) where the language shows those, else a sentence of the language file
// for the kind of damage.

#include "camrescue/shell/LanguageStrings.h"
#include "camrescue/verify/FileCheck.h"

#include <string>

namespace camrescue::verify {

std::string DamageText(const FileCheck& check, const DesktopTexts& texts);

}  // namespace camrescue::verify
