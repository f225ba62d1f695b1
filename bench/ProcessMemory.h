#pragma once

// The benchmark process's own memory figures, from /proc/self.
#include <QByteArray>
#include <QFile>
#include <QString>

namespace varnel::bench {

// A kB field of /proc/self/status ("VmRSS:", "VmHWM:"); -1 when unreadable.
inline qint64 statusKb(const char* field) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith(field)) return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Resets the process's peak resident size to its current size.
inline void resetPeak() {
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly)) f.write("5");
}

}  // namespace varnel::bench
