/*
 * Assembles a recording stream controller for tests, with its engine, session, recorder and debug
 * log, and reads back what it did. A test feeds worker-style messages into the engine, which the
 * session and the controller share. Results come back through the recorder's counters, the
 * requests the scripted worker received and the log file. Recognisers made through the rig belong
 * to it and are disposed by close(), which the destructor also calls.
 */
#include "StreamControllerTestSupport.h"

#include "core/AppLog.h"
#include "core/AppPaths.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "platform/linux/LinuxAudioDevice.h"
#include "runtime/RuntimePathResolver.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QThreadPool>
#include <QFile>

namespace varnel::test {

QFuture<QList<AudioDeviceInfo>> NoRoutingDevices::listInputDevices() { return readyFuture(QList<AudioDeviceInfo>()); }
QFuture<bool> NoRoutingDevices::selectDevice(const QString&) { return readyFuture(false); }

// A second start without a stop is counted and logged, yet still answers with a finished future
// and leaves the recorder recording.
QFuture<void> PathRecorder::start(BroadcastStream<TimestampedPcm>&) {
    ++starts;
    if (recording_) AppLog::debugPrint(QStringLiteral("[AudioRecorder] start: уже идёт запись — игнорирую"));
    recording_ = true;
    return readyFuture();
}

QFuture<std::optional<QString>> PathRecorder::stop() {
    ++stops;
    // Read before the flag is cleared, because the answer depends on it: a stop with no recording
    // running gives nullopt instead of the path.
    const bool was = recording_;
    recording_ = false;
    if (holdStop) {
        heldStop_ = std::make_shared<QPromise<std::optional<QString>>>();
        heldStop_->start();
        // The error is copied at the moment of the stop, so changing stopError afterwards does not
        // alter how finishStop() ends this one. The path is added now, but the future stays
        // unfinished until then.
        heldError_ = stopError;
        if (was && !stopError) heldStop_->addResult(path_);
        return heldStop_->future();
    }
    if (stopError) return failedFuture<std::optional<QString>>(std::make_exception_ptr(VarnelError(*stopError)));
    return readyFuture(was ? std::optional<QString>(path_) : std::nullopt);
}

void PathRecorder::finishStop() {
    if (!heldStop_) return;
    // Emptying the member first makes a repeated call return at the guard above, and lets a
    // continuation that runs inside finish() call stop() and hold a new promise.
    const auto held = std::exchange(heldStop_, nullptr);
    if (const auto error = std::exchange(heldError_, std::nullopt)) {
        held->setException(std::make_exception_ptr(VarnelError(*error)));
    }
    held->finish();
}

QFuture<void> PathRecorder::cancel() {
    ++cancels;
    recording_ = false;
    return readyFuture();
}

// Index 3 gives 480 samples, a frame count of 3 and a timestamp of 300000 µs, which is 300 ms.
// Index 0 gives an empty chunk at time zero. The index is widened to 64 bits before multiplying,
// so large ones don't overflow an int.
QVariantMap chunkMessage(int index, double rms, double db) {
    AudioChunk c;
    c.samples = QList<float>(index * 160, 0.05f);
    c.frameCount = index;
    c.timestamp = std::chrono::microseconds(qint64(index) * 100000);
    c.metrics.rms = rms;
    c.metrics.db = db;
    c.metrics.snr = 20;
    QVariantMap m = c.toMap();
    m.insert("type", "chunk");
    return m;
}

QVariantMap vadMessage(VadEventType type, qint64 ms, double probability) {
    VadEvent e{type, std::chrono::milliseconds(ms), probability};
    QVariantMap m = e.toMap();
    m.insert("type", "vad_event");
    return m;
}

QVariantMap rawPcmMessage(const QList<float>& samples) {
    QVariantMap m = TimestampedPcm{samples, 0}.toMap();
    m.insert("type", "raw_pcm");
    return m;
}

QVariantMap metricsMessage(double rms, double snr) {
    AudioMetricsV3 metrics;
    metrics.rms = rms;
    metrics.snr = snr;
    QVariantMap m = metrics.toMap();
    m.insert("type", "metrics");
    return m;
}

ControllerRig::ControllerRig(const QString& dir, ScriptedWorker::Script audio, RecordingStreamController::Timing timing,
                             RigCapture capture)
    : folder(dir), worker(std::move(audio)) {
    // Both branches must set engine and session before the controller is built below. With pulse
    // capture neither the scripted worker nor the recording device port is connected, so sent()
    // and devices->routed say nothing about such a run.
    if (capture == RigCapture::pulse) {
        engine = std::make_shared<AudioEngineV3>(nullptr, RuntimePathResolver::forAppPaths(AppPaths::assetBaseDir()));
        session = std::make_shared<AudioSession>(engine, std::make_shared<LinuxAudioDevice>());
    } else {
        engine = std::make_shared<AudioEngineV3>(nullptr, std::nullopt, worker.entry());
        session = std::make_shared<AudioSession>(engine, devices);
    }
    // The recorder only hands this path back at stop; it writes no file there.
    recorder = std::make_shared<PathRecorder>(folder + "/rec_1.wav");
    debugLog = FileLogger::openPath(folder + "/debug.log");
    controller = std::make_unique<RecordingStreamController>(engine, session, vad, quality, adaptive, recorder, debugLog,
                                                             std::move(timing));
}

ControllerRig::~ControllerRig() { close(); }

std::shared_ptr<IsolateSttEngine> ControllerRig::recogniser(std::shared_ptr<ScriptedSttEngineScript> script,
                                                            SttEngineType type) {
    auto r = std::make_shared<IsolateSttEngine>(type, folder + "/assets", std::nullopt, ScriptedSttEngine::creator(script));
    // Waiting here means the caller gets a recogniser whose init has finished. It is then kept in
    // recognisers_ so that close() can dispose it.
    awaitFuture(r->init({}), 30000);
    recognisers_.push_back(r);
    return r;
}

QStringList ControllerRig::debugLines() const {
    debugLog->flush();
    QStringList out;
    // "[HH:MM:SS.mmm] [stream-ctrl   ] message"
    const QString field = QStringLiteral("[stream-ctrl   ] ");
    for (const QString& line : readTextFile(debugLog->path()).split(u'\n')) {
        // The time stamp with its brackets and blank takes 15 characters and the tag field 17, so
        // the message starts at position 32. mid() past the end gives an empty string, so short
        // lines and the empty piece after the last newline drop out.
        if (line.mid(15, field.size()) == field) out << line.mid(15 + field.size());
    }
    return out;
}

int ControllerRig::loggedCount(const QString& prefix) const {
    int n = 0;
    for (const QString& line : debugLines()) n += line.startsWith(prefix) ? 1 : 0;
    return n;
}

QList<QVariantMap> ControllerRig::sent(const QString& cmd) const {
    QList<QVariantMap> out;
    for (const QVariantMap& m : worker.messages()) {
        if (m.value("cmd").toString() == cmd) out << m;
    }
    return out;
}

void ControllerRig::close() {
    if (closed_) return;
    // Set before the work, so the destructor does nothing after an explicit close(). The
    // controller goes first because it uses the session and may still hold recognisers. The debug
    // log and recorder stay, so a test can inspect them after closing.
    closed_ = true;
    controller.reset();
    for (auto& r : recognisers_) awaitFuture(r->dispose(), 30000);
    recognisers_.clear();
    awaitFuture(session->release(), 30000);
}

int threadCount() {
    // Qt keeps a pool thread idle for 30 s after its last job (a wipe of the
    // history's audio, say): join them first, so only the threads of our own
    // workers and audio clients count.
    QThreadPool::globalInstance()->waitForDone();
    // Linux lists one directory per thread here, the calling thread included, so the count is at
    // least 1.
    return static_cast<int>(QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

}  // namespace varnel::test
