/*
 * Joins two capture engines and a recorder into one meeting recording that starts as a whole or
 * not at all. A start finds the system-audio source, brings up the microphone and then the system
 * engine, attaches the snapshot feed and last starts the recorder. While it runs, the system
 * engine's raw blocks gather in accumulator_, and its VAD events decide when they are drained and
 * decoded into a live hint. The coroutines hold a shared_ptr to the controller, so it must itself
 * be owned by one and lives until they finish.
 */
#include "meetings/MeetingCaptureController.h"

#include "audio/AudioEngineV3.h"
#include "audio/AudioRecorderService.h"
#include "meetings/SystemSnapshotDecoder.h"
#include "platform/AudioDevicePort.h"

#include <QDateTime>

namespace varnel {

using namespace Qt::StringLiterals;

// The system profile is built on this one, so a value changed here changes both channels, except
// for the hard pause, the device and the source.
AudioEngineConfig meetingMicProfile() {
    AudioEngineConfig config;
    config.denoiseEnabled = false;
    config.vadThreshold = 0.5;
    config.useGpu = true;
    config.softPauseMs = 384;
    config.hardPauseMs = 1500;
    config.greedyThresholdMs = 800;
    config.deviceId = std::nullopt;
    config.captureSource = CaptureSource::mic;
    return config;
}

AudioEngineConfig meetingSystemProfile(std::optional<QString> deviceId) {
    AudioEngineConfig config = meetingMicProfile();
    // Replaces the 1500 ms taken over from the microphone profile; the soft pause of 384 ms is
    // kept and still lies below it.
    config.hardPauseMs = 600;
    config.deviceId = std::move(deviceId);
    config.captureSource = CaptureSource::systemAudio;
    return config;
}

MeetingCaptureController::MeetingCaptureController(std::shared_ptr<AudioEngineV3> microphone,
                                                   std::shared_ptr<AudioEngineV3> system,
                                                   std::shared_ptr<AudioDevicePort> devices,
                                                   std::shared_ptr<AudioRecorderService> recorder,
                                                   std::shared_ptr<SystemSnapshotDecoder> decoder, LogFn log)
    : microphone_(std::move(microphone)),
      system_(std::move(system)),
      devices_(std::move(devices)),
      recorder_(std::move(recorder)),
      decoder_(std::move(decoder)),
      log_(std::move(log)) {}

// The listeners capture a bare this and the engines are shared, so they may live on: the feed has
// to be cancelled before the members go.
MeetingCaptureController::~MeetingCaptureController() {
    detachSnapshotFeed();
    hints_.close();
}

void MeetingCaptureController::log(const QString& line) const {
    if (log_) log_(u"[MeetingCapture] "_s + line);
}

QFuture<bool> MeetingCaptureController::start() {
    if (capturing_) return readyFuture(true);
    // A second press while the engines come up waits for the same start.
    if (starting_ && !starting_->isFinished()) return *starting_;
    // The future stays in starting_ after it finishes, so a press after a failed start passes the
    // isFinished() check and begins a new attempt.
    starting_ = runStart(shared_from_this()).future();
    return *starting_;
}

CoResult<bool> MeetingCaptureController::runStart(std::shared_ptr<MeetingCaptureController> self) {
    // Taken once, ahead of the first co_await, and handed to the recorder further down, so the
    // time the engines need to come up lies after it. The clock gives milliseconds; the factor
    // 1000 makes them microseconds.
    const qint64 startEpochUs = QDateTime::currentMSecsSinceEpoch() * 1000;
    self->log(u"recordingStartEpochUs="_s + QString::number(startEpochUs) +
              u" зафиксирован до старта движков"_s);
    // C++ allows no co_await inside a catch handler, so these flags and the failure text carry the
    // outcome out of the try blocks and the rollback runs after them.
    bool micStarted = false;
    bool systemStarted = false;
    QString failure;
    std::optional<QString> sourceId;
    try {
        auto asking = self->devices_->systemAudioSourceId();
        sourceId = co_await asking;
        // Without a monitor of what the computer plays there is no second
        // channel: the default input must not be recorded in its place.
        if (!sourceId || sourceId->isEmpty()) throw StateError(u"нет источника системного звука"_s);
        auto micStart = self->microphone_->start(meetingMicProfile());
        co_await micStart;
        micStarted = true;
        auto systemStart = self->system_->start(meetingSystemProfile(sourceId));
        co_await systemStart;
        systemStarted = true;
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    // The system engine starts second, so systemStarted also means that the microphone runs. With
    // no system-audio source both flags are false and there is nothing to stop.
    if (!systemStarted) {
        self->log(u"start fail (mic=%1, system=false): "_s.arg(micStarted ? "true" : "false") + failure +
                  u" — rollback"_s);
        if (micStarted) {
            try {
                auto micStop = self->microphone_->stopCapture();
                co_await micStop;
            } catch (...) {
            }
        }
        co_return false;
    }

    // sourceId holds a value here: a missing or empty one threw above and ended in the rollback.
    self->devices_->routeActiveCaptureTo(*sourceId);
    // The reset comes before the feed is attached, so this meeting's blocks begin with a fresh
    // accumulator.
    self->accumulator_.reset();
    self->attachSnapshotFeed();
    bool recording = false;
    try {
        auto recorderStart = self->recorder_->startStereo(self->microphone_->timestampedRawPcm(),
                                                          self->system_->timestampedRawPcm(), startEpochUs);
        co_await recorderStart;
        recording = true;
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    if (!recording) {
        // Both engines run: stop them, so nothing keeps capturing unseen.
        self->log(u"start fail (mic=true, system=true): "_s + failure + u" — rollback"_s);
        // Detached before the engines stop, so that a speech end arriving meanwhile starts no
        // decoding for a meeting that failed.
        self->detachSnapshotFeed();
        self->accumulator_.reset();
        auto stopping = self->stopBoth();
        co_await stopping;
        co_return false;
    }
    self->capturing_ = true;
    self->log(u"start: mic+system захват активен"_s);
    co_return true;
}

void MeetingCaptureController::attachSnapshotFeed() {
    // Without this a second attach would lose the old ids and each block would be appended twice.
    detachSnapshotFeed();
    rawListener_ = system_->listenRawPcm([this](const QList<float>& block) { accumulator_.append(block); });
    vadListener_ = system_->vadEvents().listen([this](const VadEvent& event) { onSystemVadEvent(event); });
}

// An id of 0 means no listener, so calling this again, as the destructor does after a stop,
// changes nothing.
void MeetingCaptureController::detachSnapshotFeed() {
    if (rawListener_) system_->timestampedRawPcm().cancel(rawListener_);
    if (vadListener_) system_->vadEvents().cancel(vadListener_);
    rawListener_ = 0;
    vadListener_ = 0;
}

// One burst gives at most one decode: speech start marks it pending, speech end clears the mark
// and drains the samples, and an empty drain is dropped.
void MeetingCaptureController::onSystemVadEvent(const VadEvent& event) {
    switch (event.type) {
    case VadEventType::speechStart:
        accumulator_.pending = true;
        break;
    case VadEventType::speechEnd: {
        accumulator_.pending = false;
        const QList<float> samples = accumulator_.drain();
        if (samples.isEmpty()) break;
        // Decoding may outlast the controller, and a weak pointer does not keep it alive just for
        // a hint. The application object as context brings the continuation to the main thread,
        // where hints_ is used.
        std::weak_ptr<MeetingCaptureController> weak = weak_from_this();
        decoder_->decode(u"system"_s, samples)
            .then(QCoreApplication::instance(), [weak](const std::optional<QString>& text) {
                auto self = weak.lock();
                if (!self || !text || self->hints_.isClosed()) return;
                self->hints_.add(MeetingLiveHint{*text});
            });
        break;
    }
    case VadEventType::silence:
    case VadEventType::discontinuity:
        break;
    }
}

QFuture<std::optional<QString>> MeetingCaptureController::stop() {
    if (!capturing_) return readyFuture(std::optional<QString>());
    return runStop(shared_from_this());
}

CoResult<std::optional<QString>> MeetingCaptureController::runStop(std::shared_ptr<MeetingCaptureController> self) {
    // Cleared before the first co_await, so a second stop() or a cancel() during the shutdown
    // returns at once instead of stopping everything twice.
    self->capturing_ = false;
    self->detachSnapshotFeed();
    try {
        // Each engine has its own try, so a microphone that fails to stop does not leave the
        // system engine capturing.
        auto micStop = self->microphone_->stopCapture();
        co_await micStop;
    } catch (const std::exception& e) {
        self->log(u"mic stop error: "_s + errorText(e));
    }
    try {
        auto systemStop = self->system_->stopCapture();
        co_await systemStop;
    } catch (const std::exception& e) {
        self->log(u"system stop error: "_s + errorText(e));
    }
    // Last, once both engines have been told to stop, and outside any try: an exception here
    // reaches the caller through the future.
    auto recorderStop = self->recorder_->stop();
    const std::optional<QString> path = co_await recorderStop;
    self->log(u"stop: WAV="_s + path.value_or(u"null"_s));
    co_return path;
}

QFuture<void> MeetingCaptureController::cancel() {
    if (!capturing_) return readyFuture();
    return runCancel(shared_from_this());
}

// Goes the other way round from runStop(): the recorder is cancelled first, then the engines stop.
// A failing recorder is ignored so that the engines are still stopped.
CoTask MeetingCaptureController::runCancel(std::shared_ptr<MeetingCaptureController> self) {
    self->capturing_ = false;
    self->detachSnapshotFeed();
    try {
        auto recorderCancel = self->recorder_->cancel();
        co_await recorderCancel;
    } catch (...) {
    }
    auto stopping = self->stopBoth();
    co_await stopping;
}

QFuture<void> MeetingCaptureController::stopBoth() {
    // The engines are passed as parameters, not captured: a coroutine copies its parameters into
    // its frame, while captures stay in the lambda object, which is gone once this function
    // returns.
    return [](std::shared_ptr<AudioEngineV3> microphone, std::shared_ptr<AudioEngineV3> system) -> CoTask {
        try {
            auto micStop = microphone->stopCapture();
            co_await micStop;
        } catch (...) {
        }
        try {
            auto systemStop = system->stopCapture();
            co_await systemStop;
        } catch (...) {
        }
    }(microphone_, system_);
}

}  // namespace varnel
