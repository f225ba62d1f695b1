/*
 * Routes each recogniser result into one shared set of dictation texts, then to the overlay
 * preview and the owner's callback. The engine type, set before results arrive, picks the path of
 * a partial: merger, realtime split or stabilizer. A partial replaces the running texts, while an
 * accepted final with words is appended to the final text and empties them. Handlers that change
 * either kind of text update the preview first and notify last, so the callback sees the finished
 * state. A failing preview is logged and does not hold up the texts.
 */
#include "dictation/LiveResultAssembler.h"

#include "benchmark/StreamingQualityProbe.h"
#include "core/AppLog.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/FileLogger.h"
#include "core/diagnostics/DiagnosticMode.h"
#include "core/text/TextForm.h"
#include "core/text/TextFormat.h"
#include "dictation/AudioQualityWindow.h"
#include "dictation/DualStreamMerger.h"
#include "dictation/OverlayTranscriptPreviewController.h"
#include "dictation/TokenStabilizer.h"
#include "stt/FinalResult.h"
#include "stt/PartialResult.h"

#include <QElapsedTimer>
#include <QObject>
#include <chrono>

namespace varnel {

namespace {

// Microseconds since the stopwatch started.
qint64 micros(const QElapsedTimer& watch) { return watch.nsecsElapsed() / 1000; }

}  // namespace

// Only a reference to the texts is kept, so they must outlive this object; other code may read the
// same fields between results.
LiveResultAssembler::LiveResultAssembler(DictationTexts& texts, LiveResultAssemblerParts parts)
    : texts_(texts), parts_(std::move(parts)) {}

LiveResultAssembler::~LiveResultAssembler() = default;

// Setting dual-stream again also replaces the merger, so nothing merged under the previous one
// carries over.
void LiveResultAssembler::setEngineType(SttEngineType type) {
    engineType_ = type;
    if (type == SttEngineType::dualStream) {
        dualStreamMerger_ = std::make_shared<DualStreamMerger>(parts_.debugLog);
    } else {
        dualStreamMerger_.reset();
    }
}

bool LiveResultAssembler::isRealtimeEngine() const {
    return engineType_ == SttEngineType::realtimeWhisper || engineType_ == SttEngineType::dualStream ||
           engineType_ == SttEngineType::realtimeZedoravu;
}

// Asked afresh on each call, so a changed bypass applies from the next result. The diagnostic
// pointer defaults to null and is not checked, so it must be set.
bool LiveResultAssembler::stabilizerInUse() const { return !parts_.diagnostic->config().stabilizerBypassed(); }

// Callers skip empty texts first, since an empty one would still add the separating space. "one"
// followed by "two" gives "one two".
void LiveResultAssembler::appendFinal(const QString& text) {
    if (!texts_.finalText.isEmpty()) texts_.finalText += u' ';
    texts_.finalText += text;
}

void LiveResultAssembler::onFinal(const FinalResult& result) {
    QElapsedTimer watch;
    watch.start();
    const bool debug = isSttDebugEnabled();
    parts_.probe->recordFinal(result);
    if (debug) {
        OrchestratorLog::print(QStringLiteral("final: ") + quotedText(result.text) + QStringLiteral(" (") +
                               enumName(result.decodeType) + u')');
    }
    // An empty final has no words to add, but what the guard refused in it
    // is kept (the stabilizer takes every empty final for a duplicate).
    if (result.text.trimmed().isEmpty() && !result.refusedText.trimmed().isEmpty()) {
        // Refused pieces add up across finals, but only the latest reason is kept. This stands
        // before the duplicate check, whose early return would lose them.
        if (!texts_.refusedText.isEmpty()) texts_.refusedText += u' ';
        texts_.refusedText += result.refusedText.trimmed();
        texts_.refusalReason = result.refusalReason;
        OrchestratorLog::print(QStringLiteral("final refused by the output guard over speech: ") + result.refusalReason);
    }
    if (stabilizerInUse()) {
        // A duplicate has already been recorded by the probe, but leaves the texts, quality
        // window, preview and callback alone. Only a final that passes is handed to acceptFinal.
        if (parts_.stabilizer->isDuplicateFinal(result)) {
            if (debug) OrchestratorLog::print(QStringLiteral("дубликат — пропускаем"));
            return;
        }
        parts_.stabilizer->acceptFinal(result);
    } else if (debug) {
        OrchestratorLog::print(QStringLiteral("Final accepted without dedup (stabilizer OFF)"));
    }
    if (!result.text.trimmed().isEmpty()) {
        double confidence = result.confidence;
        // Zero or less counts as no confidence given, so 0.75 enters the quality window instead.
        if (confidence <= 0) {
            confidence = 0.75;
            if (debug) OrchestratorLog::print(QStringLiteral("quality confidence: 0.75 (heuristic — adapter не дал real)"));
        }
        parts_.qualityWindow->addConfidence(confidence);

        appendFinal(result.text);
        // Empty strings are passed on purpose: the running fields still hold the partial of these
        // same words, and omitted arguments would show it beside the final text. The fields are
        // cleared next, before the callback reads them.
        updateOverlayPreview(QStringLiteral("final_update"), QString(), QString(), QString());
        texts_.clearRunning();
        if (debug) OrchestratorLog::print(QStringLiteral("finalText теперь: ") + quotedText(cutText(texts_.finalText, 80)));
        notify();
    }
    if (parts_.diagnostic->config().timingsLogged()) {
        AppLog::debugPrint(QStringLiteral("[timing] Final STT→UI: ") + QString::number(micros(watch)) +
                           QStringLiteral("μs, whisper_inference=") +
                           QString::number(std::chrono::duration_cast<std::chrono::milliseconds>(result.processingTime).count()) +
                           QStringLiteral("ms"));
    }
}

void LiveResultAssembler::onPartial(const PartialResult& result) {
    QElapsedTimer watch;
    watch.start();
    const bool timings = parts_.diagnostic->config().timingsLogged();
    parts_.probe->recordPartial(result);
    // Unlike finals, partials get no substitute confidence: without a positive value they add
    // nothing to the window.
    if (result.isStable && result.confidence > 0) parts_.qualityWindow->addConfidence(result.confidence);

    if (engineType_ == SttEngineType::dualStream && dualStreamMerger_) {
        const auto [confirmed, hypothesis] = dualStreamMerger_->onRnntPartial(result.text);
        texts_.confirmedText = confirmed;
        texts_.hypothesisText = hypothesis;
        texts_.currentText = result.text;
        updateOverlayPreview(QStringLiteral("dual_stream_rnnt_partial"));
        notify();
        if (timings) AppLog::debugPrint(QStringLiteral("[timing] DualStream RNNT→UI: ") + QString::number(micros(watch)) + QStringLiteral("μs"));
        return;
    }
    if (isRealtimeEngine()) {
        if (result.isStable) {
            texts_.confirmedText = result.text;
            texts_.hypothesisText.clear();
        } else if (!texts_.confirmedText.isEmpty() && result.text.startsWith(texts_.confirmedText)) {
            // With "good morning" confirmed, the partial "good morning all" leaves "all" as
            // hypothesis; the confirmed part stays as it was.
            texts_.hypothesisText = result.text.mid(texts_.confirmedText.size()).trimmed();
        } else {
            // Nothing is confirmed yet, or the partial does not begin with the confirmed text, so
            // no prefix can be cut off and the whole partial becomes the hypothesis.
            texts_.hypothesisText = result.text;
        }
        texts_.currentText = result.text;
        updateOverlayPreview(QStringLiteral("realtime_partial"));
        notify();
        if (timings) AppLog::debugPrint(QStringLiteral("[timing] Partial RT→UI: ") + QString::number(micros(watch)) + QStringLiteral("μs"));
        return;
    }
    if (stabilizerInUse()) {
        // This path writes only the current text; confirmed and hypothesis belong to the realtime
        // and dual-stream paths.
        texts_.currentText = parts_.stabilizer->stabilize(result);
        OrchestratorLog::print(QStringLiteral("partial: ") + quotedText(result.text) + QStringLiteral(" → stabilized: ") +
                               quotedText(texts_.currentText));
    } else {
        texts_.currentText = result.text;
        OrchestratorLog::print(QStringLiteral("partial (stabilizer OFF): ") + quotedText(result.text));
    }
    updateOverlayPreview(QStringLiteral("standard_partial"));
    notify();
    if (timings) AppLog::debugPrint(QStringLiteral("[timing] Partial STT→UI: ") + QString::number(micros(watch)) + QStringLiteral("μs"));
}

void LiveResultAssembler::onSecondaryPartial(const PartialResult& result) {
    // Unstable partials are dropped before the probe sees them. The current text also stays at the
    // last primary partial, as only the merger's split changes here.
    if (engineType_ != SttEngineType::dualStream || !dualStreamMerger_ || !result.isStable) return;
    parts_.probe->recordPartial(result);
    dualStreamMerger_->onWhisperConfirmed(result.text);
    texts_.confirmedText = dualStreamMerger_->confirmed();
    texts_.hypothesisText = dualStreamMerger_->hypothesis();
    updateOverlayPreview(QStringLiteral("dual_stream_whisper_confirmed"));
    notify();
    parts_.log.log(QStringLiteral("dual-stream whisper confirmed: ") + quotedText(result.text));
}

void LiveResultAssembler::onSecondaryFinal(const FinalResult& result) {
    if (engineType_ != SttEngineType::dualStream || !dualStreamMerger_) return;
    parts_.probe->recordFinal(result);
    dualStreamMerger_->onWhisperConfirmed(result.text);
    parts_.log.log(QStringLiteral("dual-stream whisper final: ") + quotedText(result.text));
    // An empty final still reaches the merger and the log, but must not touch the final text or
    // clear the running ones.
    if (result.text.isEmpty()) return;
    appendFinal(result.text);
    updateOverlayPreview(QStringLiteral("dual_stream_whisper_final"), QString(), QString(), QString());
    texts_.clearRunning();
    // The words now stand in the final text, so the merger is reset along with the running texts.
    dualStreamMerger_->reset();
    notify();
}

// An omitted argument falls back to its field, while an empty string overrides it with nothing.
void LiveResultAssembler::updateOverlayPreview(const QString& reason, std::optional<QString> confirmed,
                                               std::optional<QString> current, std::optional<QString> hypothesis) {
    const QString c = confirmed.value_or(texts_.confirmedText);
    const QString t = current.value_or(texts_.currentText);
    const QString h = hypothesis.value_or(texts_.hypothesisText);
    parts_.log.log(QStringLiteral("overlay preview text: reason=") + reason + QStringLiteral(" engine=") +
                   enumName(engineType_) + QStringLiteral(" finalLen=") + QString::number(texts_.finalText.size()) +
                   QStringLiteral(" currentLen=") + QString::number(t.size()) + QStringLiteral(" confirmedLen=") +
                   QString::number(c.size()) + QStringLiteral(" hypothesisLen=") + QString::number(h.size()));
    QFuture<void> update;
    try {
        update = parts_.preview->updateTexts(c, t, texts_.finalText, h);
    } catch (const std::exception& e) {
        // An exception thrown by the call itself becomes a failed future, so it reaches the same
        // handler as a failure that comes later.
        update = failedFuture<void>(std::current_exception());
    }
    // The handler may run after this method has returned, so it captures copies of the log and the
    // reason, not this object.
    const OrchestratorLog log = parts_.log;
    auto failed = [log, reason](const std::exception& e) {
        log.log(QStringLiteral("WARN overlay preview text failed: reason=") + reason + QStringLiteral(" error=") + errorText(e));
    };
    update.onFailed(parts_.context, failed);
}

}  // namespace varnel
