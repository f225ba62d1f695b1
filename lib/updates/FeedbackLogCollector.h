#pragma once

#include "updates/FeedbackReport.h"

#include <QFuture>
#include <QString>
#include <QStringList>

namespace varnel {

// The recent app logs of a feedback report: the five newest ".log" files of
// the logs folder changed in the last seven days, each cut to its last
// 102,400 characters.
class FeedbackLogCollector {
public:
    static constexpr int kMaxFiles = 5;
    static constexpr qsizetype kMaxChars = 102400;
    static constexpr qint64 kMaxAgeSeconds = 7 * 24 * 3600;

    explicit FeedbackLogCollector(QString logsDir);

    // The folder the app log is written to: STT_LOG_DIR when set, else the
    // logs folder of the support directory.
    static QString defaultLogsDirectory();
    const QString& logsDirectory() const { return logsDir_; }

    // File name → text, newest first. A missing folder gives nothing; a file
    // that cannot be read or is not UTF-8 is left out. Fails when a file's
    // modification time cannot be read.
    QFuture<FeedbackEntries> collect() const;
    // Every line that names an error, as "[<file name>] <line>".
    static QStringList extractErrorLines(const FeedbackEntries& logs);

private:
    FeedbackEntries collectNow() const;

    QString logsDir_;
};

}  // namespace varnel
