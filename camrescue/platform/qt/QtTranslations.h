#pragma once
// Qt's own texts (the file dialogs' buttons, the standard context menus) in
// the program's language: the translations Qt ships for it (Debian's
// qt6-translations-l10n), where they are installed.

#include <string>

namespace camrescue {

// language: the program's language name ("German", "English - US", ...).
// Replaces what an earlier call installed; false when Qt has no translation
// for it (English needs none).
bool InstallQtTranslations(const std::string& language);

}  // namespace camrescue
