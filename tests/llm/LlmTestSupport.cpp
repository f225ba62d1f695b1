/*
 * Points a file descriptor at a file in a temporary directory while an object lives, lets a test
 * read the text back as lines meanwhile, and on destruction restores the descriptor before
 * replaying the captured bytes.
 */
#include "LlmTestSupport.h"

#include <QFile>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace varnel::test {

StdoutCapture::StdoutCapture(int fd) : fd_(fd) {
    file_ = dir_.filePath(QStringLiteral("stdout.txt"));
    // Text still buffered from before the switch has to go to the real output; without these
    // flushes it would land in the file.
    std::fflush(stdout);
    std::fflush(stderr);
    saved_ = ::dup(fd_);
    const int out = ::open(QFile::encodeName(file_).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    if (out >= 0) {
        ::dup2(out, fd_);
        ::close(out);
    }
}

StdoutCapture::~StdoutCapture() {
    std::fflush(stdout);
    std::fflush(stderr);
    if (saved_ >= 0) {
        ::dup2(saved_, fd_);
        ::close(saved_);
    }
    // What was printed meanwhile (test failures included) still reaches the
    // real output, after the fact.
    QFile f(file_);
    if (f.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = f.readAll();
        FILE* real = fd_ == 2 ? stderr : stdout;
        std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), real);
        std::fflush(real);
    }
}

QStringList StdoutCapture::lines() const {
    std::fflush(stdout);
    std::fflush(stderr);
    QFile f(file_);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

}  // namespace varnel::test
