#pragma once
// The user's locale as the language choice needs it: the English name of the
// language and the native name of the country, taken from the environment
// (LC_ALL, then LC_MESSAGES, then LANG; the first one set and not empty).

#include <string>

namespace camrescue::locale {

// The locale text in force, such as "de_DE.UTF-8"; empty when none is set.
std::string localeText();

// The English name of the user's language: "English", "German", "French", ...
// The C and POSIX locales, an empty locale and unknown codes give "English".
std::string LanguageName();
// The native name of the user's country: "United States", "Deutschland", ...
// Empty when the locale names no country; an unknown code gives the code.
std::string NativeCountryName();

// The same for a given locale text ("en_US.UTF-8", "pt_BR", "C").
std::string languageNameOf(const std::string& localeText);
std::string nativeCountryNameOf(const std::string& localeText);

}  // namespace camrescue::locale
