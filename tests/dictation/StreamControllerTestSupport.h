#pragma once

// What the stream controller tests share: the controller over a scripted
// audio worker (tests/audio ScriptedWorker) with scripted recognisers, each
// in a real engine worker, and the messages the audio worker would send.
#include "audio/AudioChunk.h"
#include "audio/AudioEngineV3.h"
#include "audio/AudioMetricsV3.h"
#include "audio/AudioTestSupport.h"  // tests/audio
#include "audio/VadEvent.h"
#include "core/FileLogger.h"
#include "dictation/AdaptiveVadThreshold.h"
#include "dictation/AudioQualityWindow.h"
#include "dictation/AudioSession.h"
#include "dictation/RecordingStreamController.h"
#include "dictation/VadStateTracker.h"
#include "platform/AudioDevicePort.h"
#include "audio/AudioRecorderService.h"
#include "stt/IsolateSttEngine.h"
#include "support/ScriptedSttEngine.h"

#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

namespace varnel::test {

// A device port that only records where capture was routed.
class NoRoutingDevices : public AudioDevicePort {
public:
    QFuture<QList<AudioDeviceInfo>> listInputDevices() override;
    AudioCapabilities capabilities() override { return {}; }
    QFuture<bool> selectDevice(const QString&) override;
    void routeActiveCaptureTo(const QString& deviceId) override { routed << deviceId; }
    QStringList routed;
};

// A recorder that keeps nothing, answering a WAV path at stop (to show where
// the controller keeps it) and counting its calls.
class PathRecorder : public AudioRecorderService {
public:
    explicit PathRecorder(QString path) : path_(std::move(path)) {}
    QFuture<void> start(BroadcastStream<TimestampedPcm>& blocks) override;
    QFuture<std::optional<QString>> stop() override;
    QFuture<void> cancel() override;
    int starts = 0;
    int stops = 0;
    int cancels = 0;
    // Set: the WAV cannot be written and stop fails with this text.
    std::optional<QString> stopError;
    // Set: stop answers only at finishStop() (a file still being written),
    // failing then if stopError was set at the stop.
    bool holdStop = false;
    void finishStop();

private:
    QString path_;
    bool recording_ = false;
    std::shared_ptr<QPromise<std::optional<QString>>> heldStop_;
    std::optional<QString> heldError_;
};

// Worker messages as the audio worker posts them. Chunk n holds n frames
// (n × 160 samples) and starts at n × 100 ms, so a recogniser's journal
// (which notes each chunk's frame count) shows which chunk it got.
QVariantMap chunkMessage(int index, double rms = 0.05, double db = -26.0);
QVariantMap vadMessage(VadEventType type, qint64 ms, double probability = 0.9);
// A block of captured samples, as the worker hands each one over before
// the chunks are cut.
QVariantMap rawPcmMessage(const QList<float>& samples);
QVariantMap metricsMessage(double rms, double snr);

// Where a rig's audio comes from: the scripted audio worker (the test posts
// its messages), or the real audio worker capturing the PulseAudio
// fixture's default source through libosprey with Silero framing it
// (tests/audio/PulseTestSupport.h stages the model).
enum class RigCapture { scripted, pulse };

// The stream controller and everything it is built from.
class ControllerRig {
public:
    explicit ControllerRig(const QString& folder, ScriptedWorker::Script audio = {},
                           RecordingStreamController::Timing timing = {}, RigCapture capture = RigCapture::scripted);
    ~ControllerRig();

    // A scripted recogniser in an engine worker of its own, initialised.
    std::shared_ptr<IsolateSttEngine> recogniser(std::shared_ptr<ScriptedSttEngineScript> script,
                                                 SttEngineType type = SttEngineType::gigaamRnnt);
    // Hands a worker message to the audio client, as its scripted worker would.
    void post(const QVariantMap& message) { engine->handleMessage(message); }
    // The messages of the recognition debug log (tag "stream-ctrl"), in order.
    QStringList debugLines() const;
    bool logged(const QString& line) const { return debugLines().contains(line); }
    int loggedCount(const QString& prefix) const;
    // The requests of one kind the audio worker received.
    QList<QVariantMap> sent(const QString& cmd) const;
    // Disposes every recogniser made here and releases the session.
    void close();

    QString folder;
    ScriptedWorker worker;  // unused with pulse capture
    // The session's device port with scripted capture (pulse capture uses
    // the real Linux one).
    std::shared_ptr<NoRoutingDevices> devices = std::make_shared<NoRoutingDevices>();
    std::shared_ptr<AudioEngineV3> engine;
    std::shared_ptr<AudioSession> session;
    std::shared_ptr<VadStateTracker> vad = std::make_shared<VadStateTracker>();
    std::shared_ptr<AudioQualityWindow> quality = std::make_shared<AudioQualityWindow>();
    std::shared_ptr<AdaptiveVadThreshold> adaptive = std::make_shared<AdaptiveVadThreshold>();
    std::shared_ptr<PathRecorder> recorder;
    std::shared_ptr<FileLogger> debugLog;
    std::unique_ptr<RecordingStreamController> controller;

private:
    std::vector<std::shared_ptr<IsolateSttEngine>> recognisers_;
    bool closed_ = false;
};

// The number of threads of this process, once the global pool's idle
// threads are joined.
int threadCount();

}  // namespace varnel::test
