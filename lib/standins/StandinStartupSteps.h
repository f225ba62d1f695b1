#pragma once

#include <QFuture>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace varnel {

class MasterPasswordService;
struct MigrationMarkerInfo;

// Start-up steps of subsystems that are not built yet, with the behaviour
// their callers rely on.
class StandinStartupSteps {
public:
    // The lock screen's wait. The lock screen is not built yet, so a locked
    // master password fails start-up closed: nothing encrypted is opened.
    static QFuture<void> waitForLockScreen(std::shared_ptr<MasterPasswordService> service);
    // The migration error screen's wait; not built yet either: fails closed.
    static QFuture<void> waitForMigrationErrorScreen(const MigrationMarkerInfo& marker);
    // The language models of the application's own folder
    // (<appData>/models/llm/*.gguf), as (path, display name), sorted by name.
    struct AppModel {
        QString path;
        QString name;
    };
    static QFuture<QList<AppModel>> listAppModels(const QString& appDataDir);
};

}  // namespace varnel
