/*
 * Picks recent log files from a folder, reads them as text and finds the lines that name errors.
 * collect runs collectNow at once on the calling thread and hands its outcome over as a future,
 * failed if it threw. extractErrorLines works on the collected texts alone, so FeedbackReport can
 * also run it on text the user has edited.
 */
#include "updates/FeedbackLogCollector.h"

#include "core/AppLog.h"
#include "core/AppPaths.h"
#include "core/Async.h"
#include "core/Errors.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <algorithm>

namespace varnel {

namespace {
void logsSay(const QString& text) { AppLog::debugPrint(QStringLiteral("[feedback-logs] ") + text); }

const QString kTruncatedMark = QStringLiteral("...(truncated)\n");
}  // namespace

FeedbackLogCollector::FeedbackLogCollector(QString logsDir) : logsDir_(std::move(logsDir)) {}

QString FeedbackLogCollector::defaultLogsDirectory() {
    // Where the app log is written (FileLogger::createAppLog).
    const QString envDir = qEnvironmentVariable("STT_LOG_DIR");
    return envDir.isEmpty() ? AppPaths::logsDir() : envDir;
}

QFuture<FeedbackEntries> FeedbackLogCollector::collect() const {
    try {
        return readyFuture(collectNow());
    } catch (...) {
        return failedFuture<FeedbackEntries>(std::current_exception());
    }
}

FeedbackEntries FeedbackLogCollector::collectNow() const {
    logsSay(QStringLiteral("Сбор логов из ") + logsDir_);
    const QDir dir(logsDir_);
    if (!dir.exists()) {
        logsSay(QStringLiteral("Директория логов не найдена"));
        return {};
    }
    struct Candidate {
        QString path;
        QString name;
        QDateTime modified;
    };
    const QDateTime cutoff = QDateTime::currentDateTime().addSecs(-kMaxAgeSeconds);
    QList<Candidate> found;
    for (const QFileInfo& info : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)) {
        // The case-sensitive suffix test comes before the time check, so an unreadable time fails
        // the collection only for a ".log" file; "app.log.1" is passed over.
        if (!info.fileName().endsWith(QStringLiteral(".log"))) continue;
        const QDateTime modified = info.lastModified();
        if (!modified.isValid()) {
            throw VarnelError(QStringLiteral("время изменения не прочитано: ") + info.filePath());
        }
        if (modified > cutoff) found.append({info.filePath(), info.fileName(), modified});
    }
    // Newest first, so the cut to kMaxFiles drops the oldest; files with equal times keep the
    // folder listing's order.
    std::stable_sort(found.begin(), found.end(),
                     [](const Candidate& a, const Candidate& b) { return a.modified > b.modified; });
    // The limit counts files before they are read: with eight found and one of the newest five not
    // UTF-8, four are returned and the sixth is not tried.
    const qsizetype kept = std::min<qsizetype>(found.size(), kMaxFiles);
    logsSay(QStringLiteral("Найдено %1 лог-файлов, выбрано %2").arg(found.size()).arg(kept));

    FeedbackEntries logs;
    for (qsizetype i = 0; i < kept; ++i) {
        const Candidate& c = found[i];
        QFile file(c.path);
        if (!file.open(QIODevice::ReadOnly)) {
            logsSay(QStringLiteral("Ошибка чтения %1: %2").arg(c.path, file.errorString()));
            continue;
        }
        const QByteArray bytes = file.readAll();
        QStringDecoder decoder(QStringDecoder::Utf8);
        // decode gives a lazy result and the conversion to QString does the work, so hasError has
        // a meaning only after this line.
        QString text = decoder.decode(bytes);
        if (decoder.hasError()) {
            logsSay(QStringLiteral("Ошибка чтения %1: не UTF-8").arg(c.path));
            continue;
        }
        // Keeps the tail, where an appended log has its newest lines: 150,000 characters become
        // the 15 of the mark plus the last 102,400.
        if (text.size() > kMaxChars) text = kTruncatedMark + text.right(kMaxChars);
        logs.append({c.name, text});
    }
    logsSay(QStringLiteral("Собрано %1 лог-файлов").arg(logs.size()));
    return logs;
}

QStringList FeedbackLogCollector::extractErrorLines(const FeedbackEntries& logs) {
    // Compiled once. The words match in any case and anywhere in a line, so "errors=0" counts as
    // well.
    static const QRegularExpression pattern(QStringLiteral("(ERROR|ОШИБКА|Exception|crash|panic|SIGSEGV|segfault|OOM)"),
                                            QRegularExpression::CaseInsensitiveOption);
    QStringList lines;
    for (const auto& [name, text] : logs) {
        const QString prefix = QLatin1Char('[') + name + QStringLiteral("] ");
        for (const QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
            if (pattern.match(line).hasMatch()) lines << prefix + line.toString();
        }
    }
    logsSay(QStringLiteral("Найдено %1 ошибок в логах").arg(lines.size()));
    return lines;
}

}  // namespace varnel
