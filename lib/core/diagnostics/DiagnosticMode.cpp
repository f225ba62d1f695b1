/*
 * Keeps the current diagnostic configuration and carries it to three places: the pipeline, the
 * preference store and the debug log. A change through setConfig replaces the held value, applies
 * it, optionally saves it and then emits the signal. load only replaces the held value, without
 * touching the pipeline or emitting, so a loaded configuration takes effect at the next
 * onRecordingStart or an explicit apply. The static functions build the worker message and log
 * lines from their arguments alone.
 */
#include "core/diagnostics/DiagnosticMode.h"

#include "core/AppLog.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/diagnostics/DiagnosticPipeline.h"
#include "core/settings/PreferencesStore.h"

namespace varnel {

DiagnosticMode::DiagnosticMode(std::shared_ptr<PreferencesStore> store, DiagnosticPipeline* pipeline, QObject* parent)
    : QObject(parent), store_(std::move(store)), pipeline_(pipeline) {}

QVariantMap DiagnosticMode::workerMessage(bool enabled, int windowMs) {
    return QVariantMap{{QStringLiteral("cmd"), QStringLiteral("set_diagnostic_mode")},
                       {QStringLiteral("enabled"), enabled},
                       {QStringLiteral("windowMs"), windowMs}};
}

QString DiagnosticMode::fixedWindowLine(bool enabled, int windowMs) {
    // Sixteen samples per millisecond is a 16 kHz rate, so 5000 ms gives 80000 samples. Widening
    // before the multiplication matters: 200000000 ms would give 3200000000, which does not fit an
    // int.
    const qint64 samples = static_cast<qint64>(windowMs) * 16;
    return QStringLiteral("[chunk_emitter] Fixed window mode: ") + (enabled ? QStringLiteral("ON") : QStringLiteral("OFF")) +
           QStringLiteral(", window=") + QString::number(windowMs) + QStringLiteral("ms (") + QString::number(samples) +
           QStringLiteral(" samples)");
}

// Reports the effective switches, so with enabled false it reads fixedWindow=off, guard=on,
// stabilizer=on whatever the bypass flags hold.
QString DiagnosticMode::pipelineLine(const DiagnosticConfig& c) {
    return QStringLiteral("[diagnostic] Pipeline configured: fixedWindow=") +
           (c.fixedWindowActive() ? QString::number(c.fixedWindowMs) + QStringLiteral("ms") : QStringLiteral("off")) +
           QStringLiteral(", guard=") + (c.guardBypassed() ? QStringLiteral("bypassed") : QStringLiteral("on")) +
           QStringLiteral(", stabilizer=") + (c.stabilizerBypassed() ? QStringLiteral("bypassed") : QStringLiteral("on"));
}

QString DiagnosticMode::recordingLine(const DiagnosticConfig& c) {
    // The raw flags are read here, not the effective ones; onRecordingStart calls this only while
    // enabled is true, when the two agree.
    auto mode = [](bool bypassed) { return bypassed ? QStringLiteral("bypass") : QStringLiteral("on"); };
    return QStringLiteral("[diagnostic] Recording in RAW mode (vad=") + mode(c.bypassVad) + QStringLiteral(", guard=") +
           mode(c.bypassGuard) + QStringLiteral(", stabilizer=") + mode(c.bypassStabilizer) +
           QStringLiteral(", window=") + QString::number(c.fixedWindowMs) + QStringLiteral("ms)");
}

void DiagnosticMode::apply(const DiagnosticConfig& c) {
    // Without a pipeline nothing is pushed, yet the line below is still printed. With one, the
    // calls are made for switches that are off too, which is how disabling the mode undoes an
    // earlier apply.
    if (pipeline_) {
        pipeline_->setFixedWindowMode(c.fixedWindowActive(), c.fixedWindowMs);
        // Follows the same switch as the fixed window, so both turn on and off together.
        pipeline_->setBypassVadEndSegment(c.fixedWindowActive());
        pipeline_->setWhisperRawMode(c.guardBypassed());
    }
    AppLog::debugPrint(pipelineLine(c));
}

void DiagnosticMode::onRecordingStart() {
    if (!config_.enabled) return;
    AppLog::debugPrint(recordingLine(config_));
    apply(config_);
}

QFuture<void> DiagnosticMode::load() {
    const auto text = store_->getString(preferenceKey());
    if (!text) return readyFuture();
    try {
        // The assignment happens only after parsing succeeds; if it throws, config_ keeps its
        // previous value.
        config_ = DiagnosticConfig::fromJsonText(*text);
        AppLog::debugPrint(QStringLiteral("[diagnostic] Config loaded: ") + config_.toString());
    } catch (const std::exception& e) {
        AppLog::debugPrint(QStringLiteral("[diagnostic] Failed to load config: ") + errorText(e));
    }
    return readyFuture();
}

QFuture<void> DiagnosticMode::setConfig(const DiagnosticConfig& config, bool persist) {
    config_ = config;
    AppLog::debugPrint(QStringLiteral("[diagnostic] Config changed: ") + config_.toString());
    apply(config_);
    if (persist) {
        QString error;
        try {
            auto saved = store_->setString(preferenceKey(), config_.toJsonText());
            // result() waits for the write to finish. A false result or an exception is only
            // logged: the new configuration stays in force and changed() is still emitted.
            if (!saved.result()) error = QStringLiteral("preferences write failed");
        } catch (const std::exception& e) {
            error = errorText(e);
        }
        if (!error.isEmpty()) AppLog::debugPrint(QStringLiteral("[diagnostic] Failed to save config: ") + error);
    }
    Q_EMIT changed();
    return readyFuture();
}

}  // namespace varnel
