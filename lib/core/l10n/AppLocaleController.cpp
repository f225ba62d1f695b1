/*
 * Picks the interface language in the constructor and changes it later through setLocale. Both
 * paths compare against the codes that AppLocalizations supports, and both keep the result in
 * code_, from which the header's localizations() looks up the strings. A change takes effect in
 * memory and is announced before the save finishes, so a failed save is only logged.
 */
#include "core/l10n/AppLocaleController.h"

#include "core/AppLog.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/settings/SettingsService.h"

#include <QLocale>

#include <cstdlib>

namespace varnel {

namespace {

const QString kLocaleLogTag = QStringLiteral("ui.locale");

void logLocale(const QString& text, int level, const QString& error = QString()) {
    AppLog::log(QStringLiteral("[AppLocaleController] ") + text, kLocaleLogTag, error, QString(), level);
}

}  // namespace

QString AppLocaleController::environmentLocale() {
    // An empty variable counts as unset: with LC_ALL="" and LANG="ru_RU.UTF-8", and LC_MESSAGES
    // unset, the result is "ru_RU.UTF-8".
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) return QString::fromLocal8Bit(value);
    }
    return QLocale::system().name();
}

AppLocaleController::AppLocaleController(std::shared_ptr<SettingsService> settings, SystemLocaleSource systemLocale,
                                         QObject* parent)
    : QObject(parent), settings_(std::move(settings)) {
    const auto saved = settings_->uiLocale();
    // The saved text must equal a supported code exactly. It is not reduced first, so a saved
    // "ru_RU" would be passed over and the system's language tried next.
    if (saved && AppLocalizations::supportedLocales().contains(*saved)) {
        code_ = *saved;
        logLocale(QStringLiteral("INFO resolved locale: source=prefs code=") + code_, kLogInfo);
        return;
    }
    // An empty SystemLocaleSource means the process environment is used; a given one replaces it
    // entirely.
    const QString system = AppLocalizations::canonicalLanguageCode(systemLocale ? systemLocale() : environmentLocale());
    if (AppLocalizations::supportedLocales().contains(system)) {
        code_ = system;
        logLocale(QStringLiteral("INFO resolved locale: source=os-detected code=") + code_, kLogInfo);
        return;
    }
    code_ = QStringLiteral("en");
    logLocale(QStringLiteral("INFO resolved locale: source=fallback-en (saved=") + saved.value_or(QStringLiteral("null")) +
                QStringLiteral(", os=") + system + QStringLiteral(" не поддерживается)"),
            kLogInfo);
}

QFuture<void> AppLocaleController::setLocale(const QString& code) {
    const QString next = AppLocalizations::canonicalLanguageCode(code);
    // Compared after reduction, so asking for "ru_RU" while "ru" is active neither emits changed()
    // nor writes the setting.
    if (next == code_) return readyFuture();
    if (!AppLocalizations::supportedLocales().contains(next)) {
        return failedFuture<void>(
            std::make_exception_ptr(ArgumentError(QStringLiteral("unsupported locale: ") + code)));
    }
    const QString old = code_;
    // Must be set before the signal, because listeners read languageCode() and localizations() to
    // get the new language.
    code_ = next;
    Q_EMIT changed();
    QFuture<void> saved;
    // An exception thrown directly by the call becomes a failed future, so it reaches the same
    // handlers as a save that fails later.
    try {
        saved = settings_->setUiLocale(next);
    } catch (...) {
        saved = failedFuture<void>(std::current_exception());
    }
    // The first handler logs standard exceptions with their text, the second catches anything
    // else. Both return normally, so the caller's future finishes without an error even when the
    // save failed.
    return saved
        .then(QtFuture::Launch::Sync,
              [old, next] { logLocale(QStringLiteral("INFO locale changed ") + old + QStringLiteral(" -> ") + next, kLogInfo); })
        .onFailed([next](const std::exception& e) {
            logLocale(QStringLiteral("ERROR failed to save locale=") + next, kLogError, errorText(e));
        })
        .onFailed([next] { logLocale(QStringLiteral("ERROR failed to save locale=") + next, kLogError, QStringLiteral("unknown error")); });
}

}  // namespace varnel
