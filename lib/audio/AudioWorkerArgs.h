#pragma once

#include <QString>
#include <QVariantMap>
#include <optional>

namespace varnel {

// What the audio worker is started with. The reply port is the worker's own
// WorkerContext.
struct AudioWorkerArgs {
    QVariantMap config;  // AudioEngineConfig::toMap()
    std::optional<QString> debugLogPath;
    std::optional<QString> vadModelPath;
    std::optional<QString> sttLibraryPath;
    std::optional<QString> onnxRuntimePath;
};

}  // namespace varnel
