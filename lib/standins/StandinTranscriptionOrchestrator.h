#pragma once

#include "core/diagnostics/DiagnosticConfig.h"
#include "core/enums/Enums.h"

#include <QFuture>
#include <QObject>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

namespace varnel {

class PreferencesStore;
class SttEngine;

// The dictation orchestrator until the dictation flow is built: holds what
// start-up hands it (callbacks, cached settings, the lazy engine trigger),
// loads the diagnostic configuration, and runs the trigger once.
class StandinTranscriptionOrchestrator : public QObject {
    Q_OBJECT
public:
    explicit StandinTranscriptionOrchestrator(std::shared_ptr<PreferencesStore> prefs, QObject* parent = nullptr);

    void wireStreams();
    QFuture<void> loadDiagnosticConfig();
    const DiagnosticConfig& diagnosticConfig() const { return diagnostic_; }

    using LazyTrigger = std::function<QFuture<void>()>;
    void setLazyEngineTrigger(LazyTrigger trigger) { trigger_ = std::move(trigger); }
    // The first call runs the trigger and keeps its future.
    QFuture<void> ensureEngineLoaded();
    int triggerRuns() const { return triggerRuns_; }

    bool isRecording() const { return false; }
    bool isProcessing() const { return false; }
    QFuture<void> startRecording();
    QFuture<void> stopRecording();

    // The engine switch hands over the new engine and its type; recorded.
    void attachEngine(std::shared_ptr<SttEngine> engine) { engine_ = std::move(engine); }
    void setEngineType(SttEngineType type) { engineType_ = type; }
    void attachDualStream(std::shared_ptr<SttEngine> primary, std::shared_ptr<SttEngine> secondary) {
        engine_ = std::move(primary);
        secondary_ = std::move(secondary);
        engineType_ = SttEngineType::dualStream;
    }
    std::shared_ptr<SttEngine> engine() const { return engine_; }
    std::shared_ptr<SttEngine> secondaryEngine() const { return secondary_; }
    std::optional<SttEngineType> engineType() const { return engineType_; }

    // What start-up sets (kept for the real orchestrator's shape).
    std::function<QFuture<std::optional<QString>>(const QString&, ProcessingMode)> languageModel;
    std::function<QFuture<QVariantMap>(const QString&, const QVariantList&)> rescore;
    std::function<QFuture<bool>(const QString&)> pasteReplacement;
    std::function<QFuture<bool>(CaptureSource)> storeCaptureSource;
    QVariantMap cachedSettings;

Q_SIGNALS:
    void changed();

private:
    std::shared_ptr<PreferencesStore> prefs_;
    DiagnosticConfig diagnostic_;
    LazyTrigger trigger_;
    std::optional<QFuture<void>> engineLoad_;
    int triggerRuns_ = 0;
    std::shared_ptr<SttEngine> engine_;
    std::shared_ptr<SttEngine> secondary_;
    std::optional<SttEngineType> engineType_;
    bool wired_ = false;
};

}  // namespace varnel
