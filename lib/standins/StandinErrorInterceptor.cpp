/*
 * Sets a flag on install and passes reports to display; report does not need install, and drops
 * the error when display is empty.
 */
#include "standins/StandinErrorInterceptor.h"

#include "core/AppLog.h"

namespace varnel {

void StandinErrorInterceptor::install() {
    installed_ = true;
    AppLog::debugPrint(QStringLiteral("[error-intercept] Перехватчики ошибок установлены"));
}

void StandinErrorInterceptor::report(const QString& error, const QString& stack) {
    if (display) display(error, stack);
}

}  // namespace varnel
