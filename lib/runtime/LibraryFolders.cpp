/*
 * Keeps the three folder names in a thread-local record and chooses them from the GPU profile. The
 * getters and setters go through current(), so a change on one thread is not seen on another, and
 * a new thread starts with the defaults.
 */
#include "runtime/LibraryFolders.h"

#include "core/AppLog.h"
#include "runtime/RuntimeProfile.h"

#include <QFileInfo>

namespace varnel {

namespace {
struct Folders {
    QString llama = QStringLiteral("libs-llama");
    QString whisper = QStringLiteral("libs");
    QString stt = QStringLiteral("libs-stt");
};
Folders& current() {
    thread_local Folders f;
    return f;
}
}  // namespace

QString LibraryFolders::llama() { return current().llama; }
QString LibraryFolders::whisper() { return current().whisper; }
QString LibraryFolders::stt() { return current().stt; }

void LibraryFolders::set(const QString& llama, const QString& whisper, const QString& stt) {
    current() = Folders{llama, whisper, stt};
}

void LibraryFolders::resetToDefaults() { current() = Folders{}; }

// Each family is decided on its own. With a cuda profile and just libs-cuda present under base,
// whisper gets libs-cuda while llama stays on libs-llama. The previous choice of this thread is
// replaced in full.
void LibraryFolders::selectBackend(const QString& base, int vramMb, GpuBackend backend) {
    const QString b = base.endsWith(u'/') ? base : base + u'/';
    const RuntimeProfile profile = RuntimeProfile::derive(backend, vramMb);
    const bool cuda = profile.ggml == GgmlBackend::cuda;
    Folders f;
    f.llama = cuda && QFileInfo(b + QStringLiteral("libs-llama-cuda")).isDir() ? QStringLiteral("libs-llama-cuda")
                                                                               : QStringLiteral("libs-llama");
    f.whisper = cuda && QFileInfo(b + QStringLiteral("libs-cuda")).isDir() ? QStringLiteral("libs-cuda")
                                                                          : QStringLiteral("libs");
    // stt follows the profile's ONNX provider, not the ggml backend that decides the other two.
    f.stt = profile.onnx == OnnxProvider::directml && QFileInfo(b + QStringLiteral("libs-stt-directml")).isDir()
                ? QStringLiteral("libs-stt-directml")
                : QStringLiteral("libs-stt");
    current() = f;
    AppLog::debugPrint(QStringLiteral("[native-backend] llama=%1 whisper=%2 stt=%3 (backend=%4, vram=%5MB)")
                           .arg(f.llama, f.whisper, f.stt, enumName(backend))
                           .arg(vramMb));
}

}  // namespace varnel
