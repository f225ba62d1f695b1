#pragma once

#include <QString>
#include <QStringList>

namespace varnel {

// The strings object of the current interface language: English ("en") or
// Russian ("ru"). Screens hold both forms of their texts and pick one by
// it; only the messages with a count are operations of this class.
class AppLocalizations {
public:
    virtual ~AppLocalizations() = default;

    // The supported language codes, in order: "en", "ru".
    static const QStringList& supportedLocales();
    // The implementation for a language code; any other code throws
    // ArgumentError ("AppLocalizations.delegate failed to load unsupported
    // locale "<code>". ...").
    static const AppLocalizations& forLocale(const QString& code);
    // The canonical language code of a locale text ("ru_RU.UTF-8" → "ru",
    // "iw" → "he"): country, script, encoding and modifier dropped, deprecated
    // language subtags replaced by their preferred values.
    static QString canonicalLanguageCode(const QString& locale);
    static bool isSupported(const QString& locale);

    const QString& localeName() const { return localeName_; }
    bool isRussian() const { return localeName_ == QStringLiteral("ru"); }
    // The English or the Russian text, by this language.
    QString pick(const QString& english, const QString& russian) const { return isRussian() ? russian : english; }

    // "<n> days" / "<n> дней" with the language's plural form.
    virtual QString daysCount(int count) const = 0;
    // "<n> errors" / "<n> ошибок".
    virtual QString errorCount(int count) const = 0;
    // "<n> warnings" / "<n> предупреждений".
    virtual QString warningCount(int count) const = 0;
    // "<n> terms" / "<n> терминов".
    virtual QString termCount(int count) const = 0;
    // "<n> words" / "<n> слов".
    virtual QString wordCount(int count) const = 0;

protected:
    explicit AppLocalizations(QString localeName) : localeName_(std::move(localeName)) {}

private:
    QString localeName_;
};

}  // namespace varnel
