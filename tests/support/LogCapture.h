#pragma once

#include "core/AppLog.h"

#include <QString>
#include <QStringList>

#include <mutex>

namespace varnel::test {

// Collects the console lines printed while it lives and restores the earlier
// print function afterwards.
class LogCapture {
public:
    LogCapture() : previous_(AppLog::debugPrintFunction()) {
        AppLog::setDebugPrintFunction([this](const QString& line) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines << line;
        });
    }
    ~LogCapture() { AppLog::setDebugPrintFunction(previous_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Lines containing the text.
    QStringList matching(const QString& text) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines.filter(text);
    }
    int count(const QString& text) const { return static_cast<int>(matching(text).size()); }
    bool has(const QString& text) const { return count(text) > 0; }
    // True when one line is exactly this text.
    bool hasLine(const QString& line) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines.contains(line);
    }
    // All lines joined by line feeds.
    QString text() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines.join(QLatin1Char('\n'));
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        lines.clear();
    }

    QStringList lines;

private:
    DebugPrintFn previous_;
    mutable std::mutex mutex_;  // lines may arrive from worker threads
};

}  // namespace varnel::test
