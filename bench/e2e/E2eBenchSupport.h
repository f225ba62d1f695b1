#pragma once

// What the end-to-end benchmarks share: reading the real program's app log
// (patterns as E2eSession's lineMatches), its processor time and failing a run.
#include "E2eSession.h"

#include <QFile>
#include <QString>
#include <QStringList>

#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace varnel::e2e {

// The user + system time in a /proc stat text (a process's or a thread's), in ms.
inline double statCpuMs(const QString& stat) {
    const QStringList fields = stat.mid(stat.lastIndexOf(u')') + 2).split(u' ');
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

// The same from a stat file; 0 when it cannot be read (the thread ended).
inline double statFileCpuMs(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return 0;
    return statCpuMs(QString::fromLatin1(f.readAll()));
}

// How many lines of the log match the pattern.
inline int countLog(const QString& log, const QString& pattern) {
    int n = 0;
    for (const QString& line : log.split(u'\n')) n += lineMatches(line, pattern) ? 1 : 0;
    return n;
}

// Lines of the log from the n-th (from 1) match of `after` on.
inline QStringList linesFrom(const QString& log, const QString& after, int n) {
    const QStringList lines = log.split(u'\n');
    int seen = 0;
    for (int i = 0; i < lines.size(); ++i) {
        if (lineMatches(lines[i], after) && ++seen == n) return lines.mid(i);
    }
    return {};
}

// One field of every run, leaving out the runs where it is negative (not measured).
template <typename Run>
std::vector<double> column(const std::vector<Run>& runs, double Run::*field) {
    std::vector<double> out;
    for (const Run& r : runs) {
        if (r.*field >= 0) out.push_back(r.*field);
    }
    return out;
}

// Keeps the case's artifacts and ends the run with what failed.
[[noreturn]] inline void fail(E2eSession& s, const std::string& what) {
    s.keepArtifacts();
    throw std::runtime_error(what + " (artifacts in " + s.artifactsDir().toStdString() + ")");
}

}  // namespace varnel::e2e
