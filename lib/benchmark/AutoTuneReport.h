#pragma once

#include "benchmark/AutoTuneResult.h"
#include "benchmark/DatasetEntry.h"
#include "benchmark/Diagnosis.h"
#include "benchmark/RegressionCheckResult.h"
#include "core/enums/Enums.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace varnel {

// The plain-text report of one auto-tuning session or guided search in the
// logs folder: created owner-only (0600), one "[HH:mm:ss.zzz] text" line
// per message (a message's further lines follow without the prefix), closed
// at the end and never read back. A name already taken within the same
// second gets "_2", "_3", … before ".log".
class AutoTuneReport {
public:
    using Clock = std::function<QDateTime()>;  // local time

    explicit AutoTuneReport(Clock clock = &QDateTime::currentDateTime);
    ~AutoTuneReport();
    AutoTuneReport(const AutoTuneReport&) = delete;
    AutoTuneReport& operator=(const AutoTuneReport&) = delete;

    // "{logs}/autotune_{stamp}.log" or "autotune_guided_{stamp}.log", the
    // folder created with its parents. Throws StateError when it cannot.
    void open(const QString& logsFolder, bool guided);
    bool isOpen() const { return fd_ >= 0; }
    const QString& path() const { return path_; }
    // Writes the line when open; throws StateError when the write fails.
    void write(const QString& message);
    void close();

    // The ISO-8601 local time with ":" as "-", cut to 19 characters.
    static QString stamp(const QDateTime& local);
    // "[" + HH:mm:ss.zzz + "] " + message; further lines unprefixed.
    static QString line(const QDateTime& local, const QString& message);

    // {x:N}: fixed N digits; "NaN" for not-a-number; exponent form from 1e21.
    static QString fixed(double value, int digits);
    // {x:int}: rounded to the nearest whole number.
    static QString whole(double value);
    // The shortest form of a real number, always with a decimal point.
    static QString shortest(double value);
    // The first 80 characters and "..." when longer.
    static QString hypothesis(const QString& text);

    static QStringList header(SttEngineType engine, int iterations, std::optional<AudioCategory> category,
                              const QString& timestamp);
    static QStringList datasetLines(const QList<DatasetEntry>& entries);
    // The results line, every run block and the Pareto block.
    static QStringList resultLines(const AutoTuneResult& result);
    static QStringList diagnosisLines(const Diagnosis& diagnosis);
    static QStringList regressionLines(const RegressionCheckResult& check);
    static QStringList guidedHeader(SttEngineType engine, int iterations, int recommendations);

private:
    Clock clock_;
    QString path_;
    int fd_ = -1;
};

}  // namespace varnel
