#pragma once

#include "audio/AudioChunk.h"
#include "audio/AudioEngineConfig.h"
#include "audio/AudioMetricsV3.h"
#include "audio/TimestampedPcm.h"
#include "core/BroadcastStream.h"
#include "audio/VadEvent.h"
#include "core/diagnostics/DiagnosticPipeline.h"
#include "core/enums/Enums.h"
#include "core/startup/CoTask.h"
#include "dictation/StreamControllerError.h"
#include "stt/FinalResult.h"
#include "stt/PartialResult.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFuture>
#include <QMetaObject>
#include <QObject>
#include <QPromise>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace varnel {

class AdaptiveVadThreshold;
class AudioEngineV3;
class AudioQualityWindow;
class AudioSession;
class FileLogger;
class IsolateSttEngine;
class SttEngine;
class AudioRecorderService;
class DictationSpill;
class VadStateTracker;

// The stream controller's time limits (milliseconds) and wall clock; tests
// shorten them.
struct StreamControllerTiming {
    int tickMs = 1000;
    int cancelTimeoutMs = 3000;
    int endStreamTimeoutMs = 5000;
    // After the end-of-stream time-out the stop waits on for a slow
    // recogniser's final, up to this (a recogniser that is working is not
    // hung, and its final holds the user's words).
    int endStreamHangGuardMs = 60000;
    int drainWatchdogMs = 2000;
    std::function<QDateTime()> now;  // none: the system clock
};

// The streaming side of one live dictation: starts capture and the
// recognisers' streams, hands every chunk to the primary recogniser (and the
// dual-stream secondary), relays their results on its own streams, follows
// the VAD events, feeds the metrics to the quality window and the adaptive
// threshold, counts recording seconds (auto-stop after 600) and stops or
// cancels everything in a fixed order. Main loop only; the recognisers and
// the audio worker are reached through their message-based clients.
class RecordingStreamController : public QObject, public DiagnosticPipeline {
    Q_OBJECT
public:
    using Timing = StreamControllerTiming;
    static constexpr int kMaxDurationSeconds = 600;

    RecordingStreamController(std::shared_ptr<AudioEngineV3> audioEngine, std::shared_ptr<AudioSession> session,
                              std::shared_ptr<VadStateTracker> vadState, std::shared_ptr<AudioQualityWindow> quality,
                              std::shared_ptr<AdaptiveVadThreshold> adaptiveVad,
                              std::shared_ptr<AudioRecorderService> recorder,
                              std::shared_ptr<FileLogger> debugLog, Timing timing = {}, QObject* parent = nullptr);
    ~RecordingStreamController() override;

    // Answers false when refused (lastStartFailure tells why). config none:
    // the audio client keeps its stored configuration.
    QFuture<bool> startRecording(std::optional<AudioEngineConfig> config = std::nullopt);
    // Stops capture, drains the last final (2 s watchdog, counted from the
    // recogniser's answer to the end of the stream) and cleans up. A failing
    // capture stop or recorder is logged, the stop still ends every part,
    // and then the future fails with it. A stop while one runs joins it. A
    // recogniser's failure at the end of the stream is published on
    // streamErrors ("stt.primary.final").
    QFuture<void> stopRecording();
    // Discards the dictation: no decode, the temporary recording is wiped.
    QFuture<void> cancelStream();
    // The user gave up waiting for the running stop (the pill's cancel
    // while the last words are decoded): the stop no longer waits for the
    // recogniser's end of stream or its final, and finishes at once with
    // what it has (its spill file closed and kept). The recogniser's final
    // decode is aborted where the engine can (SttEngine::abortFinal), and a
    // new start may follow at once. The recogniser's answer, should it still
    // come, is dropped; with an engine that cannot abort, until it comes, or
    // the hang guard has passed since the stop began, a new start is refused
    // (sttEngineNotReady with lastStartRecogniserBusy), so that no late final
    // lands in the next dictation.
    // Nothing happens unless a stop runs.
    void abandonStop();
    // The last stop ended without the recogniser's final: its end of stream
    // failed, hung past the guard or was given up (not a stop that skipped
    // the decode because no speech was heard).
    bool lastStopMissedFinal() const { return lastStopMissedFinal_; }
    bool lastStopAbandoned() const { return lastStopAbandoned_; }
    // Completes once the running stop has the recogniser's last words (or
    // has given them up): the final text is known, lastStopMissedFinal and
    // lastStopAbandoned are set, and only the recording's file is still
    // being finished. At once when no stop runs; never fails.
    QFuture<void> stopFinalIsIn() const;
    // The shutdown step "stt": stops, disposes both recognisers, closes the
    // five output streams.
    QFuture<void> shutdown();

