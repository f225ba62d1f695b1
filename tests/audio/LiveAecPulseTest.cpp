// Live echo cancellation on the PulseAudio fixture: two real audio engines
// (the default microphone and the system tap) feed the frame sync over the
// built libkite while the far sentence plays to the output and a local
// talker into the microphone. The echo reaches the microphone inside the
// sound server (a loopback from the output's monitor into the microphone's
// sink at half level, with a fixed latency), so the echo path stays the same
// however late any program starts on a busy machine.
#include "AecFixture.h"
#include "PulseTestSupport.h"

#include "audio/AecBindings.h"
#include "audio/AudioEngineConfig.h"
#include "audio/AudioEngineV3.h"
#include "audio/FfiAec.h"
#include "audio/LiveAecFrameSync.h"
#include "core/AppPaths.h"
#include "core/Async.h"
#include "platform/linux/LinuxNativeLoader.h"
#include "runtime/FfiLoader.h"
#include "runtime/RuntimePathResolver.h"
#include "stt/EngineClock.h"
#include "support/TestSupport.h"

#include <QDateTime>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

// The canceller, noting every frame that went in and what came out.
class NotingCanceller : public EchoCancellerPort {
public:
    explicit NotingCanceller(std::shared_ptr<EchoCancellerPort> inner) : inner_(std::move(inner)) {}
    AecResult cancelEcho(const QList<float>& far, const QList<float>& near, int rate) override {
        AecResult r = inner_->cancelEcho(far, near, rate);
        farSeen.append(far);
        nearSeen.append(near);
        cleanedSeen.append(r.cleaned);
        return r;
    }
    void release() override { inner_->release(); }
    QList<float> farSeen;
    QList<float> nearSeen;
    QList<float> cleanedSeen;

private:
    std::shared_ptr<EchoCancellerPort> inner_;
};

// The room between the speakers and the microphone: a loopback in the sound
// server from the output's monitor into the microphone's sink, at half level.
// Its latency is fixed when it starts (no rate adjustment after), so the echo
// keeps one delay against the system audio for the whole meeting. Unloaded
// again with the object.
class LiveAecPulseRoom {
public:
    LiveAecPulseRoom(const QString& outSink, const QString& micSink) {
        QProcess load;
        load.start(QStringLiteral("pactl"),
                   {QStringLiteral("load-module"), QStringLiteral("module-loopback"),
                    QStringLiteral("source=") + outSink + QStringLiteral(".monitor"), QStringLiteral("sink=") + micSink,
                    QStringLiteral("latency_msec=100"), QStringLiteral("adjust_time=0"),
                    QStringLiteral("source_dont_move=true"), QStringLiteral("sink_dont_move=true")});
        if (!load.waitForFinished(10000) || load.exitCode() != 0) {
            ADD_FAILURE() << "pactl load-module module-loopback failed: " << load.readAllStandardError().toStdString();
            return;
        }
        bool ok = false;
        const int module = QString::fromUtf8(load.readAllStandardOutput()).trimmed().toInt(&ok);
        if (!ok) {
            ADD_FAILURE() << "pactl load-module printed no module index";
            return;
        }
        module_ = module;
        // The loopback's playback stream, found by its owner module, at half level.
        QProcess list;
        list.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("sink-inputs")});
        list.waitForFinished(10000);
        const QString listing = QString::fromUtf8(list.readAllStandardOutput());
        const QRegularExpression input(QStringLiteral("Sink Input #(\\d+)\\n(?:[^\\n]*\\n)*?\\s*Owner Module: ") +
                                       QString::number(module) + QStringLiteral("\\n"));
        const QRegularExpressionMatch m = input.match(listing);
        if (!m.hasMatch()) {
            ADD_FAILURE() << "the loopback's stream is not among the sink inputs:\n" << listing.toStdString();
            return;
        }
        ready_ = runTool(QStringLiteral("pactl"), {QStringLiteral("set-sink-input-volume"), m.captured(1), QStringLiteral("0.5")});
    }
    ~LiveAecPulseRoom() {
        if (module_) QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("unload-module"), QString::number(*module_)});
    }
    LiveAecPulseRoom(const LiveAecPulseRoom&) = delete;
    LiveAecPulseRoom& operator=(const LiveAecPulseRoom&) = delete;
    bool ready() const { return ready_; }

private:
    std::optional<int> module_;
    bool ready_ = false;
};

