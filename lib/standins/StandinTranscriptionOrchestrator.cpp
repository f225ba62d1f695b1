/*
 * Loads the diagnostic configuration and starts the engine through a trigger that start-up
 * supplies. Recording calls finish at once without recording.
 */
#include "standins/StandinTranscriptionOrchestrator.h"

#include "core/AppLog.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/settings/PreferencesStore.h"

namespace varnel {

StandinTranscriptionOrchestrator::StandinTranscriptionOrchestrator(std::shared_ptr<PreferencesStore> prefs, QObject* parent)
    : QObject(parent), prefs_(std::move(prefs)) {}

void StandinTranscriptionOrchestrator::wireStreams() { wired_ = true; }

QFuture<void> StandinTranscriptionOrchestrator::loadDiagnosticConfig() {
    try {
        const std::optional<QString> text = prefs_ ? prefs_->getString(QStringLiteral("diagnostic_config")) : std::nullopt;
        // Without stored text the current configuration stays; text that fails to parse resets it
        // to the defaults below, and the future still succeeds.
        if (text) diagnostic_ = DiagnosticConfig::fromJsonText(*text);
        AppLog::debugPrint(QStringLiteral("[diagnostic] Config loaded: ") + diagnostic_.toString());
    } catch (const std::exception& e) {
        AppLog::debugPrint(QStringLiteral("[diagnostic] Failed to load config: ") + errorText(e));
        diagnostic_ = DiagnosticConfig();
    }
    return readyFuture();
}

QFuture<void> StandinTranscriptionOrchestrator::ensureEngineLoaded() {
    // The first outcome is kept for good, so a failed load is handed to later callers too and is
    // not tried again.
    if (engineLoad_) return *engineLoad_;
    // This also settles the outcome, so setLazyEngineTrigger has to come before the first call.
    if (!trigger_) {
        engineLoad_ = readyFuture();
        return *engineLoad_;
    }
    ++triggerRuns_;
    try {
        engineLoad_ = trigger_();
    } catch (...) {
        engineLoad_ = failedFuture<void>(std::current_exception());
    }
    return *engineLoad_;
}

QFuture<void> StandinTranscriptionOrchestrator::startRecording() {
    AppLog::debugPrint(QStringLiteral("[standin] TranscriptionOrchestrator.startRecording: распознавание ещё не подключено"));
    return readyFuture();
}

QFuture<void> StandinTranscriptionOrchestrator::stopRecording() { return readyFuture(); }

}  // namespace varnel
