#pragma once

#include <QString>
#include <QVariantMap>
#include <functional>
#include <optional>

namespace varnel {

// What the audio worker is started with. The reply port is the worker's own
// WorkerContext.
struct AudioWorkerArgs {
    // Checks a native library file before it is opened by path; throws to
    // refuse it. Empty: no check.
    using LibraryCheck = std::function<void(const QString& path)>;

    QVariantMap config;  // AudioEngineConfig::toMap()
    std::optional<QString> debugLogPath;
    std::optional<QString> vadModelPath;
    std::optional<QString> sttLibraryPath;
    std::optional<QString> onnxRuntimePath;
    LibraryCheck libraryCheck;
};

}  // namespace varnel
