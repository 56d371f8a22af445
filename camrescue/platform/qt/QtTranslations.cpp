/*
 * Loads the qtbase translation that Qt installed for one of five languages and registers it with
 * the application, keeping that one translator alive between calls.
 */
#include "camrescue/platform/qt/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <map>
#include <memory>

namespace camrescue {

namespace {

// The program's language names and the locales of Qt's translation files.
const std::map<std::string, QString>& qtLocales() {
    static const std::map<std::string, QString> locales = {
        {"German", QStringLiteral("de")},
        {"French", QStringLiteral("fr")},
        {"Spanish", QStringLiteral("es")},
        {"Italian", QStringLiteral("it")},
        {"Dutch", QStringLiteral("nl")},
    };
    return locales;
}

std::unique_ptr<QTranslator>& installed() {
    static std::unique_ptr<QTranslator> translator;
    return translator;
}

}  // namespace

bool InstallQtTranslations(const std::string& language) {
    if (installed()) {
        // The old translator goes first, so a language without a translation shows Qt's built-in
        // texts, not those of the previous language.
        QCoreApplication::removeTranslator(installed().get());
        installed().reset();
    }
    const auto locale = qtLocales().find(language);
    if (locale == qtLocales().end()) return false;
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(QStringLiteral("qtbase_") + locale->second, QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return false;
    QCoreApplication::installTranslator(translator.get());
    // Qt keeps only the pointer, so the object must outlive this call; moving the unique_ptr
    // leaves its address as registered.
    installed() = std::move(translator);
    return true;
}

}  // namespace camrescue
