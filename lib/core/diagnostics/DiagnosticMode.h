#pragma once

#include "core/diagnostics/DiagnosticConfig.h"

#include <QFuture>
#include <QObject>
#include <QVariantMap>

#include <memory>

namespace varnel {

class DiagnosticPipeline;
class PreferencesStore;

// Holds the diagnostic configuration of the dictation pipeline: loads it from
// the preference "diagnostic_config", replaces it (printing, applying and
// saving it) and pushes it into the pipeline. Notifies after every change.
class DiagnosticMode : public QObject {
    Q_OBJECT
public:
    static QString preferenceKey() { return QStringLiteral("diagnostic_config"); }

    explicit DiagnosticMode(std::shared_ptr<PreferencesStore> store, DiagnosticPipeline* pipeline = nullptr,
                            QObject* parent = nullptr);

    const DiagnosticConfig& config() const { return config_; }
    void setPipeline(DiagnosticPipeline* pipeline) { pipeline_ = pipeline; }

    // Reads the stored configuration: "[diagnostic] Config loaded: <text>", or
    // "[diagnostic] Failed to load config: <error>" keeping the defaults.
    QFuture<void> load();
    // Stores and applies a new configuration, saves it unless persist is false,
    // then notifies.
    QFuture<void> setConfig(const DiagnosticConfig& config, bool persist = true);
    // Pushes a configuration into the pipeline and prints the pipeline line.
    void apply(const DiagnosticConfig& config);
    // At the start of a recording while enabled: the RAW-mode line, then the
    // configuration is applied again. Does nothing while disabled.
    void onRecordingStart();

    // The capture worker's message for the fixed-window switch.
    static QVariantMap workerMessage(bool enabled, int windowMs);
    // The chunk emitter's line when it switches: windows of windowMs × 16 samples.
    static QString fixedWindowLine(bool enabled, int windowMs);
    static QString pipelineLine(const DiagnosticConfig& config);
    static QString recordingLine(const DiagnosticConfig& config);

Q_SIGNALS:
    void changed();

private:
    std::shared_ptr<PreferencesStore> store_;
    DiagnosticPipeline* pipeline_ = nullptr;
    DiagnosticConfig config_;
};

}  // namespace varnel
