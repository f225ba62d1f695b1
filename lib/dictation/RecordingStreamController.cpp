/*
 * Carries a dictation from capture to final text: audio goes to the recognisers, the recorder and
 * an optional spill, and recogniser results are relayed on the controller's own streams. A start
 * sets starting_, which holds incoming audio, and then isRecording_. A stop sets isStopping_, ends
 * the capture, ends the recogniser's stream, waits on drainCompleter_ for the final, and only then
 * cuts the subscriptions and closes recorder and spill. A cancel discards the audio and waits for
 * no final. These are coroutines, so other calls can run at each co_await; abandonStop relies on
 * this to cut a stop's waiting short.
 */
#include "dictation/RecordingStreamController.h"

#include "audio/AudioEngineV3.h"
#include "audio/SecureWipe.h"
#include "core/AppLog.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/FileLogger.h"
#include "core/UncaughtErrors.h"
#include "core/text/TextFormat.h"
#include "dictation/AdaptiveVadThreshold.h"
#include "dictation/AudioQualityWindow.h"
#include "dictation/AudioSession.h"
#include "dictation/DictationSpill.h"
#include "dictation/VadStateTracker.h"
#include "audio/AudioRecorderService.h"
#include "stt/IsolateSttEngine.h"
#include "stt/SttEngine.h"

#include <QFileInfo>
#include <QHash>