// Loudness per 10 ms, in dB, of 16-kHz samples.
QList<double> liveAecPulseEnvelope(const QList<float>& samples) {
    constexpr qsizetype hop = 160;
    QList<double> out;
    for (qsizetype at = 0; at + hop <= samples.size(); at += hop) {
        double sum = 0.0;
        for (qsizetype i = at; i < at + hop; ++i) sum += double(samples[i]) * samples[i];
        out.append(10.0 * std::log10(sum / hop + 1e-10));
    }
    return out;
}

// Where, in seconds into `heard`, the recording `played` best lines up: the
// lag at which their loudness curves correlate best, `played` lying wholly
// inside `heard`.
double liveAecPulseLag(const QList<float>& heard, const QList<float>& played) {
    const QList<double> h = liveAecPulseEnvelope(heard);
    const QList<double> p = liveAecPulseEnvelope(played);
    const qsizetype n = p.size();
    double pMean = 0.0;
    for (double v : p) pMean += v;
    pMean /= std::max<qsizetype>(1, n);
    double best = -2.0;
    qsizetype bestLag = 0;
    for (qsizetype lag = 0; lag + n <= h.size(); ++lag) {
        double hMean = 0.0;
        for (qsizetype i = 0; i < n; ++i) hMean += h[lag + i];
        hMean /= double(n);
        double cross = 0.0, pp = 0.0, hh = 0.0;
        for (qsizetype i = 0; i < n; ++i) {
            cross += (p[i] - pMean) * (h[lag + i] - hMean);
            pp += (p[i] - pMean) * (p[i] - pMean);
            hh += (h[lag + i] - hMean) * (h[lag + i] - hMean);
        }
        const double r = cross / std::sqrt(pp * hh + 1e-30);
        if (r > best) {
            best = r;
            bestLag = lag;
        }
    }
    return double(bestLag) * 0.01;
}

