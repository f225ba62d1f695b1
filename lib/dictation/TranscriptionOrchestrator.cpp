#include "dictation/TranscriptionOrchestrator.h"

#include "audio/AudioEngineV3.h"
#include "core/AppLog.h"
#include "core/Async.h"
#include "core/FileLogger.h"
#include "core/diagnostics/DiagnosticMode.h"
#include "dictation/RecordingStreamController.h"

#include <QRegularExpression>

namespace varnel {

TranscriptionOrchestrator::TranscriptionOrchestrator(TranscriptionOrchestratorParts parts, QObject* parent)
    : QObject(parent), parts_(std::move(parts)) {
    diagnostic_ = std::make_unique<DiagnosticMode>(parts_.prefs, parts_.streamController.get());
}

TranscriptionOrchestrator::~TranscriptionOrchestrator() = default;

QFuture<bool> TranscriptionOrchestrator::startRecording() { return readyFuture(false); }
QFuture<void> TranscriptionOrchestrator::stopRecording() { return readyFuture(); }
QFuture<void> TranscriptionOrchestrator::cancelRecording() { return readyFuture(); }
QFuture<void> TranscriptionOrchestrator::onAutoStop(RecordingStopReason) { return readyFuture(); }

QFuture<void> TranscriptionOrchestrator::ensureEngineLoaded() {
    if (engineLoad_) return *engineLoad_;
    if (!engineLoadTrigger_) return readyFuture();
    engineLoad_ = engineLoadTrigger_();
    return *engineLoad_;
}

void TranscriptionOrchestrator::clearResult() {}
void TranscriptionOrchestrator::setEngineType(SttEngineType type) { engineType_ = type; }
void TranscriptionOrchestrator::attachEngine(std::shared_ptr<SttEngine>) {}
void TranscriptionOrchestrator::attachDualStream(std::shared_ptr<SttEngine>, std::shared_ptr<IsolateSttEngine>) {}
void TranscriptionOrchestrator::setPushToTalkHeld(bool) {}
void TranscriptionOrchestrator::setAudioInputDevice(const std::optional<QString>& id) { audioInputDeviceId_ = id; }
void TranscriptionOrchestrator::setDictationProcessingMode(DictationProcessingMode m) { dictationProcessingMode_ = m; }
void TranscriptionOrchestrator::setNotificationSoundEnabled(bool e) { notificationSoundEnabled_ = e; }
void TranscriptionOrchestrator::setRecordingSoundEnabled(bool e) { recordingSoundEnabled_ = e; }
void TranscriptionOrchestrator::setRescoringEnabled(bool e) { rescoringEnabled_ = e; }
void TranscriptionOrchestrator::setCaptureSource(CaptureSource s) { captureSource_ = s; }
void TranscriptionOrchestrator::setProcessingMode(ProcessingMode m) { processingMode_ = m; }
void TranscriptionOrchestrator::setEngineAutoSwitch(bool e) { engineAutoSwitch_ = e; }
void TranscriptionOrchestrator::setErrorMessage(const QString& t) { errorMessage_ = t; }
void TranscriptionOrchestrator::setProcessedText(const QString& t) { processedText_ = t; }
void TranscriptionOrchestrator::setTranscribing(bool t) { isTranscribing_ = t; }
void TranscriptionOrchestrator::wireStreams() { wired_ = true; }
QFuture<void> TranscriptionOrchestrator::loadDiagnosticConfig() { return diagnostic_->load(); }
QFuture<void> TranscriptionOrchestrator::setDiagnosticConfig(const DiagnosticConfig& c, bool persist) {
    return diagnostic_->setConfig(c, persist);
}
void TranscriptionOrchestrator::updateOverlayPreview(const QString&, std::optional<QString>, std::optional<QString>,
                                                     std::optional<QString>) {}
void TranscriptionOrchestrator::onEngineSelection(const QualitySnapshot&) {}
QFuture<void> TranscriptionOrchestrator::playRecordingCue(RecordingCueEvent) { return readyFuture(); }
QFuture<void> TranscriptionOrchestrator::playUnavailableCue(const QString&) { return readyFuture(); }
QFuture<void> TranscriptionOrchestrator::playSelfCorrectionCue() { return readyFuture(); }
QFuture<void> TranscriptionOrchestrator::resetOverlayPreview(const QString&) { return readyFuture(); }
QFuture<void> TranscriptionOrchestrator::markOverlayPreviewProcessing() { return readyFuture(); }
void TranscriptionOrchestrator::logSection(const QString& name) { log(QStringLiteral("=== ") + name + QStringLiteral(" ===")); }

bool TranscriptionOrchestrator::isRecording() const { return parts_.streamController && parts_.streamController->isRecording(); }
bool TranscriptionOrchestrator::isMeetingPipelineBusy() const { return parts_.meetingPipelineBusy && parts_.meetingPipelineBusy(); }
bool TranscriptionOrchestrator::hasEngine() const { return parts_.streamController && parts_.streamController->primaryEngine(); }
std::shared_ptr<SttEngine> TranscriptionOrchestrator::currentEngine() const {
    return parts_.streamController ? parts_.streamController->primaryEngine() : nullptr;
}
bool TranscriptionOrchestrator::isRealtimeEngine() const {
    return engineType_ == SttEngineType::realtimeWhisper || engineType_ == SttEngineType::dualStream ||
           engineType_ == SttEngineType::realtimeZedoravu;
}
int TranscriptionOrchestrator::elapsedSeconds() const { return parts_.streamController ? parts_.streamController->elapsedSeconds() : 0; }
BroadcastStream<AudioMetricsV3>& TranscriptionOrchestrator::audioMetrics() { return parts_.streamController->audioEngine().metrics(); }
const DiagnosticConfig& TranscriptionOrchestrator::diagnosticConfig() const { return diagnostic_->config(); }

int TranscriptionOrchestrator::wordCount(const QString& text) {
    return text.trimmed().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts).size();
}

void TranscriptionOrchestrator::log(const QString& line) const {
    if (parts_.debugLog) parts_.debugLog->log(QStringLiteral("orchestrator"), line);
}
void TranscriptionOrchestrator::print(const QString& line) { AppLog::debugPrint(QStringLiteral("[orchestrator] ") + line); }

}  // namespace varnel
