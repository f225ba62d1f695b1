#pragma once

#include "benchmark/EngineComparisonResult.h"
#include "stt/EngineConfig.h"

#include <QFuture>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace varnel {

class FileTranscriptionService;
class SttEngine;

// Transcribes one file with several engines in turn, each created fresh,
// used for the file and disposed before the next one starts, and scores
// every transcript against one reference. An engine that fails is logged
// and left out. Every line goes to the debug print.
class EngineComparisonService {
public:
    // The configuration of a type without tuning; none when its model
    // files are missing.
    using ConfigSource = std::function<std::optional<EngineConfig>(SttEngineType type)>;
    // Creates and initialises an engine.
    using EngineSource = std::function<QFuture<std::shared_ptr<SttEngine>>(SttEngineType, const EngineConfig&)>;
    using Progress = std::function<void(SttEngineType type, double fraction)>;
    using OneProgress = std::function<void(double fraction)>;

    EngineComparisonService(ConfigSource configs, EngineSource engines,
                            std::shared_ptr<FileTranscriptionService> files);

    // Never fails because of one engine.
    QFuture<EngineComparisonResult> compare(const QString& filePath, const QList<SttEngineType>& types,
                                            Progress progress, const QString& reference);
    // Fails when the engine cannot be configured, created or run.
    QFuture<EngineComparisonEntry> compareOne(const QString& filePath, SttEngineType type, OneProgress progress,
                                              const QString& reference);

    // The transcript as logged: its first 80 characters and "..." when longer.
    static QString shortened(const QString& text);

private:
    ConfigSource configs_;
    EngineSource engines_;
    std::shared_ptr<FileTranscriptionService> files_;
};

}  // namespace varnel
