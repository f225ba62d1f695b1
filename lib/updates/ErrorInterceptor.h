#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace varnel {

class FileLogger;

// The single entry of the program's unexpected errors: exceptions that
// escape event delivery (through the framework handler it installs) and
// the failures nobody awaits (from start-up). It drops the toolkit's
// keyboard-state noise, shows an error whose first line (numbers aside)
// was shown in the last 5 minutes only once, and hands the rest to the
// display callback that the shell sets. Main loop only.
class ErrorInterceptor {
public:
    using Display = std::function<void(const QString& error, const QString& stack)>;
    // Milliseconds of a monotonic clock.
    using Clock = std::function<qint64()>;

    static constexpr qint64 kRepeatWindowMs = 300 * 1000;
    static constexpr qint64 kForgetAfterMs = 30 * 60 * 1000;

    explicit ErrorInterceptor(std::shared_ptr<FileLogger> log, Clock clock = {});
    // Gives the framework handler back to the one before it.
    ~ErrorInterceptor();
    ErrorInterceptor(const ErrorInterceptor&) = delete;
    ErrorInterceptor& operator=(const ErrorInterceptor&) = delete;

    // Becomes the framework's error handler; the one before it is kept and
    // still called.
    void install();
    bool isInstalled() const { return installed_; }
    void report(const QString& error, const QString& stack);
    void setDisplay(Display display) { display_ = std::move(display); }
    bool hasDisplay() const { return static_cast<bool>(display_); }

    // The first line with every run of digits as "#".
    static QString deduplicationKey(const QString& error);
    static const QStringList& skipList();
    // The keys remembered now.
    QStringList seenKeys() const { return seen_.keys(); }

private:
    void onFrameworkError(const QString& error, const QString& stack);
    void log(const QString& message) const;

    std::shared_ptr<FileLogger> log_;
    Clock clock_;
    Display display_;
    std::function<void(const QString&, const QString&)> previous_;
    QHash<QString, qint64> seen_;
    bool installed_ = false;
};

}  // namespace varnel
