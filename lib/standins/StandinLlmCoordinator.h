#pragma once

#include <QFuture>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace varnel {

// The language-model coordinator until it is built: keeps the model path,
// name and loaded-state callback; never loads a model.
class StandinLlmCoordinator : public QObject {
    Q_OBJECT
public:
    std::optional<QString> modelPath;
    std::optional<QString> modelDisplayName;
    std::function<void(bool loaded)> onLoadedChanged;
    bool enabled = false;

    void setModelDisplayName(const QString& name) { modelDisplayName = name; }
    QFuture<void> setEnabled(bool on, bool preload);
    QString memoryPolicyName() const { return QStringLiteral("idleEvict"); }
    QFuture<void> dispose();

Q_SIGNALS:
    void changed();
};

}  // namespace varnel
