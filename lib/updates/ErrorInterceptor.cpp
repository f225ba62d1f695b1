/*
 * Passes errors from the framework handler and from direct calls of report through one filter
 * before they reach the display callback. report drops the known noise, then repeats that seen_
 * remembers by key and time, and displays what remains. Framework errors are first logged and
 * handed to the previous handler.
 */
#include "updates/ErrorInterceptor.h"

#include "core/AppLog.h"
#include "core/FileLogger.h"
#include "core/GuardedApplication.h"

#include <QRegularExpression>
#include <chrono>

namespace varnel {

namespace {
const QString kInterceptTag = QStringLiteral("error-intercept");

QString errorFirstLine(const QString& text) {
    const qsizetype newline = text.indexOf(u'\n');
    return newline < 0 ? text : text.left(newline);
}

qint64 interceptorSteadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
}  // namespace

ErrorInterceptor::ErrorInterceptor(std::shared_ptr<FileLogger> log, Clock clock)
    : log_(std::move(log)), clock_(clock ? std::move(clock) : Clock(interceptorSteadyMs)) {}

ErrorInterceptor::~ErrorInterceptor() {
    // The installed handler captures this object and must be gone before it is. Without an install
    // there is nothing to restore, and an empty previous_ would overwrite a handler that belongs
    // to others.
    if (installed_) GuardedApplication::setErrorHandler(std::move(previous_));
}

const QStringList& ErrorInterceptor::skipList() {
    static const QStringList texts{
        QStringLiteral("KeyDownEvent is dispatched, but the state shows that the physical key is already pressed"),
        QStringLiteral("KeyUpEvent is dispatched, but the state shows that the physical key is not pressed"),
        QStringLiteral("Attempted to send a key down event when no keys are in keysPressed"),
    };
    return texts;
}

QString ErrorInterceptor::deduplicationKey(const QString& error) {
    static const QRegularExpression digits(QStringLiteral("[0-9]+"));
    // "Timeout after 30 s" and "Timeout after 45 s" both become "Timeout after # s" and so count
    // as the same error.
    return errorFirstLine(error).replace(digits, QStringLiteral("#"));
}

void ErrorInterceptor::log(const QString& message) const {
    if (log_) log_->log(kInterceptTag, message);
}

void ErrorInterceptor::install() {
    log(QStringLiteral("Установка перехватчиков ошибок"));
    AppLog::debugPrint(QStringLiteral("[error-intercept] Перехватчики ошибок установлены"));
    // Call this once per object: previous_ has to be another party's handler, because
    // onFrameworkError calls it.
    previous_ = GuardedApplication::setErrorHandler(
        [this](const QString& error, const QString& stack) { onFrameworkError(error, stack); });
    installed_ = true;
}

void ErrorInterceptor::onFrameworkError(const QString& error, const QString& stack) {
    log(error);
    AppLog::debugPrint(QStringLiteral("[error-intercept] ") + error);
    // The earlier handler also gets the errors that report goes on to drop.
    if (previous_) previous_(error, stack);
    report(error, stack);
}

void ErrorInterceptor::report(const QString& error, const QString& stack) {
    for (const QString& skipped : skipList()) {
        if (error.contains(skipped)) {
            log(QStringLiteral("Пропуск framework-ошибки: ") + errorFirstLine(error));
            return;
        }
    }
    const QString key = deduplicationKey(error);
    const qint64 now = clock_();
    const auto seen = seen_.constFind(key);
    // A dropped repeat does not renew the stored time, so the window runs from the last accepted
    // report. After one at 0 s, a repeat at 299 s is dropped and one at 300 s goes through.
    if (seen != seen_.cend() && now - *seen < kRepeatWindowMs) {
        log(QStringLiteral("Дедупликация: ") + key + QStringLiteral(" (") + QString::number((now - *seen) / 1000) +
            QStringLiteral("с < 300с)"));
        return;
    }
    seen_.insert(key, now);
    // Keeps the table from growing without end. Keys this old are long past the repeat window, so
    // forgetting them lets no repeat through early.
    seen_.removeIf([now](QHash<QString, qint64>::iterator it) { return now - it.value() > kForgetAfterMs; });
    if (display_) display_(error, stack);
}

}  // namespace varnel
