#include "standins/StandinStartupSteps.h"

#include "core/AppLog.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "platform/PermissionsPort.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrent>

namespace varnel {

QFuture<int> StandinStartupSteps::cleanupStaleSessionSpills(const QString& folder) {
    return QtConcurrent::run([folder] {
        QDir dir(folder);
        if (!dir.exists()) return 0;
        const qint64 cutoff = QDateTime::currentMSecsSinceEpoch() - 86400000LL;
        int removed = 0;
        const QFileInfoList files = dir.entryInfoList({QStringLiteral("session-*.pcm")}, QDir::Files);
        for (const QFileInfo& f : files) {
            if (f.lastModified().toMSecsSinceEpoch() >= cutoff) continue;
            if (QFile::remove(f.absoluteFilePath())) ++removed;
        }
        return removed;
    });
}

QFuture<void> StandinStartupSteps::installSileroVad(const QString& appDataDir, const QString& assetBaseDir) {
    try {
        const QString target = appDataDir + QStringLiteral("/models/stt/silero-vad-v5.onnx");
        if (QFileInfo::exists(target)) return readyFuture();
        const QString source = assetBaseDir + QStringLiteral("vad/silero-vad-v5.onnx");
        if (!QFileInfo::exists(source)) {
            AppLog::debugPrint(QStringLiteral("[vad-installer] ВНИМАНИЕ: bundled VAD asset не найден: ") + source);
            return readyFuture();
        }
        if (!QDir().mkpath(QFileInfo(target).absolutePath())) throw VarnelError(QStringLiteral("mkdir failed"));
        const QString partial = target + QStringLiteral(".partial");
        QFile::remove(partial);
        if (!QFile::copy(source, partial) || !QFile::rename(partial, target)) {
            QFile::remove(partial);
            throw VarnelError(QStringLiteral("copy failed: ") + source);
        }
        AppLog::debugPrint(QStringLiteral("[vad-installer] Silero VAD установлена: ") + target);
    } catch (const std::exception& e) {
        AppLog::debugPrint(QStringLiteral("[vad-installer] ОШИБКА установки VAD (best-effort): ") + errorText(e));
    }
    return readyFuture();
}

QFuture<QList<StandinStartupSteps::AppModel>> StandinStartupSteps::listAppModels(const QString& appDataDir) {
    QList<AppModel> models;
    QDir dir(appDataDir + QStringLiteral("/models/llm"));
    for (const QFileInfo& f : dir.entryInfoList({QStringLiteral("*.gguf")}, QDir::Files, QDir::Name)) {
        models.append({f.absoluteFilePath(), f.completeBaseName()});
    }
    return readyFuture(models);
}

QFuture<bool> StandinStartupSteps::armAudioWarmupIfMicrophoneGranted(std::shared_ptr<PermissionsPort> permissions) {
    return permissions->checkMicrophone().then(QCoreApplication::instance(), [](PermissionStatus status) {
        if (status != PermissionStatus::granted) {
            AppLog::debugPrint(QStringLiteral("[audio-warmup] микрофон не разрешён (") + enumName(status) +
                               QStringLiteral(") — прогрев пропущен"));
            return false;
        }
        return true;
    });
}

}  // namespace varnel
