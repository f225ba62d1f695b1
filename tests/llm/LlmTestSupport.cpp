#include "LlmTestSupport.h"

#include <QFile>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace varnel::test {

StdoutCapture::StdoutCapture() {
    file_ = dir_.filePath(QStringLiteral("stdout.txt"));
    std::fflush(stdout);
    saved_ = ::dup(1);
    const int fd = ::open(QFile::encodeName(file_).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    if (fd >= 0) {
        ::dup2(fd, 1);
        ::close(fd);
    }
}

StdoutCapture::~StdoutCapture() {
    std::fflush(stdout);
    if (saved_ >= 0) {
        ::dup2(saved_, 1);
        ::close(saved_);
    }
    // What was printed meanwhile (test failures included) still reaches the
    // real output, after the fact.
    QFile f(file_);
    if (f.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = f.readAll();
        std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
        std::fflush(stdout);
    }
}

QStringList StdoutCapture::lines() const {
    std::fflush(stdout);
    QFile f(file_);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

}  // namespace varnel::test
