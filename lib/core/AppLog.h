#pragma once

#include <QString>
#include <functional>

namespace varnel {

// Log levels. They reach only the developer log; nothing filters on them
// and they are never printed.
enum LogLevel : int {
    kLogDefault = 0,
    kLogDebug = 500,
    kLogInfo = 800,
    kLogWarn = 900,
    kLogError = 1000,
};

// The debug print function: writes one console line. Start-up hooks the app
// log onto it (FileLogger::hookDebugPrint), so every printed line is also
// recorded there.
using DebugPrintFn = std::function<void(const QString& message)>;

class AppLog {
public:
    // Prints "[tag] message" (+ " | error: <error>", + "\n<stack>") through the
    // debug print function. Never throws. An empty tag prints as "dev".
    static void log(const QString& message, const QString& tag = QString(),
                    const QString& error = QString(), const QString& stackTrace = QString(),
                    int level = kLogDefault);

    // Builds the console text of a log call without printing it.
    static QString consoleText(const QString& message, const QString& tag,
                               const QString& error = QString(),
                               const QString& stackTrace = QString());

    // The debug print function currently in force, and a way to replace it.
    static void debugPrint(const QString& message);
    static DebugPrintFn debugPrintFunction();
    static void setDebugPrintFunction(DebugPrintFn fn);
    // The plain console writer (standard error), the default debug print.
    // A quiet console writes only the lines consoleShows lets through; the
    // app log keeps every line.
    static void consolePrint(const QString& message);
    // The program makes its console quiet unless STT_DEBUG is set; tools
    // and test hosts keep every line.
    static void setConsoleQuiet(bool quiet);
    static bool consoleQuiet();
    // Whether the console shows a line: every line when verbose, else only
    // one that carries an error (" | error: ") or says it is a warning or
    // an error, in either language.
    static bool consoleShows(const QString& message, bool verbose);
};

}  // namespace varnel
