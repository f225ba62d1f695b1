#pragma once

#include <QString>
#include <QTemporaryDir>

namespace varnel::test {

// A tmpfs of a few MiB on a folder of its own, for "the disk is full" cases.
// It is mounted in a mount namespace that the calling thread takes for
// itself (the tests' main thread, where downloads write), with every mount
// private, so the rest of the machine never sees it and it vanishes with
// the process even when a test dies. Needs root: available() is false (and
// why() says so) without it.
class SmallFileSystem {
public:
    // On a temporary folder of its own, or on the given existing folder.
    explicit SmallFileSystem(int mebibytes, const QString& folder = QString());
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool available() const { return mounted_; }
    const QString& why() const { return why_; }
    const QString& path() const { return path_; }
    QString filePath(const QString& name) const { return path_ + u'/' + name; }

private:
    QTemporaryDir dir_;
    QString path_;
    bool mounted_ = false;
    QString why_;
};

}  // namespace varnel::test
