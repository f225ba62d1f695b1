/*
 * Cleans old recording spills out of a folder and installs the bundled VAD model. The cleanup runs
 * on the global thread pool and reports through its future. The installation does its hashing and
 * copying on the calling thread before it returns, and turns its exceptions into a failed future.
 */
#include "standins/StandinStartupSteps.h"

#include "core/AppLog.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/Json.h"
#include "runtime/FileDigest.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrent>

namespace varnel {

QFuture<int> StandinStartupSteps::cleanupStaleSessionSpills(const QString& folder) {
    // The folder is captured by value because the caller's string may be gone when the pool thread
    // runs.
    return QtConcurrent::run([folder] {
        QDir dir(folder);
        if (!dir.exists()) return 0;
        const qint64 cutoff = QDateTime::currentMSecsSinceEpoch() - 86400000LL;
        int removed = 0;
        const QFileInfoList files = dir.entryInfoList({QStringLiteral("session-*.pcm")}, QDir::Files);
        for (const QFileInfo& f : files) {
            // A file exactly at the cutoff is kept: one last modified 24 h ago stays, one a
            // millisecond older goes.
            if (f.lastModified().toMSecsSinceEpoch() >= cutoff) continue;
            if (QFile::remove(f.absoluteFilePath())) ++removed;
        }
        return removed;
    });
}

QFuture<void> StandinStartupSteps::installSileroVad(const QString& appDataDir, const QString& assetBaseDir) {
    const auto isKnownModel = [](const QString& path) {
        return sha256Equals(sha256OfFile(path), QString::fromLatin1(kSileroVadSha256));
    };
    try {
        const QString target = appDataDir + QStringLiteral("/models/stt/silero-vad-v5.onnx");
        if (QFileInfo::exists(target) && isKnownModel(target)) return readyFuture();
        // No separator is added, so assetBaseDir must end with a slash: "assets/" gives
        // "assets/vad/...", while "assets" would give "assetsvad/...".
        const QString source = assetBaseDir + QStringLiteral("vad/silero-vad-v5.onnx");
        if (!QFileInfo::exists(source)) {
            AppLog::debugPrint(QStringLiteral("[vad-installer] ВНИМАНИЕ: bundled VAD asset не найден: ") + source);
            throw VarnelError(QStringLiteral("bundled VAD model missing: ") + source);
        }
        if (!isKnownModel(source)) throw VarnelError(QStringLiteral("bundled VAD model damaged (SHA-256 differs): ") + source);
        if (!QDir().mkpath(QFileInfo(target).absolutePath())) throw VarnelError(QStringLiteral("mkdir failed"));
        const QString partial = target + QStringLiteral(".partial");
        // QFile::copy refuses to overwrite, so a partial left by an interrupted run would block
        // this one.
        QFile::remove(partial);
        if (!QFile::copy(source, partial) || !isKnownModel(partial)) {
            QFile::remove(partial);
            throw VarnelError(QStringLiteral("copy failed: ") + source);
        }
        // A damaged model in the target's place is replaced.
        if (QFileInfo::exists(target) && !QFile::remove(target)) {
            QFile::remove(partial);
            throw VarnelError(QStringLiteral("cannot replace damaged model: ") + target);
        }
        if (!QFile::rename(partial, target)) {
            QFile::remove(partial);
            throw VarnelError(QStringLiteral("copy failed: ") + source);
        }
        AppLog::debugPrint(QStringLiteral("[vad-installer] Silero VAD установлена: ") + target);
        return readyFuture();
    } catch (const VarnelError& e) {
        // The missing case has already printed its own line above. The test relies on the text of
        // that exception, so change both together.
        if (!e.message().startsWith(QStringLiteral("bundled VAD model missing"))) {
            AppLog::debugPrint(QStringLiteral("[vad-installer] ОШИБКА установки VAD (best-effort): ") + e.message());
        }
        return failedFuture<void>(std::current_exception());
    } catch (const std::exception& e) {
        AppLog::debugPrint(QStringLiteral("[vad-installer] ОШИБКА установки VAD (best-effort): ") + errorText(e));
        return failedFuture<void>(std::current_exception());
    }
}

}  // namespace varnel