    // Replaces the primary recogniser; the old one is disposed in the
    // background. While recording, the result subscriptions move to the new
    // recogniser and its stream is started before the next chunk.
    void setEngine(std::shared_ptr<SttEngine> engine);
    // The orchestrator's dual-stream set-up: the primary as by setEngine,
    // the secondary beside it, dual-stream on.
    void attachDualStream(std::shared_ptr<SttEngine> primary, std::shared_ptr<IsolateSttEngine> secondary);
    // The spill file every dictation's audio goes to as it is captured:
    // each block the audio worker reads, as it arrives, not the chunks held
    // back for the recogniser (none: no spill). Set once, before the first
    // start.
    void setSpill(std::shared_ptr<DictationSpill> spill) { spill_ = std::move(spill); }
    const std::shared_ptr<DictationSpill>& spill() const { return spill_; }
    // The spill file of the dictation that stopped last (the stop closes it
    // and keeps it); none after a cancel or without a spill.
    const std::optional<QString>& lastSpillPath() const { return lastSpillPath_; }
    // Keeps that file for the next start's recovery (the words are not in
    // the history) or wipes it (they are, or nothing was said).
    QFuture<void> settleSpill(bool keep);
    // Sends an audio configuration to the running audio worker.
    void reapplySegmentationPolicy(const AudioEngineConfig& config);

    // DiagnosticPipeline
    void setFixedWindowMode(bool enabled, int windowMs) override;
    void setBypassVadEndSegment(bool bypass) override;
    void setWhisperRawMode(bool raw) override;

    BroadcastStream<PartialResult>& primaryPartials() { return primaryPartials_; }
    BroadcastStream<FinalResult>& primaryFinals() { return primaryFinals_; }
    BroadcastStream<StreamControllerError>& streamErrors() { return streamErrors_; }
    BroadcastStream<PartialResult>& secondaryPartials() { return secondaryPartials_; }
    BroadcastStream<FinalResult>& secondaryFinals() { return secondaryFinals_; }

    bool isRecording() const { return isRecording_; }
    bool isStopping() const { return isStopping_; }
    const std::shared_ptr<SttEngine>& primaryEngine() const { return primaryEngine_; }
    const std::shared_ptr<IsolateSttEngine>& secondaryEngine() const { return secondaryEngine_; }
    bool dualStream() const { return dualStream_; }
    int elapsedSeconds() const { return elapsedSeconds_; }
    const QDateTime& recordingStartedAt() const { return recordingStartedAt_; }
    const std::optional<QString>& lastRecordingPath() const { return lastRecordingPath_; }
    std::optional<StartFailureReason> lastStartFailure() const { return lastStartFailure_; }
    // The last start was refused because a given-up stop's recogniser had
    // not answered yet.
    bool lastStartRecogniserBusy() const { return lastStartRecogniserBusy_; }
    bool bypassVadEndSegment() const { return bypassVadEndSegment_; }
    bool vadEnabled() const { return vadEnabled_; }
    int chunkCount() const { return chunkCount_; }
    AudioEngineV3& audioEngine() { return *audioEngine_; }

    // Installed once by the orchestrator: the auto-stop (else the controller
    // stops by itself) and the per-second notification.
    std::function<void(RecordingStopReason)> onAutoStop;
    std::function<void()> onTick;
    // Installed once by the orchestrator: capture ended under the recording
    // (else the controller stops by itself).
    std::function<void()> onCaptureLost;

Q_SIGNALS:
    // The primary recogniser's decodes fell behind real time (behind true,
    // with the audio not yet decoded) or caught up; false too when its
    // stream ended.
    void decodesBehindChanged(bool behind, qint64 backlogMs);

private:
    struct Subscriptions {
        std::optional<int> chunks;
        std::optional<int> rawPcm;
        std::optional<int> metrics;
        std::optional<int> vadEvents;
        std::optional<int> audioErrors;
        QMetaObject::Connection primaryPartial;
        QMetaObject::Connection primaryFinal;
        QMetaObject::Connection primaryBacklog;
        QMetaObject::Connection secondaryPartial;
        QMetaObject::Connection secondaryFinal;
    };

    CoResult<bool> runStart(std::optional<AudioEngineConfig> config);
    CoTask awaitSlowEndStream(QFuture<void> asked);
    // The end of stream as the stop waits for it: finishes (or fails) with
    // asked, or at once when the stop is given up.
    QFuture<void> unlessAbandoned(QFuture<void> asked);
    // An end of stream a given-up stop left running still holds the
    // recogniser.
    bool recogniserStillEnding() const;
    CoTask runStop();
    CoTask runCancel();
    // Cancels the primary recogniser's stream (a time-out or failure is
    // logged after linePrefix) and, in dual-stream mode, the secondary's
    // (failures swallowed), each with the cancel time-out.
    CoTask cancelEngineStreams(QString linePrefix);
    CoTask runShutdown();

