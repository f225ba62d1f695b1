#pragma once

#include "core/l10n/AppLocalizations.h"

#include <QFuture>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace varnel {

class SettingsService;

// Decides the interface language once at construction (the saved choice in
// "ui.locale", else the system's language, else English), switches it on
// request (listeners first, then the choice is saved) and notifies.
// Log lines: tag "ui.locale", texts beginning "[AppLocaleController] ".
class AppLocaleController : public QObject {
    Q_OBJECT
public:
    // The system's locale text, e.g. "ru_RU.UTF-8".
    using SystemLocaleSource = std::function<QString()>;

    explicit AppLocaleController(std::shared_ptr<SettingsService> settings,
                                 SystemLocaleSource systemLocale = SystemLocaleSource(), QObject* parent = nullptr);

    // "en" or "ru".
    const QString& languageCode() const { return code_; }
    const AppLocalizations& localizations() const { return AppLocalizations::forLocale(code_); }

    // Switches to a supported language; an unsupported one fails with
    // ArgumentError and changes nothing. A failing save is logged; the new
    // language stays for this run.
    QFuture<void> setLocale(const QString& code);

    // The locale of this process's environment: LC_ALL, LC_MESSAGES, LANG
    // (the first one set and not empty), else the toolkit's system locale.
    static QString environmentLocale();

Q_SIGNALS:
    void changed();

private:
    std::shared_ptr<SettingsService> settings_;
    QString code_;
};

}  // namespace varnel
