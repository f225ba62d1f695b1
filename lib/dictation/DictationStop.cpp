/*
 * Carries a dictation from the end of its recording to a text that can be pasted, a history record
 * and a decision about the audio. run drives the other methods one after another; the texts, mode,
 * error and last record id they work on live in the orchestrator, so each step leaves its result
 * there for the next. The corrector's phase 2 alone runs detached and may end after run has
 * returned, so it checks a generation number before it touches that shared state. settleSpill
 * comes after the save, because it judges by what the save left behind.
 */
#include "dictation/DictationStop.h"

#include "benchmark/StreamingQualityProbe.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/UncaughtErrors.h"
#include "core/text/TextForm.h"
#include "core/text/TextFormat.h"
#include "dictation/DictationTextFormatter.h"
#include "dictation/RecordingStreamController.h"
#include "dictation/TokenStabilizer.h"
#include "storage/HistoryService.h"
#include "storage/TermDictionary.h"
#include "storage/TranscriptionRecord.h"

#include <QDateTime>

namespace varnel {

// Only the reference is kept, so the orchestrator has to outlive this object and the tasks it
// starts.
DictationStop::DictationStop(TranscriptionOrchestrator& orchestrator) : o_(orchestrator) {}

CoTask DictationStop::run() {
    if (!o_.isRecording()) co_return;
    // Both flags may still hold the outcome of an earlier stop, so they are cleared before the
    // first await lets other code run.
    o_.processingCancelRequested_ = false;
    o_.lastStopCancelled_ = false;
    probeEndedAtMs_.reset();
    // The promise is shared between this coroutine, the exit guard below and the orchestrator, so
    // it stays valid whichever of them lets go last.
    auto textReady = std::make_shared<QPromise<void>>();
    textReady->start();
    o_.stopTextReady_ = textReady;
    // Every way out of the stop lets a caller waiting for the text go on.
    const std::shared_ptr<void> textReadyOnExit(nullptr, [textReady](void*) {
        // A shared_ptr runs its deleter even when it holds a null pointer, so this runs when the
        // coroutine's locals are destroyed, after a co_return as after a throw. The check leaves
        // alone a promise that the normal path or the catch block has already finished.
        if (!textReady->future().isFinished()) textReady->finish();
    });
    // settleSpill has no success flag to go by: it compares the error and the record id with these
    // two copies. They have to be taken before any step of this stop can change either value.
    const std::optional<QString> errorBefore = o_.errorMessage_;
    const std::optional<qint64> savedBefore = o_.lastSavedRecordId_;
    o_.logSection(QStringLiteral("stopRecording"));
    o_.log(QStringLiteral("finalText.length=") + QString::number(o_.texts_.finalText.size()));
    QFuture<void> cue = o_.playRecordingCue(RecordingCueEvent::stop);
    co_await cue;

    o_.isProcessing_ = true;
    QFuture<void> processing = o_.markOverlayPreviewProcessing();
    co_await processing;
    o_.notify();

    try {
        // The text needs only the recogniser's last words: the recording's
        // file is finished while the text is processed and pasted, and the
        // stream stop is awaited before anything is saved.
        QFuture<void> stop = o_.parts_.streamController->stopRecording();
        // Both futures are taken, but only this one is awaited here. The other is kept in stop and
        // goes to awaitStreamStop later, on each path that does not throw first.
        QFuture<void> finalIn = o_.parts_.streamController->stopFinalIsIn();
        co_await finalIn;
        // The probe's session ends here; its figures are computed once the
        // text is on its way (endProbeSession).
        probeEndedAtMs_ = o_.parts_.probe->nowMs();

        if (o_.parts_.streamController->lastStopAbandoned()) {
            // The stream has to be fully stopped before lastSpillPath is asked whether there is
            // audio to keep.
            QFuture<void> stopped = awaitStreamStop(stop).future();
            co_await stopped;
            // Cancelled while the last words were decoded: nothing is pasted
            // or saved now; the whole audio is recognised at the next start.
            const bool kept = o_.parts_.streamController->lastSpillPath().has_value();
            o_.log(QStringLiteral("the stop was given up — ") +
                   (kept ? QStringLiteral("the audio is kept for recovery") : QStringLiteral("no audio to keep")));
            o_.print(QStringLiteral("stop given up by the user — ") +
                     (kept ? QStringLiteral("the audio is kept for recovery") : QStringLiteral("nothing kept")));
            o_.lastStopCancelled_ = true;
            // All texts go before the waiting caller is released. The promise is finished by the
            // exit guard at the co_return, so a caller that looks then finds an empty finalText
            // and lastStopCancelled_ set.
            o_.texts_.finalText.clear();
            o_.texts_.clearRunning();
            o_.texts_.processedText.reset();
            o_.stabilizer_->reset();
            // Written after awaitStreamStop, so the cancel message replaces a stop error that it
            // may have set.
            o_.errorMessage_ = kept ? TranscriptionOrchestrator::kProcessingCancelledMessage : QStringLiteral("Диктовка отменена");
            // The controller is called directly, without this class's settleSpill: that one would
            // weigh errors and saved records, while a cancelled dictation keeps its audio whatever
            // they say.
            QFuture<void> settled = o_.parts_.streamController->settleSpill(true);
            co_await settled;
            QFuture<void> reset = o_.resetOverlayPreview(QStringLiteral("cancel_recording"));
            co_await reset;
            QFuture<void> tray = o_.updateTray(false);
            co_await tray;
            if (kept) o_.tellUser(TranscriptionOrchestrator::Notice::processingCancelled);
            endProbeSession();
            o_.isProcessing_ = false;
            o_.notify();
            co_return;
        }

        // No final came back (the recogniser failed or hung past its guard):
        // the newest preview is what the user saw, and it is the text rather
        // than nothing; the audio stays for a complete decode at the next
        // start.
        bool fromPreview = false;
        // All three conditions are needed. An empty final that did come back means that nothing
        // was recognised, and a leftover preview must not replace it; only a missed final lets the
        // preview in. fromPreview later makes settleSpill keep the audio even though a record was
        // saved.
        if (o_.texts_.finalText.trimmed().isEmpty() && o_.parts_.streamController->lastStopMissedFinal() &&
            !o_.texts_.currentText.trimmed().isEmpty()) {
            o_.texts_.finalText = o_.texts_.currentText.trimmed();
            fromPreview = true;
            o_.log(QStringLiteral("no final came back — the newest preview is the text"));
            o_.print(QStringLiteral("no final came back — the newest preview is the text"));
        }

        // The replacement runs before the check for an empty text, so a preview taken as the text
        // gets it too, and a text that the replacement leaves blank still takes the early way out.
        if (!o_.texts_.finalText.isEmpty()) {
            const QString replaced = o_.parts_.terms->apply(o_.texts_.finalText);
            if (replaced != o_.texts_.finalText) {
                o_.texts_.finalText = replaced;
                o_.log(QStringLiteral("TermDictionary applied"));
            }
        }

        if (o_.texts_.finalText.trimmed().isEmpty()) {
            o_.log(QStringLiteral("[FIX:ptt-empty-fastpath] finalText пуст — ранний выход"));
            QFuture<void> stopped = awaitStreamStop(stop).future();
            co_await stopped;
            // Words the guard refused over speech are not pasted, but the
            // user said something: they go into the history with the
            // recording, marked, for the user to read and take back.
            if (!o_.texts_.refusedText.trimmed().isEmpty()) {
                QFuture<void> save = saveRefusedToHistory().future();
                co_await save;
            }
            // With an empty finalText the audio stays only if nothing was saved and a new error
            // came up. Silence without an error therefore wipes it, and so do refused words that
            // reached the history.
            QFuture<void> kept = settleSpill(errorBefore, savedBefore, false);
            co_await kept;
            endProbeSession();
            QFuture<void> tray = o_.updateTray(false);
            co_await tray;
            o_.isProcessing_ = false;
            o_.notify();
            co_return;
        }

        // This mode is finished here: both blocks below exclude it, so its text is not rescored or
        // sent to the language model a second time.
        if (o_.processingMode_ == ProcessingMode::dictation) {
            QFuture<void> finish = finishDictation().future();
            co_await finish;
        }

        const bool rescoringRuns = o_.rescoringCallback && !o_.texts_.finalText.isEmpty() && o_.rescoringEnabled_ &&
                                   o_.processingMode_ != ProcessingMode::rescore &&
                                   o_.processingMode_ != ProcessingMode::dictation;
        // Texts of one or two words are left as they are; three words are the shortest that go to
        // the rescorer. finishDictation draws the same line for the corrector with its "> 2".
        if (!rescoringRuns || o_.wordCount(o_.texts_.finalText) < 3) {
            o_.log(QStringLiteral("rescoring skipped"));
        } else {
            // The inner try keeps a failing rescorer from ending the stop: finalText is assigned
            // only after an accepted answer, so after an exception it still holds the text from
            // before.
            try {
                const QSet<QString> words = o_.parts_.terms->termWords();
                o_.log(QStringLiteral("rescoring start: textLen=") + QString::number(o_.texts_.finalText.size()) +
                       QStringLiteral(", termEntities=") + QString::number(words.size()));
                const QString before = o_.texts_.finalText;
                QFuture<std::optional<RescoreCallbackResult>> call = o_.rescoringCallback(o_.texts_.finalText, words);
                const std::optional<RescoreCallbackResult> result = co_await call;
                if (result) {
                    // The latency is stored for a rejected answer as well and reaches the record
                    // through saveToHistory. An empty result leaves the latency, rawBeforeRescore
                    // and the text untouched.
                    o_.texts_.rescoringLatencyMs = result->latencyMs;
                    o_.parts_.probe->recordRescore(result->accepted, result->latencyMs);
                    if (result->accepted) {
                        o_.texts_.rawBeforeRescore = before;
                        o_.texts_.finalText = result->text;
                        o_.log(QStringLiteral("rescoring accepted: latency=") + QString::number(result->latencyMs) +
                               QStringLiteral("ms, rawLen=") + QString::number(before.size()) + QStringLiteral(", finalLen=") +
                               QString::number(o_.texts_.finalText.size()));
                    } else {
                        o_.texts_.rawBeforeRescore.reset();
                        o_.log(QStringLiteral("rescoring REJECTED: reason=") + result->reason + QStringLiteral(", latency=") +
                               QString::number(result->latencyMs) + QStringLiteral("ms, fallback=raw"));
                    }
                }
            } catch (const std::exception& e) {
                o_.log(QStringLiteral("rescoring exception: ") + errorText(e) + QStringLiteral(" — fallback=raw"));
            }
        }

        // The model gets the text as rescoring left it. Its answer goes into processedText and
        // does not replace finalText, so the record holds both.
        if (!o_.llmCallback || o_.texts_.finalText.isEmpty() || o_.processingMode_ == ProcessingMode::dictation) {
            o_.log(QStringLiteral("LLM skipped"));
        } else {
            o_.log(QStringLiteral("LLM start: mode=") + enumName(o_.processingMode_) + QStringLiteral(", text=") +
                   QString::number(o_.texts_.finalText.size()) + QStringLiteral("chars"));
            try {
                QFuture<std::optional<QString>> call = o_.llmCallback(o_.texts_.finalText, o_.processingMode_);
                const std::optional<QString> result = co_await call;
                if (result && !result->isEmpty()) {
                    o_.texts_.processedText = *result;
                    o_.log(QStringLiteral("LLM done: ") + QString::number(result->size()) + QStringLiteral("chars"));
                } else {
                    o_.log(QStringLiteral("LLM returned null/empty"));
                }
            } catch (const std::exception& e) {
                o_.log(QStringLiteral("LLM error: ") + errorText(e));
                // The stop goes on without a processed text. If the save then succeeds,
                // settleSpill finds saved true and wipes the audio despite this error, unless the
                // text came from the preview.
                o_.errorMessage_ = QStringLiteral("Ошибка обработки текста: ") + errorText(e);
            }
        }

        // The text is final: the caller pastes it now. Until the record is
        // saved the words are safe in the dictation's spill, which is kept
        // for the next start's recovery unless they reach the history.
        textReady->finish();
        // The rest no longer delays the paste. The stream's stop comes first because the record
        // takes its audio path from the controller, and settleSpill comes after the save because
        // it looks for a new record id.
        QFuture<void> stopped = awaitStreamStop(stop).future();
        co_await stopped;
        QFuture<void> save = saveToHistory().future();
        co_await save;
        QFuture<void> kept = settleSpill(errorBefore, savedBefore, fromPreview);
        co_await kept;
        endProbeSession();
        QFuture<void> tray = o_.updateTray(false);
        co_await tray;
    } catch (...) {
        // If the text was not handed over yet, a caller waiting for it gets the exception too;
        // otherwise only the caller of run sees it. C++ allows no co_await inside a handler, which
        // is why the spill is settled by a detached call here and not awaited.
        if (!textReady->future().isFinished()) {
            textReady->setException(std::current_exception());
            textReady->finish();
        }
        // The words did not reach the history: their audio stays.
        UncaughtErrors::detach(o_.parts_.streamController->settleSpill(true));
        endProbeSession();
        o_.isProcessing_ = false;
        o_.notify();
        throw;
    }
    o_.isProcessing_ = false;
    o_.notify();
}

// The snapshot's figures cost nothing on the way from key-up to text: they
// are computed after the text was handed over and the record saved, over
// the session as it stood when the last words came in (later rescoring
// outcomes count in it).
void DictationStop::endProbeSession() {
    // This makes a second call harmless, as when a step after the first one throws and the catch
    // block in run calls again.
    if (!o_.parts_.probe->hasOpenSession()) return;
    try {
        const StreamingQualitySnapshot snapshot = o_.parts_.probe->endSession(probeEndedAtMs_);
        o_.log(QStringLiteral("probe snapshot: ") + snapshot.toString());
    } catch (const std::exception& e) {
        // A failed snapshot is only logged: the text and the record do not depend on it, and a
        // throw from here would turn a finished stop into a failed one.
        o_.log(QStringLiteral("probe snapshot failed: ") + errorText(e));
    }
    probeEndedAtMs_.reset();
}

// A stream stop that fails (a recorder that cannot finish its file, say) has
// still ended capture and the recognisers: the words they handed over are
// kept, processed, saved and pasted, and the user is told what failed.
CoTask DictationStop::awaitStreamStop(QFuture<void> stop) {
    QString streamStopError;
    try {
        // Whatever the stop throws ends here, so the callers go on to save. The error text doubles
        // as the sign of failure: empty means that the stop went well.
        co_await stop;
    } catch (...) {
        streamStopError = currentErrorText();
    }
    if (streamStopError.isEmpty()) co_return;
    o_.log(QStringLiteral("stream stop error: ") + streamStopError + QStringLiteral(" — the text is kept"));
    o_.print(QStringLiteral("stream stop error: ") + streamStopError);
    // settleSpill counts this message as a failure of the stop. When no words were recognised
    // either, it is what keeps the audio: nothing saved, but something failed.
    o_.errorMessage_ = QStringLiteral("Ошибка остановки записи: ") + streamStopError;
    o_.notify();
}

// The dictation's audio is wiped once its words are in the history, or when
// nothing was said and nothing failed; otherwise (a recogniser that failed,
// a record that could not be saved) it stays for the next start, and the
// user is told so.
QFuture<void> DictationStop::settleSpill(std::optional<QString> errorBefore, std::optional<qint64> savedBefore,
                                                     bool onlyPreviewSaved) {
    // Suppose the last id was 41 before the stop. If it is 42 now, the words were saved and the
    // audio goes. If it is still 41 and there is text, or a new error, the audio stays. If it is
    // still 41 with no text and no new error, there was nothing to keep. onlyPreviewSaved
    // overrides all of this.
    const bool saved = o_.lastSavedRecordId_ && o_.lastSavedRecordId_ != savedBefore;
    const bool failed = o_.errorMessage_ && o_.errorMessage_ != errorBefore;
    const bool keep = onlyPreviewSaved || (!saved && (failed || !o_.texts_.finalText.trimmed().isEmpty()));
    if (keep && o_.parts_.streamController->lastSpillPath()) {
        o_.log(onlyPreviewSaved ? QStringLiteral("only the preview's words are in the history — the audio is kept for recovery")
                             : QStringLiteral("the words are not in the history — the audio is kept for recovery"));
        const QString fallback = onlyPreviewSaved ? QStringLiteral("Распознан только предварительный текст")
                                                  : QStringLiteral("Текст не сохранён");
        // A new error is shown with the note about the audio added to it; without one, the
        // fallback says why the audio was kept. This happens only when there is a spill path, so
        // the user is not told of audio that does not exist.
        o_.errorMessage_ = (failed ? *o_.errorMessage_ : fallback) + TranscriptionOrchestrator::kAudioKeptNote;
        o_.notify();
    }
    return o_.parts_.streamController->settleSpill(keep);
}

// Full mode waits for the language model and leaves the finished text. The other modes leave the
// floor, which is the raw text put through the formatter alone, and in corrector mode a better
// text may follow after this task has ended.
CoTask DictationStop::finishDictation() {
    const QString raw = o_.texts_.finalText;
    if (o_.dictationProcessingMode_ == DictationProcessingMode::full) {
        o_.texts_.hadSelfCorrection = false;
        QString text = raw;
        if (o_.llmCallback && !raw.isEmpty()) {
            try {
                QFuture<std::optional<QString>> call = o_.llmCallback(raw, ProcessingMode::dictation);
                const std::optional<QString> answer = co_await call;
                // An empty or missing answer leaves text equal to raw, so the formatter below
                // still produces the floor.
                if (answer && !answer->isEmpty()) {
                    const auto parsed = DictationTextFormatter::parseSelfCorrectionMarkers(*answer);
                    text = parsed.text;
                    o_.texts_.hadSelfCorrection = parsed.hadSelfCorrection;
                    o_.log(parsed.hadSelfCorrection ? QStringLiteral("dictation self-correction marker parsed (full mode)")
                                                 : QStringLiteral("dictation self-correction marker NOT found (full mode)"));
                }
            } catch (const std::exception& e) {
                o_.log(QStringLiteral("dictation generative exception: ") + errorText(e) + QStringLiteral(" — fallback=floor"));
                // The answer may have been taken over before the exception, so both values are set
                // back to those of the plain floor.
                text = raw;
                o_.texts_.hadSelfCorrection = false;
            }
        }
        const QString formatted = DictationTextFormatter::format(text);
        // The raw words are kept whenever the result differs from them, even if only the formatter
        // changed something: "hello  world" becomes "Hello world.", and the record then holds both
        // forms.
        if (formatted.trimmed() != raw.trimmed()) o_.texts_.rawBeforeRescore = raw;
        o_.texts_.finalText = formatted;
        // In this mode the model's answer is already in finalText, so the record is to carry no
        // separate processed text.
        o_.texts_.processedText.reset();
        o_.log(QStringLiteral("dictation done (full): rawLen=") + QString::number(raw.size()) + QStringLiteral(", finalLen=") +
               QString::number(formatted.size()) + QStringLiteral(", hadSelfCorrection=") + boolText(o_.texts_.hadSelfCorrection));
        if (o_.texts_.hadSelfCorrection) {
            QFuture<void> cue = o_.playSelfCorrectionCue();
            co_await cue;
        }
        co_return;
    }

    const QString floor = DictationTextFormatter::format(raw);
    o_.texts_.finalText = floor;
    o_.texts_.processedText.reset();
    // Each dictation that gets here takes a new number. If phase 2 was started with 7 and the next
    // dictation has made it 8, the older task sees the difference and drops its text.
    const int generation = ++o_.correctorGeneration_;
    const QString mode = enumName(o_.dictationProcessingMode_);
    o_.log(QStringLiteral("dictation phase1 (floor) ready: mode=") + mode + QStringLiteral(", rawLen=") +
           QString::number(raw.size()) + QStringLiteral(", len=") + QString::number(floor.size()));
    // The corrector is given the raw words, not the floor; the floor goes along so that phase 2
    // can tell whether its answer changes anything. Being detached, it does not hold up the floor
    // text.
    if (o_.dictationProcessingMode_ == DictationProcessingMode::corrector && o_.rescoringCallback && o_.wordCount(raw) > 2) {
        UncaughtErrors::detach(runCorrectorPhase2(generation, floor, raw).future());
    } else {
        o_.log(QStringLiteral("dictation floor-only: mode=") + mode);
    }
}

// The strings are taken by value because the task is detached: finishDictation's locals may be
// gone by the time it resumes. This object has to live until the task ends.
CoTask DictationStop::runCorrectorPhase2(int generation, QString floor, QString raw) {
    try {
        const QSet<QString> words = o_.parts_.terms->termWords();
        QFuture<std::optional<RescoreCallbackResult>> call = o_.rescoringCallback(raw, words);
        // An answer that is already there is taken at once (so phase 2 ends
        // before the floor text is saved); otherwise it has 1500 ms.
        if (!call.isFinished()) {
            auto settle = [](const std::optional<RescoreCallbackResult>&) {};
            // The continuation only turns the call into a future without a value for the time
            // limit. The answer itself is read from call afterwards.
            QFuture<void> settled = call.then(settle);
            QFuture<void> bounded = withTimeout(settled, TranscriptionOrchestrator::kCorrectorPhase2TimeoutMs);
            co_await bounded;
        }
        const std::optional<RescoreCallbackResult> result = finishedFutureResult(call);

        // Another dictation may have started during the wait. The shared texts then belong to it,
        // so the check has to stand before the first write to them.
        if (o_.correctorGeneration_ != generation) {
            o_.log(QStringLiteral("dictation phase2 stale (gen ") + QString::number(generation) + QStringLiteral(" != ") +
                   QString::number(o_.correctorGeneration_) + QStringLiteral(") — dropped"));
            co_return;
        }
        if (!result) co_return;
        o_.texts_.rescoringLatencyMs = result->latencyMs;
        o_.parts_.probe->recordRescore(result->accepted, result->latencyMs);
        if (!result->accepted) {
            o_.log(QStringLiteral("dictation phase2 rejected: ") + result->reason);
            co_return;
        }
        // The answer gets the same formatting as the floor, so the comparison below sees
        // differences in the words and not in spacing, capitals or the closing full stop. When the
        // two are equal, nothing is pasted again.
        const QString corrected = DictationTextFormatter::format(result->text);
        if (corrected.trimmed() == floor.trimmed()) co_return;
        if (corrected.trimmed() != raw.trimmed()) o_.texts_.rawBeforeRescore = raw;
        // saveToHistory relies on this assignment: it builds its record from finalText, and after
        // its insert compares the two to find a correction that came in meanwhile.
        o_.texts_.finalText = corrected;
        o_.notify();
        o_.log(QStringLiteral("dictation phase2 (corrector) ready: len=") + QString::number(corrected.size()));

        if (o_.lastSavedRecordId_) {
            try {
                QFuture<void> update = o_.parts_.history->updateText(*o_.lastSavedRecordId_, corrected);
                co_await update;
            } catch (const std::exception& e) {
                // A failed history update is only logged, and the corrected text can still be
                // pasted.
                o_.log(QStringLiteral("dictation phase2 history update failed: ") + errorText(e));
            }
        }
        // The update was another wait during which a new dictation may have begun, so the number
        // is checked again; without this, the old correction could be pasted over newer work.
        if (o_.correctorGeneration_ != generation) {
            o_.log(QStringLiteral("dictation phase2 stale after history update (gen ") + QString::number(generation) +
                   QStringLiteral(" != ") + QString::number(o_.correctorGeneration_) + QStringLiteral(") — paste dropped"));
            co_return;
        }
        if (o_.rePasteCallback) o_.rePasteCallback(corrected, generation);
    } catch (const TimeoutError&) {
        o_.log(QStringLiteral("dictation phase2 timeout (") + QString::number(TranscriptionOrchestrator::kCorrectorPhase2TimeoutMs) +
               QStringLiteral("ms) — floor стоит"));
        // Called for a timeout alone, where the rescorer's call may still be running. The general
        // handler below does not call it. In both cases the floor stays as the text.
        if (o_.rescoringAbandoned) o_.rescoringAbandoned();
    } catch (const std::exception& e) {
        o_.log(QStringLiteral("dictation phase2 exception: ") + errorText(e) + QStringLiteral(" — floor стоит"));
    }
}

CoTask DictationStop::saveRefusedToHistory() {
    QDateTime start = o_.parts_.streamController->recordingStartedAt();
    // A record needs the time when the recording began; without one nothing is written, and
    // settleSpill decides by the error alone.
    if (!start.isValid()) co_return;
    TranscriptionRecord record;
    record.text = o_.texts_.refusedText.trimmed();
    record.mode = enumName(o_.processingMode_);
    record.createdAt = LocalDateTime::fromDateTime(start);
    record.durationSeconds = start.msecsTo(QDateTime::currentDateTime()) / 1000;
    record.sourceKind = TranscriptionSourceKind::live;
    // The refusal reason is stored in the source name, which is what sets this record apart from
    // an ordinary live one.
    record.sourceFileName = TranscriptionRecord::guardRefusedSource(o_.texts_.refusalReason);
    record.audioPath = o_.parts_.streamController->lastRecordingPath();
    try {
        QFuture<qint64> insert = o_.parts_.history->insert(record);
        const qint64 id = co_await insert;
        // The new id tells settleSpill that the words are in the history, so their audio can go.
        // If the insert fails, the id stays and the error message below makes settleSpill keep the
        // audio.
        o_.lastSavedRecordId_ = id;
        o_.log(QStringLiteral("refused by the output guard, saved: id=") + QString::number(id) + QStringLiteral(", text=") +
               QString::number(record.text.size()) + QStringLiteral("chars, reason=") + o_.texts_.refusalReason +
               QStringLiteral(", audioPath=") + boolText(record.audioPath.has_value()));
        o_.print(QStringLiteral("the output guard refused the words (") + o_.texts_.refusalReason +
                 QStringLiteral(") — saved in the history as record ") + QString::number(id) + QStringLiteral(", not pasted"));
    } catch (const std::exception& e) {
        o_.log(QStringLiteral("save error: ") + errorText(e));
        o_.errorMessage_ = QStringLiteral("Ошибка сохранения: ") + errorText(e);
    }
}

CoTask DictationStop::saveToHistory() {
    QDateTime start = o_.parts_.streamController->recordingStartedAt();
    // When the stream has no start time, that of a batch recording is used, and likewise its audio
    // path further down. With neither time, or with no text, nothing is saved.
    if (!start.isValid() && o_.batchStartedAt_) start = *o_.batchStartedAt_;
    if (o_.texts_.finalText.isEmpty() || !start.isValid()) co_return;

    TranscriptionRecord record;
    record.text = o_.texts_.finalText;
    record.processedText = o_.texts_.processedText;
    record.mode = enumName(o_.processingMode_);
    record.createdAt = LocalDateTime::fromDateTime(start);
    record.durationSeconds = start.msecsTo(QDateTime::currentDateTime()) / 1000;
    record.rawBeforeRescore = o_.texts_.rawBeforeRescore;
    record.rescoringLatencyMs = o_.texts_.rescoringLatencyMs;
    record.sourceKind = TranscriptionSourceKind::live;
    record.audioPath = o_.parts_.streamController->lastRecordingPath();
    if (!record.audioPath) record.audioPath = o_.batchAudioPath_;
    record.pinned = false;
    record.hadSelfCorrection = o_.texts_.hadSelfCorrection;
    // The local keeps pointing to this dictation's note across the awaits, even if the
    // orchestrator is given another one meanwhile. Its outcome may still be empty here; the copy
    // in the record is what the check after the insert compares with.
    const auto note = o_.pasteNote_;
    record.pasteOutcome = note->outcome;
    try {
        QFuture<qint64> insert = o_.parts_.history->insert(record);
        const qint64 id = co_await insert;
        // Set before the updates below, so if one of them throws, settleSpill still sees a saved
        // record and only the error message tells of the failure.
        o_.lastSavedRecordId_ = id;
        note->recordId = id;
        // The shell answered while the insert ran.
        if (note->outcome && note->outcome != record.pasteOutcome) {
            QFuture<void> update = o_.parts_.history->setPasteOutcome(id, *note->outcome);
            co_await update;
        }
        // A corrector phase 2 that finished while the insert ran found no id
        // to update: its text goes into the record now.
        if (o_.texts_.finalText != record.text && !o_.texts_.finalText.isEmpty()) {
            QFuture<void> update = o_.parts_.history->updateText(id, o_.texts_.finalText);
            co_await update;
        }
        o_.log(QStringLiteral("saved: id=") + QString::number(id) + QStringLiteral(", dur=") +
               QString::number(record.durationSeconds) + QStringLiteral("s, text=") + QString::number(record.text.size()) +
               QStringLiteral("chars, rescored=") + boolText(o_.texts_.rawBeforeRescore.has_value()) +
               QStringLiteral(", rescoreLatency=") + QString::number(o_.texts_.rescoringLatencyMs.value_or(0)) +
               QStringLiteral("ms, audioPath=") + boolText(record.audioPath.has_value()) +
               QStringLiteral(", hadSelfCorrection=") + boolText(o_.texts_.hadSelfCorrection));
    } catch (const std::exception& e) {
        o_.log(QStringLiteral("save error: ") + errorText(e));
        o_.errorMessage_ = QStringLiteral("Ошибка сохранения: ") + errorText(e);
    }
}

}  // namespace varnel
