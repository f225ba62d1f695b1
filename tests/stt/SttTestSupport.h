/*
 * Helps tests check console output: a capture swaps the application's debug print function for one
 * that fills a list and puts the old one back when destroyed, so nested captures must end in
 * reverse order.
 */
#pragma once

#include "core/AppLog.h"

#include <QString>
#include <QStringList>
#include <ostream>

// Readable QString values in test failures.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace varnel::test {

// Collects every console line (the debug print) while it lives.
class ConsoleCapture {
public:
    ConsoleCapture() : previous_(AppLog::debugPrintFunction()) {
        AppLog::setDebugPrintFunction([this](const QString& line) { lines_.append(line); });
    }
    ~ConsoleCapture() { AppLog::setDebugPrintFunction(previous_); }
    // The installed lambda holds this object's address, and a copy's destructor would restore the
    // old function too early.
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    const QStringList& lines() const { return lines_; }
    QString text() const { return lines_.join(QLatin1Char('\n')); }
    bool has(const QString& line) const { return lines_.contains(line); }
    void clear() { lines_.clear(); }

private:
    DebugPrintFn previous_;
    QStringList lines_;
};

}  // namespace varnel::test
