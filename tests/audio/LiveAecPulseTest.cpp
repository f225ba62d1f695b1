// Live echo cancellation on the PulseAudio fixture: two real audio engines
// (the default microphone and the system tap) feed the frame sync over the
// built libkite while one program plays the far sentence to the output and
// the microphone's mix (the far end 100 ms later at half level, then a local
// talker) into the microphone.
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
#include <QTest>
#include <cstdio>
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
        nearSeen.append(near);
        cleanedSeen.append(r.cleaned);
        return r;
    }
    void release() override { inner_->release(); }
    QList<float> nearSeen;
    QList<float> cleanedSeen;

private:
    std::shared_ptr<EchoCancellerPort> inner_;
};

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

    // Both sounds from this one program, started together.
    QProcess far, near;
    const qint64 playedAtUs = QDateTime::currentMSecsSinceEpoch() * 1000;
    far.start(QStringLiteral("paplay"), {QStringLiteral("--device=") + outSink, fx.farWavPath});
    near.start(QStringLiteral("paplay"), {QStringLiteral("--device=") + micSink, fx.nearWavPath});
    ASSERT_TRUE(pumpUntil([&] { return far.state() == QProcess::NotRunning && near.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(far.exitCode(), 0) << far.readAllStandardError().toStdString();
    EXPECT_EQ(near.exitCode(), 0) << near.readAllStandardError().toStdString();
    QTest::qWait(600);
    awaitFuture(mic.dispose(), 5000);
    awaitFuture(system.dispose(), 5000);
    awaitFuture(sync.dispose(), 5000);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();

    // A statistics line each second of the meeting.
    const QStringList stats = lines.filter(QRegularExpression(
        QStringLiteral("^\\[LiveAecFrameSync\\] ratio=\\d\\.\\d{3}, near_rms=\\d\\.\\d{4}, кадров=\\d+$")));
    EXPECT_GE(stats.size(), 10) << lines.join(u'\n').toStdString();

    // The echo-only span (3-6 s into the sentence) in the cleaned stream's time.
    const double offset = double(playedAtUs - startUs) / 1e6;
    const double erle = decibels(energyOver(canceller->nearSeen, offset + 3, offset + 6),
                                 energyOver(canceller->cleanedSeen, offset + 3, offset + 6));
    const double localOnly = decibels(energyOver(canceller->cleanedSeen, offset + 9.2, offset + 10.8),
                                       energyOver(canceller->nearSeen, offset + 9.2, offset + 10.8));
    std::printf("[figures] live on PulseAudio: ERLE(3-6 s)=%.1f dB, local-only 9.2-10.8 s %+.2f dB, %lld frames, "
                "whole-meeting ratio %.3f\n",
                erle, localOnly, static_cast<long long>(canceller->nearSeen.size() / 320), sync.totalCancelledRatio());
    EXPECT_GE(erle, 10.0) << lines.filter(QStringLiteral("Interleaver")).join(u'\n').toStdString();
    EXPECT_GT(energyOver(canceller->nearSeen, offset + 3, offset + 6), 1.0) << "the microphone heard no echo";
}

}  // namespace
