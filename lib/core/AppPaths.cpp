/*
 * Works out folder paths from environment variables and from the running executable's location,
 * and creates folders on request. The data, cache and config paths come from xdgBase, and the
 * named subfolders are appended to them. Asset lookup tries the override first, then the build
 * tree, then the installed layout. The override is the one piece of stored state and is guarded by
 * a mutex. The path getters create nothing, so a caller that needs a folder runs ensureDir.
 */
#include "core/AppPaths.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace varnel {

namespace {
std::mutex& overrideMutex() {
    static std::mutex m;
    return m;
}
QString& assetOverride() {
    static QString s;
    return s;
}
QString withSlash(QString dir) {
    if (!dir.endsWith(u'/')) dir += u'/';
    return dir;
}
}  // namespace

QString AppPaths::home() {
    const QByteArray h = qgetenv("HOME");
    if (h.isEmpty()) return QStringLiteral("/tmp");
    return QString::fromLocal8Bit(h);
}

QString AppPaths::xdgBase(const char* var, const char* fallbackRelative) {
    const QString v = QString::fromLocal8Bit(qgetenv(var));
    if (!v.isEmpty() && QDir::isAbsolutePath(v)) return QDir::cleanPath(v);
    return QDir::cleanPath(home() + u'/' + QLatin1String(fallbackRelative));
}

QString AppPaths::dataDir() { return xdgBase("XDG_DATA_HOME", ".local/share") + QStringLiteral("/varnel"); }
QString AppPaths::cacheDir() { return xdgBase("XDG_CACHE_HOME", ".cache") + QStringLiteral("/varnel"); }
QString AppPaths::configDir() { return xdgBase("XDG_CONFIG_HOME", ".config") + QStringLiteral("/varnel"); }

QString AppPaths::logsDir() { return dataDir() + QStringLiteral("/logs"); }
QString AppPaths::runtimeDir() { return dataDir() + QStringLiteral("/runtime"); }
QString AppPaths::modelsDir() { return dataDir() + QStringLiteral("/models"); }
QString AppPaths::keysDir() { return dataDir() + QStringLiteral("/keys"); }
QString AppPaths::recordingsDir() { return dataDir() + QStringLiteral("/recordings"); }
QString AppPaths::calibrationDir() { return dataDir() + QStringLiteral("/calibration"); }
QString AppPaths::feedbackDir() { return dataDir() + QStringLiteral("/feedback"); }
QString AppPaths::sessionsCacheDir() { return cacheDir() + QStringLiteral("/sessions"); }

QString AppPaths::executableDir() {
    char buf[4096];
    // readlink adds no terminator, so one byte is held back: n is at most 4095 and buf[n] stays
    // inside the array.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return QString();
    buf[n] = '\0';
    return QFileInfo(QString::fromLocal8Bit(buf)).absolutePath();
}

QString AppPaths::buildTreeRoot() {
    QDir dir(executableDir());
    if (dir.path().isEmpty()) return QString();
    // Checks the executable's folder and up to four parents; for /b/bin/varnel with the marker in
    // /b, the second pass finds it.
    for (int depth = 0; depth < 5; ++depth) {
        if (QFileInfo::exists(dir.filePath(QStringLiteral("varnel-build-tree")))) return dir.absolutePath();
        if (!dir.cdUp()) break;
    }
    return QString();
}

QString AppPaths::projectRootDir() {
    const QString root = buildTreeRoot();
    if (root.isEmpty()) return QString();  // installed builds ignore STT_PROJECT_ROOT
    const QString env = QString::fromLocal8Bit(qgetenv("STT_PROJECT_ROOT"));
    if (!env.isEmpty()) return QDir::cleanPath(env);
    QFile marker(root + QStringLiteral("/varnel-build-tree"));
    if (marker.open(QIODevice::ReadOnly)) {
        const QString src = QString::fromUtf8(marker.readAll()).trimmed();
        if (!src.isEmpty()) return QDir::cleanPath(src);
    }
    return root;
}

QString AppPaths::assetBaseDir() {
    {
        std::lock_guard<std::mutex> lock(overrideMutex());
        // An empty override counts as none, so setting an empty text brings the normal lookup
        // back.
        if (!assetOverride().isEmpty()) return withSlash(assetOverride());
    }
    const QString root = buildTreeRoot();
    if (!root.isEmpty()) return withSlash(root + QStringLiteral("/assets"));
    const QString exe = executableDir();
    const QString installed = QDir::cleanPath(exe + QStringLiteral("/../lib/varnel/assets"));
    if (QFileInfo(installed).isDir()) return withSlash(installed);
    return withSlash(exe + QStringLiteral("/assets"));
}

void AppPaths::setAssetBaseDirOverride(const QString& dir) {
    std::lock_guard<std::mutex> lock(overrideMutex());
    assetOverride() = dir;
}

bool AppPaths::ensureDir(const QString& path, unsigned mode) {
    if (path.isEmpty()) return false;
    if (QFileInfo(path).isDir()) return true;
    // Without cleanPath, "/a/b/" would give "/a/b" as its own parent; cleaned, the parent is "/a".
    const QString parent = QFileInfo(QDir::cleanPath(path)).absolutePath();
    if (parent != path && !QFileInfo(parent).isDir()) {
        // Parents come first, because mkdir creates a single level: with only /a present, /a/b/c
        // makes /a/b and then itself.
        if (!ensureDir(parent, mode)) return false;
    }
    const QByteArray p = QFile::encodeName(path);
    // EEXIST is let through because another process may create the folder after the check above;
    // the final isDir still rejects a plain file of that name.
    if (::mkdir(p.constData(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return false;
    return QFileInfo(path).isDir();
}

}  // namespace varnel
