/*
 * Turns a POSIX locale text into an English language name and a native country name. The text is
 * cut into two codes, each brought to the letter case of its table's keys and looked up there on
 * its own; an unknown language falls back to English, an unknown country to its code. The versions
 * without an argument feed the environment's locale text to those that take one.
 */
#include "camrescue/platform/Locale.h"

#include <cctype>
#include <cstdlib>
#include <map>

namespace camrescue::locale {

namespace {

// ISO 639 language codes and their English names.
const std::map<std::string, std::string>& languageNames() {
    // Built on the first call and kept until the program ends, so iterators into it stay valid
    // after the lookup. Keys must be lower case to match what splitLocale() makes; "nb", "nn" and
    // "no" share one name.
    static const std::map<std::string, std::string> names = {
        {"af", "Afrikaans"},  {"ar", "Arabic"},     {"be", "Belarusian"}, {"bg", "Bulgarian"},
        {"bn", "Bengali"},    {"bs", "Bosnian"},    {"ca", "Catalan"},    {"cs", "Czech"},
        {"cy", "Welsh"},      {"da", "Danish"},     {"de", "German"},     {"el", "Greek"},
        {"en", "English"},    {"eo", "Esperanto"},  {"es", "Spanish"},    {"et", "Estonian"},
        {"eu", "Basque"},     {"fa", "Persian"},    {"fi", "Finnish"},    {"fo", "Faroese"},
        {"fr", "French"},     {"ga", "Irish"},      {"gl", "Galician"},   {"gu", "Gujarati"},
        {"he", "Hebrew"},     {"hi", "Hindi"},      {"hr", "Croatian"},   {"hu", "Hungarian"},
        {"hy", "Armenian"},   {"id", "Indonesian"}, {"is", "Icelandic"},  {"it", "Italian"},
        {"ja", "Japanese"},   {"ka", "Georgian"},   {"kk", "Kazakh"},     {"km", "Khmer"},
        {"kn", "Kannada"},    {"ko", "Korean"},     {"lt", "Lithuanian"}, {"lv", "Latvian"},
        {"mk", "Macedonian"}, {"ml", "Malayalam"},  {"mn", "Mongolian"},  {"mr", "Marathi"},
        {"ms", "Malay"},      {"mt", "Maltese"},    {"nb", "Norwegian"},  {"nl", "Dutch"},
        {"nn", "Norwegian"},  {"no", "Norwegian"},  {"pa", "Punjabi"},    {"pl", "Polish"},
        {"pt", "Portuguese"}, {"ro", "Romanian"},   {"ru", "Russian"},    {"sk", "Slovak"},
        {"sl", "Slovenian"},  {"sq", "Albanian"},   {"sr", "Serbian"},    {"sv", "Swedish"},
        {"sw", "Swahili"},    {"ta", "Tamil"},      {"te", "Telugu"},     {"th", "Thai"},
        {"tr", "Turkish"},    {"uk", "Ukrainian"},  {"ur", "Urdu"},       {"uz", "Uzbek"},
        {"vi", "Vietnamese"}, {"zh", "Chinese"},
    };
    return names;
}

// ISO 3166 country codes and the country's name in its own main language.
const std::map<std::string, std::string>& countryNames() {
    // Keys must be upper case, as splitLocale() makes them. The names are UTF-8 bytes, and some
    // literals are split in two because a hex escape takes in every hex digit that follows: "\x8C"
    // joined to "esk" would read the "e" as part of the number.
    static const std::map<std::string, std::string> names = {
        {"AR", "Argentina"},      {"AT", "\xC3\x96sterreich"},   {"AU", "Australia"},
        {"BE", "Belgi\xC3\xAB"},  {"BR", "Brasil"},              {"CA", "Canada"},
        {"CH", "Schweiz"},        {"CL", "Chile"},               {"CN", "\xE4\xB8\xAD\xE5\x9B\xBD"},
        {"CZ", "\xC4\x8C" "esk\xC3\xA1 republika"},              {"DE", "Deutschland"},
        {"DK", "Danmark"},        {"ES", "Espa\xC3\xB1" "a"},    {"FI", "Suomi"},
        {"FR", "France"},         {"GB", "United Kingdom"},      {"GR", "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1"},
        {"HU", "Magyarorsz\xC3\xA1g"},                           {"IE", "Ireland"},
        {"IN", "India"},          {"IT", "Italia"},              {"JP", "\xE6\x97\xA5\xE6\x9C\xAC"},
        {"KR", "\xEB\x8C\x80\xED\x95\x9C\xEB\xAF\xBC\xEA\xB5\xAD"}, {"LU", "Luxembourg"},
        {"MX", "M\xC3\xA9xico"},  {"NL", "Nederland"},           {"NO", "Norge"},
        {"NZ", "New Zealand"},    {"PL", "Polska"},              {"PT", "Portugal"},
        {"RU", "\xD0\xA0\xD0\xBE\xD1\x81\xD1\x81\xD0\xB8\xD1\x8F"}, {"SE", "Sverige"},
        {"TR", "T\xC3\xBCrkiye"}, {"US", "United States"},       {"ZA", "South Africa"},
    };
    return names;
}

// Splits "ll_CC.codeset@modifier" into its language and country codes.
void splitLocale(const std::string& text, std::string& language, std::string& country) {
    // Without a "." or "@" the search gives npos and the whole text is kept. "pt_br.UTF-8" becomes
    // "pt_br", then language "pt" and country "BR".
    std::string base = text.substr(0, text.find_first_of(".@"));
    std::size_t us = base.find('_');
    language = base.substr(0, us);
    country = us == std::string::npos ? std::string() : base.substr(us + 1);
    // tolower is undefined for negative values other than EOF, hence the cast to unsigned char for
    // bytes above 0x7F.
    for (char& c : language) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : country) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

}  // namespace

std::string localeText() {
    // A variable that is set but empty counts as unset and the next one is tried.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* v = std::getenv(name); v && *v) return v;
    return {};
}

std::string languageNameOf(const std::string& text) {
    std::string language, country;
    splitLocale(text, language, country);
    auto it = languageNames().find(language);
    // "C" and "POSIX" arrive here as "c" and "posix", which the table lacks, so they end as
    // English by the same path as unknown codes.
    return it == languageNames().end() ? "English" : it->second;
}

std::string nativeCountryNameOf(const std::string& text) {
    std::string language, country;
    splitLocale(text, language, country);
    if (country.empty()) return {};
    auto it = countryNames().find(country);
    // The language plays no part: "fr_CH" and "de_CH" both give "Schweiz". A code the table lacks
    // comes back in upper case, so "en_sg" gives "SG".
    return it == countryNames().end() ? country : it->second;
}

std::string LanguageName() { return languageNameOf(localeText()); }
std::string NativeCountryName() { return nativeCountryNameOf(localeText()); }

}  // namespace camrescue::locale
