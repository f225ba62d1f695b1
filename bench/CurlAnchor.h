#pragma once

// The anchor of the download benchmarks: `curl -o` of the same URL into a
// file, then `sha256sum` of that file (the services also verify), and the
// one line each transfer prints.
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <cstdio>
#include <sys/resource.h>

namespace varnel::bench {

// "<label> <s> s <MB/s> MB/s RSS growth <MB> MB<extra>".
inline void printTransfer(const char* label, double seconds, qint64 bytes, qint64 rssGrowthKb,
                          const QString& extra = QString()) {
    std::printf("%-22s %7.2f s  %8.1f MB/s  RSS growth %7.1f MB%s\n", label, seconds, double(bytes) / 1048576.0 / seconds,
                double(rssGrowthKb) / 1024.0, extra.toUtf8().constData());
}

// Fetches `url` into `path` with curl, hashes it with sha256sum against
// `sha256`, prints both lines and removes the file.
inline void runCurlAnchor(const QString& url, const QString& path, qint64 bytes, const QString& sha256) {
    QElapsedTimer t;
    t.start();
    QProcess curl;
    curl.start(QStringLiteral("curl"), {"-s", "-o", path, url});
    curl.waitForFinished(-1);
    const double s = double(t.nsecsElapsed()) / 1e9;
    rusage ru{};
    getrusage(RUSAGE_CHILDREN, &ru);
    printTransfer("curl -o (anchor)", s, bytes, ru.ru_maxrss,
                  QStringLiteral("  (curl's whole peak RSS, exit %1)").arg(curl.exitCode()));
    QElapsedTimer h;
    h.start();
    QProcess sum;
    sum.start(QStringLiteral("sha256sum"), {path});
    sum.waitForFinished(-1);
    const double hs = double(h.nsecsElapsed()) / 1e9;
    printTransfer("curl -o + sha256sum", s + hs, bytes, ru.ru_maxrss,
                  QStringLiteral("  (sha256sum %1 s, digest %2)")
                      .arg(hs, 0, 'f', 2)
                      .arg(QString::fromLatin1(sum.readAllStandardOutput()).startsWith(sha256) ? "matches" : "differs"));
    QFile::remove(path);
}

}  // namespace varnel::bench
