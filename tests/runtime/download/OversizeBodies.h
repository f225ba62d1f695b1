#pragma once

// A server that sends ten times the expected size, the ways the three
// downloads must refuse it: a fresh download and one that resumes a good
// partial file, with a Content-Length (refused from the headers) and chunked
// (refused at the first piece past the size).
#include "support/LoopbackHttpServer.h"

#include <QList>
#include <QString>

namespace varnel::test {

inline constexpr qint64 kOversizeExpected = 1024 * 1024;
inline constexpr qint64 kOversizeServed = 10 * kOversizeExpected;
// What the client reads at most in one piece (the body stream's read buffer).
inline constexpr qint64 kOversizePiece = 1024 * 1024;

struct OversizeCase {
    const char* name;
    bool chunked;
    qint64 resumed;  // bytes of a good partial file from an earlier download
};

inline QList<OversizeCase> oversizeCases() {
    return {{"Content-Length, fresh", false, 0},
            {"chunked, fresh", true, 0},
            {"Content-Length, resuming 4096 bytes", false, 4096},
            {"chunked, resuming 4096 bytes", true, 4096}};
}

// The generated body, resumable; chunked answers declare no total either.
inline LoopbackHttpServer::Response oversizeResponse(const OversizeCase& c, qint64 served = kOversizeServed) {
    LoopbackHttpServer::Response r;
    r.generatedSize = served;
    r.contentType = "application/octet-stream";
    r.range = c.chunked ? LoopbackHttpServer::RangeMode::withoutContentRange : LoopbackHttpServer::RangeMode::honoured;
    r.chunked = c.chunked;
    return r;
}

// The size a refused download reports: the declared end, or for a chunked
// body the bytes up to and with the first piece past the size.
inline bool oversizeReportedWell(const OversizeCase& c, qint64 reported) {
    if (!c.chunked) return reported == kOversizeServed;
    return reported > kOversizeExpected && reported <= kOversizeExpected + kOversizePiece;
}

// "Скачанный файл повреждён: <n> > <expected>" → n, or -1.
inline qint64 oversizeReportedBytes(const QString& error) {
    const QString prefix = QStringLiteral("Скачанный файл повреждён: ");
    const QString suffix = QStringLiteral(" > ") + QString::number(kOversizeExpected);
    if (!error.startsWith(prefix) || !error.endsWith(suffix)) return -1;
    bool ok = false;
    const qint64 n = error.mid(prefix.size(), error.size() - prefix.size() - suffix.size()).toLongLong(&ok);
    return ok ? n : -1;
}

}  // namespace varnel::test
