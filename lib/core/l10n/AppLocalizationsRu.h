/*
 * Declares the Russian strings object, which fixes the locale name to "ru" and thereby makes
 * isRussian() and pick() choose Russian.
 */
#pragma once

#include "core/l10n/AppLocalizations.h"

namespace varnel {

class AppLocalizationsRu : public AppLocalizations {
public:
    AppLocalizationsRu() : AppLocalizations(QStringLiteral("ru")) {}
    QString daysCount(int count) const override;
    QString errorCount(int count) const override;
    QString warningCount(int count) const override;
    QString termCount(int count) const override;
    QString wordCount(int count) const override;
};

}  // namespace varnel