namespace varnel {

namespace {
const QString kStreamLogTag = QStringLiteral("stream-ctrl");
// These names tell where an error came from: guarded passes them to the log and into
// StreamControllerError.
const QString kChunks = QStringLiteral("audio.chunks");
const QString kRawPcm = QStringLiteral("audio.rawPcm");
const QString kMetrics = QStringLiteral("audio.metrics");
const QString kVadEvents = QStringLiteral("audio.vadEvents");
const QString kPrimaryPartial = QStringLiteral("stt.primary.partial");
const QString kPrimaryFinal = QStringLiteral("stt.primary.final");
const QString kSecondaryPartial = QStringLiteral("stt.secondary.partial");
const QString kSecondaryFinal = QStringLiteral("stt.secondary.final");

// The identity hash of a recogniser object ("null" without one).
QString hashOf(const void* object) {
    if (!object) return QStringLiteral("null");
    // Keeps the low 30 bits, so the value is at most 1073741823. It serves to compare log lines
    // and is no unique key, since two objects can share it.
    return QString::number(qHash(reinterpret_cast<quintptr>(object)) & 0x3fffffff);
}

QString nameOf(const SttEngine* engine) { return engine ? engine->name() : QStringLiteral("null"); }
}  // namespace

// A missing log or clock gets a default here, so later code uses both unchecked. The audio engine,
// session, tracker, quality window, adaptive threshold and recorder are also used unchecked and
// must be given. The recognisers and the spill may be absent and are tested where they are used.
RecordingStreamController::RecordingStreamController(std::shared_ptr<AudioEngineV3> audioEngine,
                                                     std::shared_ptr<AudioSession> session,
                                                     std::shared_ptr<VadStateTracker> vadState,
                                                     std::shared_ptr<AudioQualityWindow> quality,
                                                     std::shared_ptr<AdaptiveVadThreshold> adaptiveVad,
                                                     std::shared_ptr<AudioRecorderService> recorder,
                                                     std::shared_ptr<FileLogger> debugLog, Timing timing,
                                                     QObject* parent)
    : QObject(parent),
      audioEngine_(std::move(audioEngine)),
      audioSession_(std::move(session)),
      vadStateTracker_(std::move(vadState)),
      qualityWindow_(std::move(quality)),
      adaptiveVad_(std::move(adaptiveVad)),
      recorder_(std::move(recorder)),
      debugLog_(debugLog ? std::move(debugLog) : std::make_shared<FileLogger>()),
      timing_(std::move(timing)) {
    if (!timing_.now) timing_.now = [] { return QDateTime::currentDateTime(); };
    tickTimer_.setInterval(timing_.tickMs);
    connect(&tickTimer_, &QTimer::timeout, this, &RecordingStreamController::tick);
    // Single shot, because it guards one drain; runStop starts it afresh for each.
    drainWatchdog_.setSingleShot(true);
    drainWatchdog_.setInterval(timing_.drainWatchdogMs);
    connect(&drainWatchdog_, &QTimer::timeout, this, [this] {
        // A drain that is finished, or already removed by finishStop, needs nothing more.
        if (!drainCompleter_ || drainCompleter_->future().isFinished()) return;
        log(QStringLiteral("[FIX:stopRecording-order] WARN drain watchdog: final не получен за 2с — продолжаем без него"));
        completeDrain();
    });
}

RecordingStreamController::~RecordingStreamController() {
    // Nothing may call back into a controller that is gone.
    cancelSubscriptions();
    unsubscribeSecondary();
}

void RecordingStreamController::print(const QString& line) const { AppLog::debugPrint(QStringLiteral("[stream-ctrl] ") + line); }

void RecordingStreamController::log(const QString& line) const { debugLog_->log(kStreamLogTag, line); }

// --- start -----------------------------------------------------------------

QFuture<bool> RecordingStreamController::startRecording(std::optional<AudioEngineConfig> config) {
    return runStart(std::move(config)).future();
}

// Answers false with lastStartFailure_ set, both for a refusal and for a device error. No co_await
// lies between the checks and the line that sets starting_, so a second call made while this one
// waits is refused as alreadyRunning.
CoResult<bool> RecordingStreamController::runStart(std::optional<AudioEngineConfig> config) {
    const QString name = nameOf(primaryEngine_.get());
    print(QStringLiteral("startRecording: stt=") + name);
    log(QStringLiteral("startRecording: stt=") + name);
    lastStartFailure_.reset();
    lastStartRecogniserBusy_ = false;

    std::optional<StartFailureReason> refusal;
    if (isRecording_ || starting_) {
        refusal = StartFailureReason::alreadyRunning;
    } else if (!primaryEngine_) {
        refusal = StartFailureReason::sttEngineNotReady;
    } else if (recogniserStillEnding()) {
        // Its final would land in this dictation.
        log(QStringLiteral("the recogniser is still ending a given-up dictation"));
        refusal = StartFailureReason::sttEngineNotReady;
        // A missing recogniser and a busy one give the same reason; this flag tells them apart.
        lastStartRecogniserBusy_ = true;
    }
    if (refusal) {
        lastStartFailure_ = refusal;
        print(QStringLiteral("startRecording отклонён: ") + enumTextForm(*refusal));
        co_return false;
    }

    // The audio streams are listened to before the capture opens: what the
    // worker sends from its first moment on (the first words, the speech
    // start of a user who talks at once) is kept until the recording is set
    // up, then handed on in order.
    chunkCount_ = 0;
    // Both flags belong to one recording: runStop reads them to decide whether there is anything
    // to decode.
    vadSeen_ = false;
    speechSeen_ = false;
    pendingAudio_.clear();
    starting_ = true;
    const QString engineHash = hashOf(primaryEngine_.get());
    const QString secondaryHash = hashOf(secondaryEngine_.get());
    print(QStringLiteral("[AUDIT] chunk subscription created engineHash=") + engineHash +
          QStringLiteral(" secondaryHash=") + secondaryHash + QStringLiteral(" dualStream=") + boolText(dualStream_));
    log(QStringLiteral("[AUDIT] chunk subscription created: engineHash=") + engineHash +
        QStringLiteral(", secondaryHash=") + secondaryHash + QStringLiteral(", dual=") + boolText(dualStream_));
    // Must come after starting_ is set, since the listeners look at that flag to decide between
    // holding an item and handling it.
    subscribeAudio();
    lastRecordingPath_.reset();
    // The recorder's start is awaited before the capture opens, so it is in place when the first
    // block arrives.
    QFuture<void> recording = recorder_->start(audioEngine_->timestampedRawPcm());
    co_await recording;

    QFuture<bool> capture = audioSession_->startCapture(config);
    const bool capturing = co_await capture;
    if (!capturing) {
        // Everything set up so far is undone here. cancelStream could not do it: isRecording_ was
        // never set, so it would return at once.
        starting_ = false;
        pendingAudio_.clear();
        cancelSubscriptions();
        QFuture<void> dropped = recorder_->cancel();
        co_await dropped;
        log(QStringLiteral("audio capture недоступен (device error)"));
        print(QStringLiteral("audio capture недоступен (device error)"));
        lastStartFailure_ = StartFailureReason::audioDeviceError;
        co_return false;
    }

    // The streams open before the held chunks are replayed below, because onAudioChunk pushes
    // straight into the engines.
    if (primaryEngine_) primaryEngine_->startStream();
    if (dualStream_ && secondaryEngine_) {
        secondaryEngine_->startStream();
        log(QStringLiteral("dual-stream: secondary startStream"));
    }
    vadStateTracker_->startListening();

    // Must be true before the results are subscribed and the held audio is replayed: the partial
    // handlers and onAudioError ignore what arrives without it.
    isRecording_ = true;
    elapsedSeconds_ = 0;
    recordingStartedAt_ = timing_.now();
    lastSpillPath_.reset();
    // The words are on disk as they are spoken: a crash or a failing
    // recogniser leaves them for the next start.
    if (spill_) spill_->begin(recordingStartedAt_);
    // Arms the once-per-recording stop again, which requestAutoStop and onAudioError share.
    autoStopRequested_ = false;

    subscribeResults();
    // What came while the capture opened, before anything newer.
    starting_ = false;
    // The exchange empties the member and leaves a local list to walk. There is no co_await from
    // clearing starting_ to the end of the loop, so control does not return to the event loop and
    // no newer item gets in between the held ones.
    const std::vector<PendingAudio> pending = std::exchange(pendingAudio_, {});
    for (const PendingAudio& item : pending) {
        if (const auto* chunk = std::get_if<AudioChunk>(&item)) {
            guarded(kChunks, [&] { onAudioChunk(*chunk); });
        } else if (const auto* block = std::get_if<TimestampedPcm>(&item)) {
            guarded(kRawPcm, [&] { onRawPcm(*block); });
        } else {
            guarded(kVadEvents, [&] { onVadEvent(std::get<VadEvent>(item)); });
        }
    }
    // Started last, so the time spent opening the device does not count towards elapsedSeconds_.
    tickTimer_.start(timing_.tickMs);
    co_return true;
}

// Subscribes a member function to an audio stream. The flag is read for each item, so one
// subscription serves both phases: items are stored during the start and go through guarded
// afterwards. runStart replays the stored ones with the same handlers and stream names.
template <typename T>
int RecordingStreamController::listenHeldWhileStarting(BroadcastStream<T>& stream, const QString& name,
                                                       void (RecordingStreamController::*handler)(const T&)) {
    return stream.listen(
        [this, name, handler](const T& item) {
            if (starting_) {
                holdWhileStarting(item);
                return;
            }
            guarded(name, [&] { (this->*handler)(item); });
        },
        {}, this);
}

void RecordingStreamController::subscribeAudio() {
    subs_.chunks = listenHeldWhileStarting(audioEngine_->chunks(), kChunks, &RecordingStreamController::onAudioChunk);
    // The spill takes the capture's blocks as they come: the chunks lag them
    // by what the segmentation holds back.
    if (spill_) {
        subs_.rawPcm =
            listenHeldWhileStarting(audioEngine_->timestampedRawPcm(), kRawPcm, &RecordingStreamController::onRawPcm);
    }
    // Metrics are not held during a start: they feed the quality window and the threshold at once.
    // Errors are not held either, and onAudioError ignores them until the recording runs.
    subs_.metrics = audioEngine_->metrics().listen(
        [this](const AudioMetricsV3& m) { guarded(kMetrics, [&] { onMetrics(m); }); }, {}, this);
    log(QStringLiteral("quality=true, adaptiveVad=true подключены"));
    vadEnabled_ = true;
    subs_.vadEvents = listenHeldWhileStarting(audioEngine_->vadEvents(), kVadEvents, &RecordingStreamController::onVadEvent);
    subs_.audioErrors = audioEngine_->errors().listen([this](const QString& e) { onAudioError(e); }, {}, this);
}

void RecordingStreamController::holdWhileStarting(PendingAudio item) {
    // Before the worker has confirmed this capture, what it sends is the
    // end of an earlier one (its pause answered late): that belongs to the
    // dictation before, never to this one.
    if (!audioEngine_->isCapturing()) {
        log(QStringLiteral("audio of an earlier capture arrived during the start — dropped"));
        return;
    }
    // Chunks, raw blocks and voice events share one list, so the order in which they arrived
    // relative to each other survives the replay.
    pendingAudio_.push_back(std::move(item));
}

void RecordingStreamController::subscribeResults() {
    subscribePrimary();
    if (dualStream_ && secondaryEngine_) {
        IsolateSttEngine* secondary = secondaryEngine_.get();
        subs_.secondaryPartial = connect(secondary, &SttEngine::partialResults, this, [this](const PartialResult& r) {
            guarded(kSecondaryPartial, [&] {
                if (isRecording_) secondaryPartials_.add(r);
            });
        });
        subs_.secondaryFinal = connect(secondary, &SttEngine::finalResults, this, [this](const FinalResult& r) {
            guarded(kSecondaryFinal, [&] {
                if (isRecording_) secondaryFinals_.add(r);
            });
        });
        log(QStringLiteral("dual-stream: secondary subscriptions wired"));
    }
}

// Called when a recording starts and again by setEngine during one. The primary's connections are
// therefore kept apart from the audio subscriptions, so they can be replaced while audio goes on.
void RecordingStreamController::subscribePrimary() {
    if (!primaryEngine_) return;
    SttEngine* primary = primaryEngine_.get();
    subs_.primaryPartial = connect(primary, &SttEngine::partialResults, this, [this](const PartialResult& r) {
        guarded(kPrimaryPartial, [&] { onPrimaryPartial(r); });
    });
    subs_.primaryFinal = connect(primary, &SttEngine::finalResults, this, [this](const FinalResult& r) {
        guarded(kPrimaryFinal, [&] { onPrimaryFinal(r); });
    });
    subs_.primaryBacklog = connect(primary, &SttEngine::decodeBacklogChanged, this, [this](bool behind, qint64 backlogMs) {
        log((behind ? QStringLiteral("decodes behind real time: backlog=") : QStringLiteral("decodes caught up: backlog=")) +
            QString::number(backlogMs) + QStringLiteral("ms"));
        Q_EMIT decodesBehindChanged(behind, backlogMs);
    });
}

void RecordingStreamController::unsubscribePrimary() {
    disconnect(subs_.primaryPartial);
    disconnect(subs_.primaryFinal);
    disconnect(subs_.primaryBacklog);
    // Emptying the handles makes a repeated call harmless, as disconnecting an invalid connection
    // does nothing.
    subs_.primaryPartial = {};
    subs_.primaryFinal = {};
    subs_.primaryBacklog = {};
}

void RecordingStreamController::unsubscribeSecondary() {
    disconnect(subs_.secondaryPartial);
    disconnect(subs_.secondaryFinal);
    subs_.secondaryPartial = {};
    subs_.secondaryFinal = {};
}

// Can be called in any state: each stream id is optional and is reset once cancelled, and rawPcm
// is unset when there is no spill. A failed start, a stop, a cancel and the destructor all use it.
void RecordingStreamController::cancelSubscriptions() {
    if (subs_.chunks) audioEngine_->chunks().cancel(*subs_.chunks);
    if (subs_.rawPcm) audioEngine_->timestampedRawPcm().cancel(*subs_.rawPcm);
    if (subs_.metrics) audioEngine_->metrics().cancel(*subs_.metrics);
    if (subs_.vadEvents) audioEngine_->vadEvents().cancel(*subs_.vadEvents);
    if (subs_.audioErrors) audioEngine_->errors().cancel(*subs_.audioErrors);
    subs_.chunks.reset();
    subs_.rawPcm.reset();
    subs_.metrics.reset();
    subs_.vadEvents.reset();
    subs_.audioErrors.reset();
    unsubscribePrimary();
    unsubscribeSecondary();
}

// --- handlers ----------------------------------------------------------------

void RecordingStreamController::guarded(const QString& stream, const std::function<void()>& handler) {
    // An exception must not escape into a Qt slot's caller or a stream's delivery. It becomes a
    // reported error, the subscription stays, and the next item is handled as usual.
    try {
        handler();
    } catch (...) {
        onStreamError(stream, currentErrorText(), QString());
    }
}

void RecordingStreamController::onStreamError(const QString& stream, const QString& error, const QString& stack) {
    log(stream + QStringLiteral(" listen error: ") + error + u'\n' + stack);
    // After runShutdown has closed the stream, the log line above is what remains of an error.
    if (!streamErrors_.isClosed()) streamErrors_.add(StreamControllerError{stream, error});
}

void RecordingStreamController::onAudioChunk(const AudioChunk& chunk) {
    ++chunkCount_;
    if (chunkCount_ == 1) print(QStringLiteral("first audio chunk: ") + QString::number(chunk.samples.size()) + QStringLiteral(" smp"));
    // Logs chunks 1, 51, 101 and so on: 51 % 50 is 1, while 50 % 50 is 0.
    if (chunkCount_ % 50 == 1) {
        log(QStringLiteral("chunk #") + QString::number(chunkCount_) + QStringLiteral(": ") +
            QString::number(chunk.samples.size()) + QStringLiteral("smp, rms=") + formatFixed(chunk.metrics.rms, 3) +
            QStringLiteral(", db=") + formatFixed(chunk.metrics.db, 1));
    }
    // The engine is looked up per chunk, so after setEngine the very next chunk goes to the new
    // one.
    if (primaryEngine_) primaryEngine_->pushAudio(chunk);
    if (dualStream_ && secondaryEngine_) secondaryEngine_->pushAudio(chunk);
}

void RecordingStreamController::onRawPcm(const TimestampedPcm& block) {
    if (spill_) spill_->append(block.samples);
}

// Closes a feedback loop: the measured level and SNR move the adaptive threshold, which is set
// back on the audio engine that produced them.
void RecordingStreamController::onMetrics(const AudioMetricsV3& metrics) {
    qualityWindow_->addMetrics(metrics);
    const double threshold = adaptiveVad_->update(metrics.rms, metrics.snr);
    audioEngine_->setVadThreshold(threshold);
}

void RecordingStreamController::onVadEvent(const VadEvent& event) {
    // Any event shows that detection ran, but only speechStart shows speech. runStop skips the
    // decode when it has the first without the second; a detector that sent nothing at all still
    // gets its audio decoded.
    vadSeen_ = true;
    log(QStringLiteral("VAD: ") + enumName(event.type) + QStringLiteral(", t=") +
        QString::number(std::chrono::duration_cast<std::chrono::milliseconds>(event.timestamp).count()) +
        QStringLiteral("ms, prob=") + formatFixed(event.probability, 3));
    if (vadEnabled_) vadStateTracker_->onEvent(event);
    if (event.type == VadEventType::speechStart) speechSeen_ = true;
    if (event.type != VadEventType::speechEnd) return;
    if (!bypassVadEndSegment_ && vadEnabled_) {
        // A speech end closes the segment while the stream stays open for more words. The future
        // is handed to detach, so the handler does not wait for the answer and the next chunks are
        // not held up.
        if (primaryEngine_) UncaughtErrors::detach(primaryEngine_->endSegment());
        if (dualStream_ && secondaryEngine_) UncaughtErrors::detach(secondaryEngine_->endSegment());
    } else {
        log(QStringLiteral("VAD endSegment BYPASSED (diag=") + boolText(bypassVadEndSegment_) +
            QStringLiteral(", vadEnabled=") + boolText(vadEnabled_) + u')');
    }
}

void RecordingStreamController::onAudioError(const QString& error) {
    // During a start the answer of startCapture decides, and during a stop the capture is being
    // closed already, so an error matters here only while recording.
    if (!isRecording_) return;
    // The client prefixes the worker's text; the user gets the worker's own.
    static const QString kClientPrefix = QStringLiteral("Audio isolate error: ");
    const QString message = error.startsWith(kClientPrefix) ? error.mid(kClientPrefix.size()) : error;
    print(QStringLiteral("capture lost while recording: ") + message);
    log(QStringLiteral("capture lost while recording: ") + message + QStringLiteral(" — stopping with what was captured"));
    // Published before the once-only check below, so a further error of the same recording still
    // reaches the listeners although it asks for no second stop.
    if (!streamErrors_.isClosed()) streamErrors_.add(StreamControllerError{StreamControllerError::captureLostCode(), message});
    // Once per recording, like the auto-stop: the owner stops (and pastes),
    // else the controller stops by itself.
    if (autoStopRequested_) return;
    autoStopRequested_ = true;
    tickTimer_.stop();
    if (onCaptureLost) {
        onCaptureLost();
    } else {
        UncaughtErrors::detach(stopRecording());
    }
}

void RecordingStreamController::onPrimaryPartial(const PartialResult& result) {
    // Partials end with isRecording_, while finals are still taken during a stop: live text is
    // useless by then, the last words are not.
    if (isRecording_) primaryPartials_.add(result);
}

void RecordingStreamController::onPrimaryFinal(const FinalResult& result) {
    // A given-up stop's dictation has ended for the user.
    if (isStopping_ && stopAbandoned_) return;
    // Nothing in the result is matched to a stream here, so a late final of a given-up dictation
    // could pass for one of the current dictation. Finals are therefore dropped until the count is
    // back at 0.
    if (givenUpStreams_ > 0) {
        log(QStringLiteral("a final of a dictation whose stop was given up — dropped (its audio stays for recovery)"));
        return;
    }
    // Only a final that arrives during the stop counts. Those of earlier segments say nothing
    // about the last words, and runStop derives lastStopMissedFinal_ from this flag.
    if (isStopping_) finalSinceStop_ = true;
    if (isRecording_ || isStopping_) primaryFinals_.add(result);
    // While recording there is no drain and this does nothing; during a stop it lets runStop go
    // on.
    completeDrain();
}

void RecordingStreamController::abandonStop() {
    // Once the last words are in, only the recording's file is being
    // finished: there is nothing left to give up.
    if (!isStopping_ || stopAbandoned_ || (finalIn_ && finalIn_->future().isFinished())) return;
    stopAbandoned_ = true;
    print(QStringLiteral("stop given up by the user — the recogniser's answer is no longer awaited"));
    log(QStringLiteral("stop given up by the user — the recogniser's answer is no longer awaited"));
    if (currentEndStream_ && !currentEndStream_->isFinished()) {
        abandonedEndStream_ = currentEndStream_;
        markGivenUp(*currentEndStream_);
        // Its decode is aborted: the engine is free for the next dictation
        // as soon as the pass in flight sees the flag.
        abortedEndStream_ = primaryEngine_ && primaryEngine_->abortFinal();
        if (abortedEndStream_) log(QStringLiteral("the recogniser's final decode is aborted"));
    }
    // The old stream is marked as given up before the waiting stop is released, so that when
    // runStop goes on the count and the flags already hold.
    if (endWait_ && !endWait_->future().isFinished()) endWait_->finish();
    // Covers a stop that is past the end of the stream and waits in the drain.
    completeDrain();
}

// Gives a future that finishes when asked answers or when the user gives the stop up, whichever
// comes first. Only the waiting ends early; asked runs on. Each call puts a new gate into
// endWait_, so abandonStop reaches the latest wait.
QFuture<void> RecordingStreamController::unlessAbandoned(QFuture<void> asked) {
    auto gate = std::make_shared<QPromise<void>>();
    gate->start();
    endWait_ = gate;
    // The user may have given up before this wait began, for instance while the capture was
    // closing. abandonStop had no gate to finish then, so it is finished here.
    if (stopAbandoned_) {
        gate->finish();
        return gate->future();
    }
    asked.then(this, [gate](QFuture<void> answer) {
        // abandonStop was first; the late answer, or its error, no longer matters to this wait.
        if (gate->future().isFinished()) return;
        try {
            // The future has finished, so this does not block; it rethrows a stored exception,
            // which is passed on through the gate.
            answer.waitForFinished();
        } catch (...) {
            gate->setException(std::current_exception());
        }
        gate->finish();
    });
    return gate->future();
}

bool RecordingStreamController::recogniserStillEnding() const {
    if (!abandonedEndStream_ || abandonedEndStream_->isFinished()) return false;
    // An aborted decode ends without a final, and the given-up stream's
    // answer is dropped: the next dictation queues behind it.
    if (abortedEndStream_) return false;
    // Past the hang guard the recogniser counts as hung, as for any stop.
    return stopClock_.isValid() && stopClock_.elapsed() < qint64(timing_.endStreamTimeoutMs) + timing_.endStreamHangGuardMs;
}

// The end of the stream answers on this thread after the recogniser's last
// final was posted here, so every final of the given-up stream arrives while
// it is still counted.
void RecordingStreamController::markGivenUp(QFuture<void> endStream) {
    // A count rather than a flag: past the hang guard a new dictation can start and be given up
    // too while the first stream still runs.
    ++givenUpStreams_;
    // With the controller as context, the continuation runs on its thread and is not run once the
    // controller is destroyed.
    endStream.then(this, [this](QFuture<void> answer) {
        // A failed answer lowers the count just as a good one does; otherwise finals would be
        // dropped for good.
        try {
            answer.waitForFinished();
        } catch (...) {
        }
        if (givenUpStreams_ > 0) --givenUpStreams_;
    });
}

// A final, the watchdog, a failed end of stream and a given-up stop can all end the drain, so only
// the first of them finishes the promise.
void RecordingStreamController::completeDrain() {
    if (!drainCompleter_ || drainCompleter_->future().isFinished()) return;
    drainCompleter_->finish();
}

void RecordingStreamController::tick() {
    // Counts ticks instead of reading the clock, so the value is in seconds only while tickMs is
    // 1000.
    ++elapsedSeconds_;
    if (onTick) onTick();
    if (elapsedSeconds_ >= kMaxDurationSeconds) requestAutoStop(RecordingStopReason::maxDuration);
}

void RecordingStreamController::requestAutoStop(RecordingStopReason reason) {
    // The flag is shared with onAudioError, so a lost capture and the time limit cannot both ask
    // for a stop of the same recording.
    if (autoStopRequested_) return;
    autoStopRequested_ = true;
    tickTimer_.stop();
    const QString message = QStringLiteral("auto-stop requested: reason=") + enumTextForm(reason) +
                            QStringLiteral(", seconds=") + QString::number(elapsedSeconds_) + u's';
    print(message);
    log(message);
    // With a callback set, calling stopRecording is up to the owner; the controller stops by
    // itself only without one.
    if (onAutoStop) {
        onAutoStop(reason);
    } else {
        UncaughtErrors::detach(stopRecording());
    }
}

// --- stop --------------------------------------------------------------------

QFuture<void> RecordingStreamController::stopRecording() {
    // A second stop of the same dictation joins the one that runs.
    if (stopInFlight_ && !stopInFlight_->isFinished()) return *stopInFlight_;
    stopInFlight_.reset();
    QFuture<void> stop = runStop().future();
    // A stop that finished at once, as when nothing was being recorded, is not kept, so the next
    // call runs anew.
    if (!stop.isFinished()) stopInFlight_ = stop;
    return stop;
}

// Time-outs and errors end here, so the callers carry on with their clean-up whatever a recogniser
// does. The prefix is taken by value because a reference could dangle once the coroutine is
// suspended.
CoTask RecordingStreamController::cancelEngineStreams(QString linePrefix) {
    if (primaryEngine_) {
        QString failure;
        try {
            QFuture<void> cancelled = withTimeout(primaryEngine_->cancelStream(), timing_.cancelTimeoutMs);
            co_await cancelled;
        } catch (const TimeoutError&) {
            failure = linePrefix + QStringLiteral("cancelStream timeout 3s");
        } catch (...) {
            failure = linePrefix + QStringLiteral("cancelStream error: ") + currentErrorText();
        }
        if (!failure.isEmpty()) log(failure);
    }
    if (dualStream_ && secondaryEngine_) {
        try {
            QFuture<void> cancelled = withTimeout(secondaryEngine_->cancelStream(), timing_.cancelTimeoutMs);
            co_await cancelled;
        } catch (...) {
        }
    }
}

// The end of the stream answers after the recogniser has handed over its
// last final, so while it runs the user's last words are still on their way:
// a busy machine makes the decode slow, and that is no reason to drop them.
CoTask RecordingStreamController::awaitSlowEndStream(QFuture<void> asked) {
    log(QStringLiteral("[FIX:stopRecording-order] endStream still running — waiting for its final (at most ") +
        QString::number(timing_.endStreamHangGuardMs / 1000) + QStringLiteral("s)"));
    QString outcome;
    try {
        // Waits for the same request as before, but through a new gate, so giving up ends this
        // longer wait as well.
        QFuture<void> ended = withTimeout(unlessAbandoned(asked), timing_.endStreamHangGuardMs);
        co_await ended;
        // The gate finishes on the answer and on giving up alike; the flag tells which it was.
        outcome = stopAbandoned_ ? QStringLiteral("[FIX:stopRecording-order] endStream no longer awaited — the stop was given up")
                                 : QStringLiteral("[FIX:stopRecording-order] endStream finished late — its final is kept");
    } catch (const TimeoutError&) {
        outcome = QStringLiteral("[FIX:stopRecording-order] endStream gave no answer within ") +
                  QString::number(timing_.endStreamHangGuardMs / 1000) + QStringLiteral("s — the stop goes on without it");
        // The user's last words did not come back: said as a recogniser
        // failure, so the dictation's audio is kept. The decode, if it still
        // runs, is aborted: nobody waits for it, and it holds the cores.
        markGivenUp(asked);
        if (primaryEngine_ && primaryEngine_->abortFinal()) log(QStringLiteral("the recogniser's final decode is aborted"));
        if (!streamErrors_.isClosed()) {
            // Uses the same stream name as a failed endStream in runStop, so listeners see both as
            // a failure of the primary's final.
            streamErrors_.add(StreamControllerError{kPrimaryFinal, QStringLiteral("the recogniser gave no answer within ") +
                                                                       QString::number(timing_.endStreamHangGuardMs / 1000) +
                                                                       QStringLiteral(" s")});
        }
    } catch (...) {
        outcome = QStringLiteral("endStream error: ") + currentErrorText();
    }
    log(outcome);
}

// The order carries the user's last words: the capture ends first so that no more audio comes, the
// end of stream makes the recogniser decode what it holds, the drain waits for that final, and
// only then are the results unsubscribed. Unsubscribing earlier would lose the final.
CoTask RecordingStreamController::runStop() {
    print(QStringLiteral("stopRecording start"));
    log(QStringLiteral("[FIX:stopRecording-order] stopRecording start"));
    // Returns before touching any state, so the path and flags that the last stop left for its
    // caller remain readable.
    if (!isRecording_) co_return;
    // The two flags change together, with no co_await between them. onPrimaryFinal accepts finals
    // under either, so none falls into a gap.
    isRecording_ = false;
    isStopping_ = true;
    stopAbandoned_ = false;
    finalSinceStop_ = false;
    lastStopMissedFinal_ = false;
    lastStopAbandoned_ = false;
    currentEndStream_.reset();
    // Forgets the earlier given-up stream, but givenUpStreams_ is left as it is, since finals of
    // that stream may still arrive.
    abandonedEndStream_.reset();
    abortedEndStream_ = false;
    finalIn_ = std::make_shared<QPromise<void>>();
    finalIn_->start();
    // Whatever way the stop ends, a caller waiting for its final goes on.
    const std::shared_ptr<void> finalInOnExit(nullptr, [promise = finalIn_](void*) {
        // A shared_ptr runs its deleter even for a null pointer, which makes this a scope guard:
        // it fires when the coroutine's locals go, after a normal end and after an exception. It
        // holds its own copy of the promise, so it does not depend on the member.
        if (!promise->future().isFinished()) promise->finish();
    });
    stopClock_.start();
    autoStopRequested_ = false;
    tickTimer_.stop();
    // The live text is of no use any more: a preview still decoding would
    // hold the engine the final needs.
    if (primaryEngine_) primaryEngine_->cutPreview();

    // What fails from here on is logged and handed to the caller once the
    // stop has cleaned up; the recognisers still get their end of stream,
    // since the audio they hold is the user's.
    std::exception_ptr failure;
    try {
        QFuture<void> captureStopped = audioSession_->stopCapture();
        co_await captureStopped;
        log(QStringLiteral("audio capture stopped"));
    } catch (...) {
        failure = std::current_exception();
        log(QStringLiteral("audio capture stop error: ") + currentErrorText());
    }

    if (vadEnabled_ && vadSeen_ && !speechSeen_) {
        // VAD ran and never heard speech: nothing to decode.
        AppLog::debugPrint(QStringLiteral("[FIX:ptt-empty-fastpath] VAD не увидел речи за всю запись — пропускаем batch-decode"));
        log(QStringLiteral("[FIX:ptt-empty-fastpath] no speech detected — skip endStream decode"));
        // The streams are cancelled, not ended: this path creates no drain and waits for no final,
        // and lastStopMissedFinal_ stays false.
        QFuture<void> cancelled = cancelEngineStreams(QStringLiteral("[FIX:ptt-empty-fastpath] "));
        co_await cancelled;
    } else {
        // Created before endStream is called, because the final can arrive before that call's
        // future finishes and must find a drain to complete.
        drainCompleter_ = std::make_shared<QPromise<void>>();
        drainCompleter_->start();
        QFuture<void> drained = drainCompleter_->future();
        if (primaryEngine_) {
            // A failure other than the time-out is logged and published on
            // streamErrors (the user learns that the recogniser failed
            // rather than seeing an empty dictation); the stop goes on with
            // the drain, which a final or the watchdog completes.
            QString failure;
            QString recogniserError;
            QFuture<void> asked;
            bool slow = false;
            try {
                asked = primaryEngine_->endStream();
                // Lets abandonStop see whether the recogniser is still working on this stream.
                currentEndStream_ = asked;
                // A time-out ends this wait but not the request; asked is kept so that it can be
                // awaited again below.
                QFuture<void> ended = withTimeout(unlessAbandoned(asked), timing_.endStreamTimeoutMs);
                co_await ended;
            } catch (const TimeoutError&) {
                failure = QStringLiteral("[FIX:stopRecording-order] endStream timeout 5s — drain watchdog подхватит");
                // C++ does not allow co_await inside a catch block, so the handler only takes a
                // note and the longer wait follows outside it.
                slow = true;
            } catch (...) {
                recogniserError = currentErrorText();
                failure = QStringLiteral("endStream error: ") + recogniserError;
            }
            if (!failure.isEmpty()) log(failure);
            if (!recogniserError.isEmpty()) {
                // No final follows a failed end of stream.
                if (!streamErrors_.isClosed()) streamErrors_.add(StreamControllerError{kPrimaryFinal, recogniserError});
                completeDrain();
            }
            if (slow && !stopAbandoned_) {
                QFuture<void> late = awaitSlowEndStream(asked);
                co_await late;
            }
        }
        // The user may have given up while the capture was closing, before there was a drain for
        // abandonStop to complete.
        if (stopAbandoned_) completeDrain();
        // The watchdog counts from the recogniser's answer to the end of the
        // stream: while that call runs, the final is still being decoded
        // (a slow decode is no missing final).
        if (!drained.isFinished()) drainWatchdog_.start(timing_.drainWatchdogMs);
        co_await drained;
        drainWatchdog_.stop();
        // Becomes true when the watchdog, an error or a given-up stop completed the drain and no
        // final came during the stop.
        lastStopMissedFinal_ = !finalSinceStop_;
        log(QStringLiteral("[FIX:stopRecording-order] drain complete — cleanup subscriptions"));
        // The secondary ends after the primary's drain, and its wait is limited too: a time-out is
        // passed over and an error is only logged. A given-up stop does not ask it at all.
        if (dualStream_ && secondaryEngine_ && !stopAbandoned_) {
            QString failure;
            try {
                QFuture<void> ended = withTimeout(secondaryEngine_->endStream(), timing_.endStreamTimeoutMs);
                co_await ended;
            } catch (const TimeoutError&) {
            } catch (...) {
                failure = QStringLiteral("secondary endStream error: ") + currentErrorText();
            }
            if (!failure.isEmpty()) log(failure);
        }
    }

    print(QStringLiteral("[AUDIT] chunk subscription cancelled engineHash=") + hashOf(primaryEngine_.get()));
    log(QStringLiteral("[AUDIT] chunk subscription cancelled (pair to create)"));
    cancelSubscriptions();
    // Finished before the recorder is stopped, so a caller waiting on stopFinalIsIn can use the
    // text without waiting for the audio file.
    markFinalIn();

    try {
        QFuture<std::optional<QString>> stopped = recorder_->stop();
        lastRecordingPath_ = co_await stopped;
    } catch (...) {
        lastRecordingPath_.reset();
        // The first failure is the one handed on: an error from stopping the capture is not
        // replaced by a later one from the recorder.
        if (!failure) failure = std::current_exception();
        log(QStringLiteral("recording stop error: ") + currentErrorText());
    }

    // The closed file's path waits in lastSpillPath_ for settleSpill, which keeps or wipes it.
    if (spill_) lastSpillPath_ = spill_->close();
    finishStop();
    print(QStringLiteral("stopRecording done"));
    log(QStringLiteral("[FIX:stopRecording-order] stopRecording done"));
    // Thrown last, so the caller gets the error from a controller whose stop state has already
    // been reset.
    if (failure) std::rethrow_exception(failure);
}

void RecordingStreamController::markFinalIn() {
    // Copied before the promise finishes, so whoever wakes on it reads the value of this stop.
    // finishStop clears stopAbandoned_ only after this call.
    lastStopAbandoned_ = stopAbandoned_;
    if (finalIn_ && !finalIn_->future().isFinished()) finalIn_->finish();
}

QFuture<void> RecordingStreamController::stopFinalIsIn() const {
    // With no stop running the answer is ready at once, so callers may await it without checking
    // first.
    if (!isStopping_ || !finalIn_) return readyFuture();
    return finalIn_->future();
}

// The common end of stop and cancel; it clears isStopping_ last. abandonedEndStream_ and
// abortedEndStream_ are left alone, because recogniserStillEnding asks for them at the next start.
void RecordingStreamController::finishStop() {
    markFinalIn();
    stopAbandoned_ = false;
    endWait_.reset();
    currentEndStream_.reset();
    vadStateTracker_->finalize();
    adaptiveVad_->reset();
    drainWatchdog_.stop();
    drainCompleter_.reset();
    isStopping_ = false;
}

// --- cancel ------------------------------------------------------------------

QFuture<void> RecordingStreamController::cancelStream() { return runCancel().future(); }

// Follows the order of a stop, but cancels the recognisers instead of ending them and discards the
// recorded audio. Both paths are cleared, so settleSpill finds nothing afterwards.
CoTask RecordingStreamController::runCancel() {
    if (!isRecording_) co_return;
    isRecording_ = false;
    isStopping_ = true;
    autoStopRequested_ = false;
    tickTimer_.stop();
    // The live text is of no use any more: a preview still decoding would
    // hold the engine the final needs.
    if (primaryEngine_) primaryEngine_->cutPreview();

    QFuture<void> captureStopped = audioSession_->stopCapture();
    co_await captureStopped;

    QFuture<void> cancelled = cancelEngineStreams(QString());
    co_await cancelled;

    // The raw blocks must be cut off before the spill is discarded, or a late one could be
    // appended while it is being wiped.
    cancelSubscriptions();
    QFuture<void> wiped = recorder_->cancel();
    co_await wiped;
    lastRecordingPath_.reset();
    if (spill_) {
        QFuture<void> spillWiped = spill_->discard();
        co_await spillWiped;
    }
    lastSpillPath_.reset();

    finishStop();
    log(QStringLiteral("cancelStream done"));
}

QFuture<void> RecordingStreamController::settleSpill(bool keep) {
    // Taking the path out means that a second call finds none and cannot wipe a file that the
    // first one kept.
    const std::optional<QString> path = std::exchange(lastSpillPath_, std::nullopt);
    if (!path || !spill_) return readyFuture();
    if (keep) {
        print(QStringLiteral("the dictation's audio is kept for recovery: ") + QFileInfo(*path).fileName());
        return readyFuture();
    }
    // The future tells when the wipe has ended; its bool answer is not passed on.
    return SecureWipe::wipeFile(*path).then([](bool) {});
}

// --- engines -----------------------------------------------------------------

void RecordingStreamController::setEngine(std::shared_ptr<SttEngine> engine) {
    std::shared_ptr<SttEngine> old = std::move(primaryEngine_);
    primaryEngine_ = std::move(engine);
    // Setting the engine that is already in use must not dispose it.
    if (old == primaryEngine_) return;
    if (isRecording_) {
        // The words after the switch belong to the new recogniser: its
        // results are relayed from now on and its stream runs before the
        // next chunk reaches it.
        unsubscribePrimary();
        subscribePrimary();
        if (primaryEngine_) primaryEngine_->startStream();
        log(QStringLiteral("mid-recording engine switch: results and chunks → ") + nameOf(primaryEngine_.get()));
    }
    if (old) disposeInBackground(std::move(old));
}

void RecordingStreamController::disposeInBackground(std::shared_ptr<SttEngine> engine) {
    log(QStringLiteral("disposing old STT engine: ") + engine->name());
    // The handlers hold the log and the engine but not the controller, so a slow dispose may
    // outlive it.
    auto logger = debugLog_;
    auto failed = [logger](const QString& error) { logger->log(kStreamLogTag, QStringLiteral("old STT dispose error: ") + error); };
    QFuture<void> disposed;
    try {
        // dispose can throw before it returns a future; that is caught here, and a failure inside
        // the future is caught in the continuation.
        disposed = engine->dispose();
    } catch (...) {
        failed(currentErrorText());
        return;
    }
    // The engine lives until its dispose has finished.
    disposed.then(QCoreApplication::instance(), [engine, failed](QFuture<void> f) {
        try {
            f.waitForFinished();
        } catch (...) {
            failed(currentErrorText());
        }
    });
}

void RecordingStreamController::attachDualStream(std::shared_ptr<SttEngine> primary,
                                                 std::shared_ptr<IsolateSttEngine> secondary) {
    // Goes through setEngine, so the replaced primary is disposed and a running recording switches
    // over.
    setEngine(std::move(primary));
    secondaryEngine_ = std::move(secondary);
    dualStream_ = true;
    log(QStringLiteral("dual-stream: primary=") + nameOf(primaryEngine_.get()) + QStringLiteral(", secondary=") +
        nameOf(secondaryEngine_.get()));
}

void RecordingStreamController::reapplySegmentationPolicy(const AudioEngineConfig& config) {
    audioEngine_->applyConfig(config);
    log(QStringLiteral("segmentation policy re-applied mid-recording: vad=") + formatReal(config.vadThreshold) +
        QStringLiteral(", soft=") + QString::number(config.softPauseMs) + QStringLiteral("ms, hard=") +
        QString::number(config.hardPauseMs) + QStringLiteral("ms, greedy=") +
        QString::number(config.greedyThresholdMs) + QStringLiteral("ms"));
}

// --- diagnostics -------------------------------------------------------------

void RecordingStreamController::setFixedWindowMode(bool enabled, int windowMs) {
    audioEngine_->setDiagnosticMode(enabled, windowMs);
}

void RecordingStreamController::setBypassVadEndSegment(bool bypass) {
    // While set, a speech end no longer closes a segment; the tracker and the speech flags still
    // get their events.
    bypassVadEndSegment_ = bypass;
    log(QStringLiteral("bypassVadEndSegment: ") + boolText(bypass));
}

void RecordingStreamController::setWhisperRawMode(bool) {
    // Only the whisper adapter has a raw mode, and no recogniser of this
    // build is one: nothing to switch.
}

// --- shutdown ----------------------------------------------------------------

QFuture<void> RecordingStreamController::shutdown() { return runShutdown().future(); }

// Stops a running dictation first, then disposes the engines, and closes the result streams last,
// since the stop may still add finals and errors to them.
CoTask RecordingStreamController::runShutdown() {
    QFuture<void> stopped = stopRecording();
    co_await stopped;

    // Cleared first, so the other methods leave the secondary alone while it is ended and disposed
    // across the waits below.
    dualStream_ = false;
    unsubscribeSecondary();
    if (secondaryEngine_) {
        // The local copy keeps the engine alive during those waits even if the member is replaced.
        std::shared_ptr<IsolateSttEngine> secondary = secondaryEngine_;
        log(QStringLiteral("disposing secondary engine: ") + secondary->name());
        // A failed end of stream still leaves the worker to be disposed.
        QString failure;
        try {
            QFuture<void> ended = secondary->endStream();
            co_await ended;
        } catch (...) {
            failure = QStringLiteral("secondary dispose error: ") + currentErrorText();
        }
        if (!failure.isEmpty()) log(failure);
        failure.clear();
        try {
            QFuture<void> disposed = secondary->dispose();
            co_await disposed;
        } catch (...) {
            failure = QStringLiteral("secondary dispose error: ") + currentErrorText();
        }
        if (!failure.isEmpty()) log(failure);
        // attachDualStream may have put another engine here during the waits; that one is kept for
        // the last block below.
        if (secondaryEngine_ == secondary) secondaryEngine_.reset();
    }

    // Moved out before the wait, so nothing reaches the primary through the member while its
    // dispose runs.
    if (std::shared_ptr<SttEngine> primary = std::move(primaryEngine_)) {
        primaryEngine_.reset();
        QString failure;
        try {
            QFuture<void> disposed = primary->dispose();
            co_await disposed;
        } catch (...) {
            failure = QStringLiteral("STT engine dispose (shutdown) error: ") + currentErrorText();
        }
        if (!failure.isEmpty()) log(failure);
    }

    // Holds an engine only when one was attached while the earlier disposals were running.
    if (std::shared_ptr<IsolateSttEngine> secondary = std::move(secondaryEngine_)) {
        secondaryEngine_.reset();
        QString failure;
        try {
            QFuture<void> disposed = secondary->dispose();
            co_await disposed;
        } catch (...) {
            failure = QStringLiteral("secondary STT engine dispose (shutdown) error: ") + currentErrorText();
        }
        if (!failure.isEmpty()) log(failure);
    }

    primaryPartials_.close();
    primaryFinals_.close();
    streamErrors_.close();
    secondaryPartials_.close();
    secondaryFinals_.close();
}

}  // namespace varnel
