/*
 * Builds console lines and passes them to one replaceable print function, which by default writes
 * to standard error. log() formats its parts and hands the line to debugPrint(), which calls the
 * function in force. The quiet filter sits in consolePrint() alone, so a replacement function
 * receives every line. A mutex guards the print function and the quiet flag is atomic, so either
 * can be changed while other threads log.
 */
#include "core/AppLog.h"

#include <QStringList>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace varnel {

namespace {
// State held in function-local statics is built on first use, so a static initialiser in another
// source file can already log.
std::mutex& printMutex() {
    static std::mutex m;
    return m;
}
std::atomic<bool>& consoleQuietFlag() {
    static std::atomic<bool> quiet{false};
    return quiet;
}
DebugPrintFn& currentPrint() {
    static DebugPrintFn fn = &AppLog::consolePrint;
    return fn;
}
}  // namespace

QString AppLog::consoleText(const QString& message, const QString& tag, const QString& error,
                            const QString& stackTrace) {
    QString text;
    text.reserve(message.size() + tag.size() + 4);
    text += u'[';
    text += tag.isEmpty() ? QStringLiteral("dev") : tag;
    text += QStringLiteral("] ");
    text += message;
    if (!error.isEmpty()) {
        text += QStringLiteral(" | error: ");
        text += error;
    }
    if (!stackTrace.isEmpty()) {
        text += u'\n';
        text += stackTrace;
    }
    return text;
}

// The catch covers the installed print function as well as the formatting. debugPrint() has no
// such guard, so whoever calls it directly sees what that function throws.
void AppLog::log(const QString& message, const QString& tag, const QString& error,
                 const QString& stackTrace, int /*level*/) {
    try {
        debugPrint(consoleText(message, tag, error, stackTrace));
    } catch (...) {
        // Logging never raises into its caller.
    }
}

bool AppLog::consoleShows(const QString& message, bool verbose) {
    if (verbose) return true;
    // Case matters: "[error-intercept]" or "failed=0" are no errors.
    static const QStringList markers{QStringLiteral(" | error: "), QStringLiteral("ERROR"),  QStringLiteral("Error"),
                                     QStringLiteral("error:"),     QStringLiteral("WARN"),   QStringLiteral("Warning"),
                                     QStringLiteral("warning:"),   QStringLiteral("FATAL"),  QStringLiteral("ВНИМАНИЕ"),
                                     QStringLiteral("Ошибка"),     QStringLiteral("ошибка"), QStringLiteral("не удалось"),
                                     QStringLiteral("не удался"),  QStringLiteral("⚠")};
    // This is a plain substring search over the whole line, so a file path containing "Error" also
    // lets its line through.
    for (const QString& marker : markers) {
        if (message.contains(marker)) return true;
    }
    return false;
}

void AppLog::setConsoleQuiet(bool quiet) { consoleQuietFlag().store(quiet); }

bool AppLog::consoleQuiet() { return consoleQuietFlag().load(); }

void AppLog::consolePrint(const QString& message) {
    if (!consoleShows(message, !consoleQuiet())) return;
    const QByteArray bytes = message.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fputc('\n', stderr);
}

void AppLog::debugPrint(const QString& message) {
    DebugPrintFn fn;
    {
        // The function is copied under the lock and called after its release. A print function may
        // therefore call debugPrint() or install another one without locking this non-recursive
        // mutex twice.
        std::lock_guard<std::mutex> lock(printMutex());
        fn = currentPrint();
    }
    if (fn) fn(message);
}

DebugPrintFn AppLog::debugPrintFunction() {
    std::lock_guard<std::mutex> lock(printMutex());
    return currentPrint();
}

void AppLog::setDebugPrintFunction(DebugPrintFn fn) {
    std::lock_guard<std::mutex> lock(printMutex());
    // An empty function brings back the console writer. Code that wants to forward lines to the
    // earlier function must fetch it with debugPrintFunction() before this replaces it.
    currentPrint() = fn ? std::move(fn) : DebugPrintFn(&AppLog::consolePrint);
}

}  // namespace varnel
