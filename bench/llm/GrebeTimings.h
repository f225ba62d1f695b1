#pragma once

// libgrebe's GREBE_TIMINGS lines, for the language-model benchmarks: its
// standard error captured into a file, and the figures of its last line.
#include <QFile>
#include <QRegularExpression>
#include <QString>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace varnel::bench {

struct GrebeTiming {
    int promptTokens = 0;
    int held = 0;
    double promptMs = 0;
    int generated = 0;
    double generateMs = 0;
    bool found = false;
};

// Sends standard error to the file (appending) with GREBE_TIMINGS set;
// returns the descriptor to restore it from with dup2.
inline int captureGrebeStderr(const QString& file) {
    qputenv("GREBE_TIMINGS", "1");
    std::fflush(stderr);
    const int saved = ::dup(2);
    const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ::dup2(fd, 2);
    ::close(fd);
    return saved;
}

// The last "timings: prompt=N tokens (K held) X ms, generated=M tokens Y ms"
// of the text, with its offset (-1: none).
inline GrebeTiming lastGrebeTiming(const QString& text, qsizetype* at = nullptr) {
    static const QRegularExpression re(
        QStringLiteral(R"(timings: prompt=(\d+) tokens \((\d+) held\) ([\d.]+) ms, generated=(\d+) tokens ([\d.]+) ms)"));
    GrebeTiming t;
    if (at) *at = -1;
    QRegularExpressionMatchIterator it = re.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        t = {m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toDouble(), m.captured(4).toInt(),
             m.captured(5).toDouble(), true};
        if (at) *at = m.capturedStart();
    }
    return t;
}

}  // namespace varnel::bench