TEST(LiveAecPulse, TheSpeakersLeaveTheLiveMicrophone) {
    const QString outSink = requiredEnv("VARNEL_PULSE_OUT_SINK");
    const QString micSink = requiredEnv("VARNEL_PULSE_MIC_SINK");
    ASSERT_FALSE(outSink.isEmpty());
    ASSERT_FALSE(micSink.isEmpty());
    UserDirsSandbox sandbox;
    ASSERT_TRUE(stageSileroVad());
    const AecFixture fx = loadAecFixture(QStringLiteral("aec_d100_g50"));
    ASSERT_FALSE(fx.interleaved.isEmpty());

    FfiLoader loader(std::make_shared<LinuxNativeLoader>(), RuntimePathResolver::forAppPaths(AppPaths::assetBaseDir()));
    auto canceller = std::make_shared<NotingCanceller>(std::make_shared<FfiAec>(std::make_shared<AecBindings>(loader)));
    QStringList lines;
    LiveAecFrameSync sync(canceller, [&lines](const QString& l) { lines << l; }, EngineClock::system());

    // The room is in place before either engine listens.
    LiveAecPulseRoom room(outSink, micSink);
    ASSERT_TRUE(room.ready());
    const QList<float> farSentence = readFloatWav(fx.farWavPath);
    ASSERT_FALSE(farSentence.isEmpty());

    const RuntimePathResolver resolver = RuntimePathResolver::forAppPaths(AppPaths::assetBaseDir());
    AudioEngineV3 mic(nullptr, resolver);
    AudioEngineV3 system(nullptr, resolver);
    QStringList errors;
    mic.errors().listen([&](const QString& e) { errors << QStringLiteral("mic: ") + e; });
    system.errors().listen([&](const QString& e) { errors << QStringLiteral("system: ") + e; });
    const qint64 startUs = QDateTime::currentMSecsSinceEpoch() * 1000;
    sync.attach(mic.timestampedRawPcm(), startUs, system.timestampedRawPcm());
    awaitFuture(mic.start(AudioEngineConfig{}.copyWith(std::nullopt, std::nullopt, false)), 10000);
    awaitFuture(system.start(AudioEngineConfig{}.copyWith(kSystemAudioTapDeviceId, CaptureSource::systemAudio, false)), 10000);
    QTest::qWait(500);

    // The far sentence to the speakers (the room carries it on into the
    // microphone) and the local talker straight into the microphone.
    QProcess far, local;
    const qint64 playedAtUs = QDateTime::currentMSecsSinceEpoch() * 1000;
    far.start(QStringLiteral("paplay"), {QStringLiteral("--device=") + outSink, fx.farWavPath});
    local.start(QStringLiteral("paplay"), {QStringLiteral("--device=") + micSink, fx.localWavPath});
    ASSERT_TRUE(pumpUntil([&] { return far.state() == QProcess::NotRunning && local.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(far.exitCode(), 0) << far.readAllStandardError().toStdString();
    EXPECT_EQ(local.exitCode(), 0) << local.readAllStandardError().toStdString();
    QTest::qWait(600);
    awaitFuture(mic.dispose(), 5000);
    awaitFuture(system.dispose(), 5000);
    awaitFuture(sync.dispose(), 5000);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();

    // A statistics line each second of the meeting.
    const QStringList stats = lines.filter(QRegularExpression(
        QStringLiteral("^\\[LiveAecFrameSync\\] ratio=\\d\\.\\d{3}, near_rms=\\d\\.\\d{4}, кадров=\\d+$")));
    EXPECT_GE(stats.size(), 10) << lines.join(u'\n').toStdString();

    // The sentence's and the talker's places on the canceller's time line,
    // found in what it was given (a program that started late moves them, not
    // the clock the test read): the far sentence in the system audio, the
    // talker (6-11 s of its recording) in the cleaned microphone.
    ASSERT_GT(canceller->farSeen.size(), 10 * 16000);
    const double farAt = liveAecPulseLag(canceller->farSeen, farSentence.mid(0, 9 * 16000));
    const double localAt = liveAecPulseLag(canceller->cleanedSeen, fx.local.mid(6 * 16000, 5 * 16000)) - 6.0;
    // The echo path as the canceller met it (to 10 ms): the room's latency and
    // whatever the frame sync left between the two channels. It has to lie
    // within the canceller's 200 ms.
    const double echoDelay = liveAecPulseLag(canceller->nearSeen, farSentence.mid(0, 6 * 16000)) - farAt;
    EXPECT_GE(echoDelay, 0.0) << "the echo came before its sound";
    EXPECT_LE(echoDelay, 0.2) << "the echo path is longer than the canceller reaches";
    // The echo-only span: 3-6 s into the sentence, before the talker begins.
    const double echoFrom = farAt + 3.0;
    const double echoTo = std::min(farAt + 6.0, localAt + 6.0);
    ASSERT_GT(echoTo - echoFrom, 2.0) << "the talker began " << localAt - farAt << " s after the sentence";
    const double erle = decibels(energyOver(canceller->nearSeen, echoFrom, echoTo),
                                 energyOver(canceller->cleanedSeen, echoFrom, echoTo));
    // The local-only span: 9.2-10.8 s into the talker's recording, after the echo ended.
    const double localFrom = std::max(localAt + 9.2, farAt + echoDelay + 9.1);
    const double localOnly = decibels(energyOver(canceller->cleanedSeen, localFrom, localAt + 10.8),
                                       energyOver(canceller->nearSeen, localFrom, localAt + 10.8));
    // Second by second through the sentence, to show when a canceller lost its hold.
    QString perSecond;
    for (int sec = 0; sec < 9; ++sec) {
        perSecond += QString::number(decibels(energyOver(canceller->nearSeen, farAt + sec, farAt + sec + 1),
                                              energyOver(canceller->cleanedSeen, farAt + sec, farAt + sec + 1)),
                                     'f', 1) +
                     u' ';
    }
    std::printf("[figures] ERLE per second of the sentence: %s\n", qPrintable(perSecond.trimmed()));
    std::printf("[figures] live on PulseAudio: ERLE(3-6 s)=%.1f dB, local-only 9.2-10.8 s %+.2f dB, %lld frames, "
                "whole-meeting ratio %.3f; echo path %.0f ms, sentence at %.2f s (clock said %.2f s), talker %+.2f s "
                "from it\n",
                erle, localOnly, static_cast<long long>(canceller->nearSeen.size() / 320), sync.totalCancelledRatio(),
                echoDelay * 1000.0, farAt, double(playedAtUs - startUs) / 1e6, localAt - farAt);
    EXPECT_GE(erle, 10.0) << lines.filter(QRegularExpression(QStringLiteral("Interleaver|realign|WARN")))
                                 .join(u'\n')
                                 .toStdString();
    EXPECT_GT(energyOver(canceller->nearSeen, echoFrom, echoTo), 1.0) << "the microphone heard no echo";
}

}  // namespace
