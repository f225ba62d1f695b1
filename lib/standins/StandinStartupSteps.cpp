#include "standins/StandinStartupSteps.h"

#include "core/AppLog.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/Json.h"
#include "runtime/FileDigest.h"
#include "storage/security/MigrationMarker.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrent>

namespace varnel {

QFuture<void> StandinStartupSteps::waitForLockScreen(std::shared_ptr<MasterPasswordService>) {
    return failedFuture<void>(std::make_exception_ptr(StateError(QStringLiteral(
        "A master password protects this app's data, and this build cannot unlock it yet. "
        "Start-up stopped before any encrypted data was opened."))));
}

QFuture<void> StandinStartupSteps::waitForMigrationErrorScreen(const MigrationMarkerInfo& marker) {
    return failedFuture<void>(std::make_exception_ptr(StateError(
        QStringLiteral("An earlier change of the master password was interrupted (") + marker.toString() +
        QStringLiteral("), and this build cannot resolve it yet. Start-up stopped before any encrypted data was opened."))));
}

QFuture<QList<StandinStartupSteps::AppModel>> StandinStartupSteps::listAppModels(const QString& appDataDir) {
    QList<AppModel> models;
    QDir dir(appDataDir + QStringLiteral("/models/llm"));
    for (const QFileInfo& f : dir.entryInfoList({QStringLiteral("*.gguf")}, QDir::Files, QDir::Name)) {
        models.append({f.absoluteFilePath(), f.completeBaseName()});
    }
    return readyFuture(models);
}

}  // namespace varnel