    void subscribeAudio();
    void subscribeResults();
    void subscribePrimary();
    void unsubscribePrimary();
    void unsubscribeSecondary();
    void cancelSubscriptions();
    void onAudioChunk(const AudioChunk& chunk);
    void onRawPcm(const TimestampedPcm& block);
    void onMetrics(const AudioMetricsV3& metrics);
    void onVadEvent(const VadEvent& event);
    // The audio worker reported an error while recording: capture has
    // ended, so the dictation is stopped (and decoded) with what came before.
    void onAudioError(const QString& error);
    void onPrimaryPartial(const PartialResult& result);
    void onPrimaryFinal(const FinalResult& result);
    void tick();
    void requestAutoStop(RecordingStopReason reason);
    void onStreamError(const QString& stream, const QString& error, const QString& stack);
    // Runs one element's handler; what it throws goes to onStreamError.
    void guarded(const QString& stream, const std::function<void()>& handler);
    void completeDrain();
    void finishStop();
    void disposeInBackground(std::shared_ptr<SttEngine> engine);

    void print(const QString& line) const;  // "[stream-ctrl] " + line, console and app log
    void log(const QString& line) const;    // the recognition debug log, tag "stream-ctrl"

    std::shared_ptr<AudioEngineV3> audioEngine_;
    std::shared_ptr<AudioSession> audioSession_;
    std::shared_ptr<VadStateTracker> vadStateTracker_;
    std::shared_ptr<AudioQualityWindow> qualityWindow_;
    std::shared_ptr<AdaptiveVadThreshold> adaptiveVad_;
    std::shared_ptr<AudioRecorderService> recorder_;
    std::shared_ptr<FileLogger> debugLog_;
    Timing timing_;
    std::shared_ptr<DictationSpill> spill_;
    std::optional<QString> lastSpillPath_;

    std::shared_ptr<SttEngine> primaryEngine_;
    std::shared_ptr<IsolateSttEngine> secondaryEngine_;
    bool dualStream_ = false;
    bool isRecording_ = false;
    // From the audio subscriptions to the end of a start: chunks, captured
    // blocks and VAD events are held in pendingAudio_, in arrival order.
    bool starting_ = false;
    using PendingAudio = std::variant<AudioChunk, TimestampedPcm, VadEvent>;
    std::vector<PendingAudio> pendingAudio_;
    void holdWhileStarting(PendingAudio item);
    // Listens to one of the audio streams: what comes during a start is
    // held, the rest goes to handler (its failures reported as `name`).
    template <typename T>
    int listenHeldWhileStarting(BroadcastStream<T>& stream, const QString& name,
                                void (RecordingStreamController::*handler)(const T&));
    bool isStopping_ = false;
    std::shared_ptr<QPromise<void>> drainCompleter_;
    std::shared_ptr<QPromise<void>> endWait_;  // the wait unlessAbandoned gave out
    std::shared_ptr<QPromise<void>> finalIn_;  // the running stop's, see stopFinalIsIn
    void markFinalIn();
    bool stopAbandoned_ = false;
    bool finalSinceStop_ = false;
    bool lastStopMissedFinal_ = false;
    bool lastStopAbandoned_ = false;
    // The given-up end of stream's decode was told to abort.
    bool abortedEndStream_ = false;
    bool lastStartRecogniserBusy_ = false;
    std::optional<QFuture<void>> currentEndStream_;    // the running stop's
    std::optional<QFuture<void>> abandonedEndStream_;  // a given-up stop's, still running
    // Ends of stream given up (by the user or the hang guard) that have not
    // answered yet: the finals they still hand over belong to a dictation
    // that has ended and are dropped, never taken into a later one.
    int givenUpStreams_ = 0;
    void markGivenUp(QFuture<void> endStream);
    QElapsedTimer stopClock_;                          // from the last stop's start
    std::optional<QFuture<void>> stopInFlight_;
    QTimer tickTimer_;
    QTimer drainWatchdog_;
    int elapsedSeconds_ = 0;
    bool vadEnabled_ = false;
    bool vadSeen_ = false;
    bool speechSeen_ = false;
    bool bypassVadEndSegment_ = false;
    QDateTime recordingStartedAt_;
    bool autoStopRequested_ = false;
    std::optional<QString> lastRecordingPath_;
    std::optional<StartFailureReason> lastStartFailure_;
    int chunkCount_ = 0;
    Subscriptions subs_;

    BroadcastStream<PartialResult> primaryPartials_;
    BroadcastStream<FinalResult> primaryFinals_;
    BroadcastStream<StreamControllerError> streamErrors_;
    BroadcastStream<PartialResult> secondaryPartials_;
    BroadcastStream<FinalResult> secondaryFinals_;
};

}  // namespace varnel
