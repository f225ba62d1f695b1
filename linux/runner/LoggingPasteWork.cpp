/*
 * Answers both paste calls without pasting: each logs a character count in place of the text, then
 * runs its callback before it returns, so the caller's flow goes on.
 */
#include "LoggingPasteWork.h"

#include "MainWindowShell.h"
#include "core/AppLog.h"

namespace varnel {

void LoggingPasteWork::finish(MainWindowShell& shell, const PasteRequest& request, std::function<void()> scheduled) {
    // Tracking stops before the target is read, so window changes no longer move it.
    shell.stopActiveAppTracking();
    // Null until a pill has been made; none is created just to be hidden.
    if (OverlayPanel* panel = shell.overlayPanel()) panel->hideOverlay();
    const auto& target = shell.capturedApp();
    AppLog::debugPrint(QStringLiteral("[autopaste] вставка ещё не собрана: ") +
                       QString::number(MainWindowShell::characterCount(request.text)) +
                       QStringLiteral(" символов, method=") + request.method + QStringLiteral(" → ") +
                       (target ? target->nameForLog() + QStringLiteral(" (") + target->classForLog() + u')'
                               : QStringLiteral("nil")));
    scheduled();
}

void LoggingPasteWork::replaceRecentPaste(MainWindowShell&, const QString& newText, std::function<void(bool)> done) {
    AppLog::debugPrint(QStringLiteral("[autopaste] replaceRecentPaste ещё не собрана: ") +
                       QString::number(MainWindowShell::characterCount(newText)) + QStringLiteral(" символов"));
    // Tells the caller that nothing was replaced.
    done(false);
}

}  // namespace varnel
