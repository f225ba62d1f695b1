#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace varnel::test {

// Sends the process's standard output (fd 1; or the descriptor given, such
// as libgrebe's standard error) into a file while it lives; the
// language-model worker prints there and nowhere else.
class StdoutCapture {
public:
    explicit StdoutCapture(int fd = 1);
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;
    // What was printed so far, as lines.
    QStringList lines() const;
    bool hasLine(const QString& line) const { return lines().contains(line); }
    int count(const QString& text) const { return static_cast<int>(lines().filter(text).size()); }

private:
    QTemporaryDir dir_;
    QString file_;
    int fd_ = 1;
    int saved_ = -1;
};

}  // namespace varnel::test
