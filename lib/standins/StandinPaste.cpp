/*
 * Answers each paste with false after logging the text's length, not its content; the
 * accessibility check is also false, and the clipboard is left alone.
 */
#include "standins/StandinPaste.h"

#include "core/AppLog.h"
#include "core/Async.h"

namespace varnel {

QFuture<bool> StandinPaste::paste(const QString& text, const QVariantMap&) {
    AppLog::debugPrint(QStringLiteral("[StandinPaste] вставка не реализована (") + QString::number(text.size()) +
                       QStringLiteral(" символов)"));
    return readyFuture(false);
}

QFuture<bool> StandinPaste::checkAccessibilityPermission() { return readyFuture(false); }

QFuture<void> StandinPaste::openAccessibilitySettings() { return readyFuture(); }

}  // namespace varnel
