#pragma once

#include <QFuture>
#include <QList>
#include <QString>

namespace varnel {

// Start-up steps of subsystems that are not built yet, with the behaviour
// their callers rely on.
class StandinStartupSteps {
public:
    // The language models of the application's own folder
    // (<appData>/models/llm/*.gguf), as (path, display name), sorted by name.
    struct AppModel {
        QString path;
        QString name;
    };
    static QFuture<QList<AppModel>> listAppModels(const QString& appDataDir);
};

}  // namespace varnel
