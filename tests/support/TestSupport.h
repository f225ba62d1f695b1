#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>

// Lets GoogleTest print QString values in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace varnel::test {

// Sets or unsets environment variables for the lifetime of the guard and
// restores the earlier values afterwards.
class EnvGuard {
public:
    EnvGuard() = default;
    ~EnvGuard();
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;
    void set(const char* name, const QString& value);
    void unset(const char* name);

private:
    void remember(const char* name);
    std::map<std::string, std::optional<QByteArray>> saved_;
};

// A temporary folder that HOME and the XDG folders point into while the
// sandbox lives, so nothing touches the real user's files.
class UserDirsSandbox {
public:
    UserDirsSandbox();
    QString root() const { return dir_.path(); }
    QString path(const QString& relative) const { return dir_.filePath(relative); }

private:
    QTemporaryDir dir_;
    EnvGuard env_;
};

// Reads a whole file as UTF-8 (empty when missing).
QString readTextFile(const QString& path);
// Writes bytes to a file, creating parent folders.
bool writeFile(const QString& path, const QByteArray& bytes);
// A whisper-like model file of `size` bytes: the ggml magic, then a hole
// (sparse, so a model-sized file costs no disk), creating parent folders.
bool writeModelFile(const QString& path, qint64 size);
// POSIX permission bits of a path (st_mode & 0777), or -1.
int fileMode(const QString& path);
// The build tree the running test program belongs to (the folder with the
// "varnel-build-tree" marker above it) and the source tree.
QString buildDir();
QString sourceDir();
// A file or folder of that build tree, named relative to its root. The test
// targets name the programs and libraries they start that way
// (varnel_test_build_paths), so the sanitizer tree can link the normal
// tree's test objects and still start its own programs.
QString buildPath(const char* relative);
// A file or folder of the source tree, named relative to its root.
QString sourcePath(const char* relative);

// Turns the main event loop until condition holds, checking it after each
// batch of events and at least every sliceMs (idle in between); false once
// timeoutMs passed without it. The default only catches a hang:
// on a loaded two-core machine a fresh desktop's first window has taken more
// than 15 s to show.
bool pumpUntil(const std::function<bool()>& condition, int timeoutMs = 60000, int sliceMs = 20);

// Turns the main event loop for ms milliseconds (animations, deferred
// layouts and repaints run meanwhile).
void settleFor(int ms = 150);
// build/artifacts/screens/, created: where the window tests keep their
// screenshots.
QString screensArtifactsDir();

// Under AddressSanitizer: keeps ALSA's plugins loaded for the whole process
// (a test binary's main calls it first). ALSA loads them, and their
// libraries (PulseAudio, JACK, the a52 plugin's codecs), when PortAudio scans
// the devices and unloads them when PortAudio is terminated; what those
// libraries allocated while loading is unreachable from then on, and
// LeakSanitizer reports it without one frame it could name (the code is
// gone). Kept loaded, as in any process that keeps its audio open, those
// blocks stay reachable. Does nothing in a process without AddressSanitizer's
// run time (the test objects are the same in both trees; the run time tells).
void keepAlsaPluginsLoaded();

}  // namespace varnel::test
