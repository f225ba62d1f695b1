/*
 * Helpers that tests share: guarded environment variables, small file utilities, lookup of the
 * build and source trees, and event loop pumping with a time limit. The source tree is found
 * through the build tree, and both are worked out once and kept, so later changes to the
 * environment do not move them. A tree that cannot be found aborts the whole test program, as
 * paths built on an empty root would mislead.
 */
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstdlib>
#include <sys/stat.h>

#include "core/AppPaths.h"
#include "core/Async.h"

#include <cstdio>
#include <dlfcn.h>
#include <glob.h>

namespace varnel::test {

EnvGuard::~EnvGuard() {
    for (auto& [name, value] : saved_) {
        if (value) ::setenv(name.c_str(), value->constData(), 1);
        else ::unsetenv(name.c_str());
    }
}

void EnvGuard::remember(const char* name) {
    // Only the value from before the first change is kept: after set("A", "1") and set("A", "2")
    // the guard restores what A held at the start. An empty optional records that the variable was
    // not set, which differs from being set to nothing.
    if (saved_.count(name)) return;
    if (const char* v = std::getenv(name)) saved_[name] = QByteArray(v);
    else saved_[name] = std::nullopt;
}

void EnvGuard::set(const char* name, const QString& value) {
    remember(name);
    ::setenv(name, value.toLocal8Bit().constData(), 1);
}

void EnvGuard::unset(const char* name) {
    remember(name);
    ::unsetenv(name);
}

UserDirsSandbox::UserDirsSandbox() {
    // env_ is declared after dir_ and so destroyed first: the variables are restored before the
    // folder they point into is deleted.
    env_.set("HOME", dir_.path());
    env_.unset("XDG_DATA_HOME");
    env_.unset("XDG_CACHE_HOME");
    env_.unset("XDG_CONFIG_HOME");
    env_.unset("STT_LOG_DIR");
    env_.unset("STT_DEBUG");
}

QString readTextFile(const QString& path) {
    QFile f(path);
    // A file that cannot be opened and an empty file give the same result.
    if (!f.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(f.readAll());
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return f.write(bytes) == bytes.size();
}

bool writeModelFile(const QString& path, qint64 size) {
    // Sizes under four cut the magic short: size 2 writes two bytes. For size 1000 four bytes are
    // written and the resize below extends the file to 1000.
    if (!writeFile(path, QByteArrayLiteral("lmgg").left(int(std::min<qint64>(size, 4))))) return false;
    QFile f(path);
    return f.resize(size);
}

int fileMode(const QString& path) {
    struct stat st {};
    // Follows symbolic links, so the mode is the target's.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 0777);
}

QString buildDir() {
    static const QString dir = [] {
        // The tree that holds the executable wins over the environment variable.
        const QString root = AppPaths::buildTreeRoot();
        if (!root.isEmpty()) return root;
        // A test program copied out of its tree: the launcher's word.
        const QString env = QString::fromLocal8Bit(qgetenv("VARNEL_BUILD_DIR"));
        if (env.isEmpty()) {
            std::fprintf(stderr, "test support: %s is in no build tree and VARNEL_BUILD_DIR is unset\n",
                         qPrintable(AppPaths::executableDir()));
            std::abort();
        }
        return QDir(env).absolutePath();
    }();
    return dir;
}

QString buildPath(const char* relative) { return buildDir() + u'/' + QString::fromUtf8(relative); }
// The source tree is the build tree's word (its marker file), not a path
// compiled into the test: then a second clone's test objects are the same
// bytes as the first's, and the compiler cache serves them.
QString sourceDir() {
    static const QString dir = [] {
        QFile marker(buildDir() + QStringLiteral("/varnel-build-tree"));
        QString source;
        // The marker file's content is the source path; the environment variable is consulted only
        // when the marker is missing or blank.
        if (marker.open(QIODevice::ReadOnly)) source = QString::fromUtf8(marker.readAll()).trimmed();
        if (source.isEmpty()) source = QString::fromLocal8Bit(qgetenv("VARNEL_SOURCE_DIR"));
        if (source.isEmpty()) {
            std::fprintf(stderr, "test support: %s names no source tree and VARNEL_SOURCE_DIR is unset\n",
                         qPrintable(buildDir() + QStringLiteral("/varnel-build-tree")));
            std::abort();
        }
        return QDir::cleanPath(source);
    }();
    return dir;
}

QString sourcePath(const char* relative) { return sourceDir() + u'/' + QString::fromUtf8(relative); }

void keepAlsaPluginsLoaded() {
    // Looks the symbol up among the libraries already loaded, so the answer comes from the running
    // process and not from build flags.
    if (!dlsym(RTLD_DEFAULT, "__asan_init")) return;
    glob_t plugins{};
    if (glob("/usr/lib/x86_64-linux-gnu/alsa-lib/libasound_module_*.so", 0, nullptr, &plugins) != 0) return;
    // RTLD_NODELETE keeps a library mapped even after its last dlclose(), so the handles need not
    // be stored. A plugin that fails to load is passed over.
    for (size_t i = 0; i < plugins.gl_pathc; ++i) dlopen(plugins.gl_pathv[i], RTLD_NOW | RTLD_NODELETE);
    globfree(&plugins);
}

void settleFor(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) processEventsOrWait(int(ms - t.elapsed()));
}

QString screensArtifactsDir() {
    const QString dir = buildDir() + QStringLiteral("/artifacts/screens");
    QDir().mkpath(dir);
    return dir;
}

bool pumpUntil(const std::function<bool()>& condition, int timeoutMs, int sliceMs) {
    QElapsedTimer clock;
    clock.start();
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // zero timeout, and one that comes true during the last wait still counts.
    while (!condition()) {
        const qint64 left = timeoutMs - clock.elapsed();
        if (left < 0) return false;
        // The extra millisecond carries the last wait past the deadline: with 5 ms left and a 20
        // ms slice it asks for 6, and with 0 left for 1 instead of a wait of nothing.
        processEventsOrWait(int(std::min<qint64>(left + 1, sliceMs)));
    }
    return true;
}

}  // namespace varnel::test
