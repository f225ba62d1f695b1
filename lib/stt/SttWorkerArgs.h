#pragma once

#include "core/enums/Enums.h"
#include "stt/EngineConfig.h"

#include <QString>
#include <optional>

namespace varnel {

// What an engine worker starts with, copied into its thread. The reply side
// is the worker's end of its port (WorkerContext).
struct SttWorkerArgs {
    SttEngineType type = SttEngineType::gigaamRnnt;
    EngineConfig config;
    QString assetsBaseDir;
    std::optional<QString> whisperModelId;
    // Where long dictation keeps its spill files (the user's sessions cache).
    QString spillDirectory;
    // The main side's LibraryFolders names when the worker was started.
    QString llamaFolder = QStringLiteral("libs-llama");
    QString whisperFolder = QStringLiteral("libs");
    QString sttFolder = QStringLiteral("libs-stt");
};

}  // namespace varnel
