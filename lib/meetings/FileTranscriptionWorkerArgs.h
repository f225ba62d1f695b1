#pragma once

#include "core/enums/Enums.h"
#include "meetings/FileTranscriptionService.h"
#include "stt/EngineConfig.h"

#include <QList>
#include <QString>
#include <optional>

namespace varnel {

// What a file-transcription worker starts with, copied into its thread: the
// released live engine's type and configuration, the assets folder for the
// engine factory, the main side's LibraryFolders names, and the file (one
// job) or the files (a batch). The reply side is the worker's end of its
// port.
struct FileTranscriptionWorkerArgs {
    SttEngineType engineType = SttEngineType::gigaamRnnt;
    EngineConfig engineConfig;
    QString assetsDir;
    QString llamaFolder = QStringLiteral("libs-llama");
    QString whisperFolder = QStringLiteral("libs");
    QString sttFolder = QStringLiteral("libs-stt");
    // One job.
    AudioFileSource source;
    std::optional<int> audioTrackIndex;
    bool durationConfirmed = false;
    // A batch.
    QList<AudioFileSource> sources;
};

}  // namespace varnel
