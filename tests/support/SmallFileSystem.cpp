/*
 * Mounts a size-limited tmpfs in a mount namespace private to the calling thread and detaches it
 * on destruction. Construction does not throw on a failed step but stores the reason and leaves
 * the object unavailable. Create, use and destroy it on one thread, since other existing threads
 * do not see the mount.
 */
#include "support/SmallFileSystem.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>

namespace varnel::test {

namespace {

// Once per thread: a mount namespace of its own whose mounts propagate
// nowhere.
QString smallFsPrivateNamespace() {
    // Runs once per thread and keeps its outcome, so a failure is reported again to later callers
    // without another try.
    thread_local QString error = [] {
        if (::unshare(CLONE_NEWNS) != 0) return QStringLiteral("unshare(CLONE_NEWNS): ") + QString::fromLocal8Bit(std::strerror(errno));
        // The new namespace starts with copies of the old mounts, which may still share mount
        // events with it; making them private recursively stops the tmpfs from spreading back.
        if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            return QStringLiteral("mount --make-rprivate /: ") + QString::fromLocal8Bit(std::strerror(errno));
        }
        return QString();
    }();
    return error;
}

}  // namespace

SmallFileSystem::SmallFileSystem(int mebibytes, const QString& folder) : path_(folder.isEmpty() ? dir_.path() : folder) {
    if (folder.isEmpty() && !dir_.isValid()) {
        why_ = QStringLiteral("no temporary folder");
        return;
    }
    why_ = smallFsPrivateNamespace();
    if (!why_.isEmpty()) return;
    const QByteArray options = "size=" + QByteArray::number(mebibytes) + "m,mode=0700";
    if (::mount("tmpfs", QFile::encodeName(path_).constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) != 0) {
        why_ = QStringLiteral("mount tmpfs: ") + QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    mounted_ = true;
}

SmallFileSystem::~SmallFileSystem() {
    // A lazy unmount works even while files are still open. It runs before dir_ is destroyed, so
    // the temporary folder is removed as a plain folder, not as a mount point.
    if (mounted_) ::umount2(QFile::encodeName(path_).constData(), MNT_DETACH);
}

}  // namespace varnel::test
