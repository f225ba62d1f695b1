#include "standins/StandinStartupSteps.h"

#include "core/Async.h"

#include <QDir>
#include <QFileInfo>

namespace varnel {

QFuture<QList<StandinStartupSteps::AppModel>> StandinStartupSteps::listAppModels(const QString& appDataDir) {
    QList<AppModel> models;
    QDir dir(appDataDir + QStringLiteral("/models/llm"));
    for (const QFileInfo& f : dir.entryInfoList({QStringLiteral("*.gguf")}, QDir::Files, QDir::Name)) {
        models.append({f.absoluteFilePath(), f.completeBaseName()});
    }
    return readyFuture(models);
}

}  // namespace varnel
