/*
 * Reduces locale texts to bare language codes and maps the two supported codes to their strings
 * objects. Callers holding a raw system locale pass it through canonicalLanguageCode first, since
 * forLocale takes exact codes only.
 */
#include "core/l10n/AppLocalizations.h"

#include "core/Errors.h"
#include "core/l10n/AppLocalizationsEn.h"
#include "core/l10n/AppLocalizationsRu.h"

#include <QHash>

namespace varnel {

const QStringList& AppLocalizations::supportedLocales() {
    static const QStringList codes{QStringLiteral("en"), QStringLiteral("ru")};
    return codes;
}

QString AppLocalizations::canonicalLanguageCode(const QString& locale) {
    // Deprecated language subtags and their preferred values.
    static const QHash<QString, QString> aliases{
        {QStringLiteral("in"), QStringLiteral("id")}, {QStringLiteral("iw"), QStringLiteral("he")},
        {QStringLiteral("ji"), QStringLiteral("yi")}, {QStringLiteral("jw"), QStringLiteral("jv")},
        {QStringLiteral("mo"), QStringLiteral("ro")}, {QStringLiteral("tl"), QStringLiteral("fil")},
        {QStringLiteral("no"), QStringLiteral("nb")}, {QStringLiteral("sh"), QStringLiteral("sr")}};
    QString code = locale.trimmed();
    // Each separator cuts the text further, so what remains ends before the earliest one:
    // "ru_RU.UTF-8" becomes "ru_RU", then "ru"; "sr-Latn" becomes "sr".
    for (QChar stop : {QLatin1Char('.'), QLatin1Char('@'), QLatin1Char('_'), QLatin1Char('-')}) {
        const auto i = code.indexOf(stop);
        if (i >= 0) code.truncate(i);
    }
    // Lower case is needed before the lookup because the alias keys and supported codes are lower
    // case.
    code = code.toLower();
    // A code without an alias is returned as it is, so the result may well be an unsupported
    // language.
    return aliases.value(code, code);
}

// Accepts full locale texts: "ru_RU.UTF-8" is supported here, although forLocale would throw for
// it.
bool AppLocalizations::isSupported(const QString& locale) {
    return supportedLocales().contains(canonicalLanguageCode(locale));
}

const AppLocalizations& AppLocalizations::forLocale(const QString& code) {
    // Both objects are built on the first call and live until the program ends, so the returned
    // references can be kept.
    static const AppLocalizationsEn english;
    static const AppLocalizationsRu russian;
    if (code == QStringLiteral("en")) return english;
    if (code == QStringLiteral("ru")) return russian;
    throw ArgumentError(QStringLiteral("AppLocalizations.delegate failed to load unsupported locale \"") + code +
                        QStringLiteral("\". This is likely an issue with the localizations generation tool. "
                                       "Please report it together with the configuration of the localization "
                                       "generator that was used."));
}

}  // namespace varnel
