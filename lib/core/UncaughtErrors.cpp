/*
 * Keeps one process-wide handler and passes failures to it as text. An exception pointer is first
 * turned into strings by describe() and then takes the same path as a text report; with an empty
 * handler the error goes to the debug print.
 */
#include "core/UncaughtErrors.h"

#include "core/AppLog.h"
#include "core/Errors.h"

namespace varnel {

namespace {
UncaughtErrors::Handler& handlerSlot() {
    static UncaughtErrors::Handler handler;
    return handler;
}
}  // namespace

void UncaughtErrors::setHandler(Handler handler) { handlerSlot() = std::move(handler); }

bool UncaughtErrors::hasHandler() { return static_cast<bool>(handlerSlot()); }

void UncaughtErrors::report(const QString& error, const QString& stack) {
    try {
        if (const Handler& handler = handlerSlot()) {
            handler(error, stack);
            return;
        }
        AppLog::debugPrint(QStringLiteral("[error-intercept] Zone error: ") + error);
    } catch (...) {
        // Reporting never raises into the code that failed.
    }
}

// Rethrowing is how the type behind the pointer is reached, so error must not be null. Anything
// not derived from std::exception becomes "unknown error".
std::pair<QString, QString> UncaughtErrors::describe(std::exception_ptr error) {
    QString text;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        text = errorText(e);
    } catch (...) {
        text = QStringLiteral("unknown error");
    }
    return {text, QStringLiteral("(stack trace unavailable)")};
}

void UncaughtErrors::report(std::exception_ptr error) {
    const auto [text, stack] = describe(error);
    report(text, stack);
}

}  // namespace varnel
