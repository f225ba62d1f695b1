/*
 * Gets the text of one audio burst out of a streaming engine: run() marks the channel busy,
 * creates an engine, pushes the samples as a single chunk, ends the segment and waits for
 * whichever comes first, a final result or the time limit. Both arrive through the shared
 * FinalWait. The busy mark is what keeps a channel to one decode, and a caught failure still goes
 * through the log line, the unmarking and the disposal at the end.
 */
#include "meetings/SystemSnapshotDecoder.h"

#include "audio/AudioChunk.h"
#include "core/enums/EnumSupport.h"
#include "stt/EngineClock.h"
#include "stt/SttEngine.h"

#include <QPromise>

#include <algorithm>

namespace varnel {

using namespace Qt::StringLiterals;

namespace {

// A future that two sources may complete: the first settle() wins and later ones do nothing, so a
// late final after the time limit is ignored.
struct FinalWait {
    FinalWait() { promise.start(); }
    QFuture<QString> future() { return promise.future(); }
    void settle(const QString& text) {
        if (settled) return;
        settled = true;
        promise.addResult(text);
        promise.finish();
    }
    QPromise<QString> promise;
    bool settled = false;
};

}  // namespace

SystemSnapshotDecoder::SystemSnapshotDecoder(Parts parts) : parts_(std::move(parts)) {
    if (!parts_.clock) parts_.clock = EngineClock::system();
}

QFuture<std::optional<QString>> SystemSnapshotDecoder::decode(const QString& channel, const QList<float>& samples) {
    return run(shared_from_this(), channel, samples);
}

void SystemSnapshotDecoder::log(const QString& channel, const QString& event) const {
    if (parts_.log) parts_.log(u"[MeetingCaptureController.liveHint] channel="_s + channel + u' ' + event);
}

CoResult<std::optional<QString>> SystemSnapshotDecoder::run(std::shared_ptr<SystemSnapshotDecoder> self, QString channel,
                                                            QList<float> samples) {
    if (samples.isEmpty()) co_return std::optional<QString>();
    if (self->busy_.contains(channel)) {
        self->log(channel, u"event=skipped (предыдущий снэпшот ещё декодируется)"_s);
        co_return std::optional<QString>();
    }
    self->busy_.insert(channel);
    self->log(channel, u"event=triggered duration=%1s"_s.arg(double(samples.size()) / 16000.0, 0, 'f', 1));

    const SttEngineType type = self->parts_.engineType();
    const std::optional<EngineConfig> config = self->parts_.configFor(type);
    if (!config) {
        self->log(channel, u"event=skipped (нет конфига для "_s + enumName(type) + u')');
        self->busy_.remove(channel);
        co_return std::optional<QString>();
    }

    // Outside the try, so that an engine created before a failure is still disposed below.
    std::shared_ptr<SttEngine> engine;
    std::optional<QString> result;
    QString failure;
    bool failed = false;
    try {
        auto creating = self->parts_.create(type, *config);
        engine = co_await creating;
        if (!engine) throw StateError(u"no engine"_s);
        // The first final's text completes the wait; the time limit, empty.
        auto wait = std::make_shared<FinalWait>();
        // Connected before the stream starts, so that an early final is not missed.
        const QMetaObject::Connection connection = QObject::connect(
            engine.get(), &SttEngine::finalResults, engine.get(), [wait](const FinalResult& final) { wait->settle(final.text); });
        // Started before the push, so the limit counts the decode too; the empty text it settles
        // with ends as none.
        std::unique_ptr<EngineTimer> limit =
            self->parts_.clock->start(std::chrono::milliseconds(kFinalWaitMs), [wait] { wait->settle(QString()); });
        engine->startStream();
        AudioChunk chunk;
        chunk.samples = samples;
        // 160 samples to a frame, and at least one: 8000 samples are 50 frames, 100 samples still
        // 1.
        chunk.frameCount = std::max<int>(1, int(samples.size() / 160));
        chunk.timestamp = std::chrono::microseconds(0);
        chunk.vadConfidence = 1.0;
        chunk.metrics = AudioMetricsV3{0.0, 0.0, -60.0, 0.0, 0.0, true, 0.0};
        chunk.isFinal = true;
        chunk.hasGap = false;
        chunk.source = CaptureSource::file;
        engine->pushAudio(chunk);
        auto ending = engine->endSegment();
        co_await ending;
        const QString text = (co_await wait->future()).trimmed();
        QObject::disconnect(connection);
        limit.reset();
        auto endingStream = engine->endStream();
        co_await endingStream;
        self->log(channel, u"event=decoded chars="_s + QString::number(text.size()));
        if (!text.isEmpty()) result = text;
    } catch (const std::exception& e) {
        failed = true;
        failure = errorText(e);
    } catch (...) {
        failed = true;
        failure = u"unknown error"_s;
    }
    if (failed) self->log(channel, u"event=skipped (ошибка decode: "_s + failure + u')');
    // Unmarked before the disposal, so the channel can take its next burst while the old engine is
    // still being disposed.
    self->busy_.remove(channel);
    if (engine) {
        try {
            auto disposing = engine->dispose();
            co_await disposing;
        } catch (...) {
        }
    }
    co_return failed ? std::optional<QString>() : result;
}

}  // namespace varnel
