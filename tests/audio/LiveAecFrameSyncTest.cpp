// The live frame sync: the cleaned frames of a fixture fed as capture blocks
// against the whole-channel output of the built libkite, then the pairing,
// framing, chain, statistics and failure rules over a scripted canceller.
#include "AecFixture.h"

#include "audio/AecBindings.h"
#include "audio/FfiAec.h"
#include "audio/LiveAecFrameSync.h"
#include "audio/StereoWav.h"
#include "core/AppPaths.h"
#include "core/Errors.h"
#include "platform/linux/LinuxNativeLoader.h"
#include "runtime/FfiLoader.h"
#include "runtime/RuntimePathResolver.h"
#include "support/ManualEngineClock.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <algorithm>

using namespace varnel;
using namespace varnel::test;

namespace {

constexpr qint64 kStartUs = 1'700'000'000'000'000;

// A block whose first sample lies offsetSamples into the meeting, stamped
// as the worker stamps it: when it was read, after its last sample.
TimestampedPcm liveBlock(const QList<float>& samples, qint64 offsetSamples) {
    return TimestampedPcm{samples, kStartUs + (offsetSamples + samples.size()) * 1000000 / 16000};
}

// Halves every sample (or throws on the calls it is told to) and notes
// each call and the release in order.
class ScriptedCanceller : public EchoCancellerPort {
public:
    AecResult cancelEcho(const QList<float>& far, const QList<float>& near, int) override {
        ++calls;
        events << QStringLiteral("cancel");
        farSeen.append(far);
        if (throwOn.contains(calls)) throw VarnelError(QStringLiteral("boom"));
        AecResult r = AecResult::passthrough(near);
        for (float& s : r.cleaned) s *= 0.5f;
        return r;
    }
    void release() override { events << QStringLiteral("release"); }
    int calls = 0;
    QList<int> throwOn;
    QStringList events;
    QList<float> farSeen;
};

struct LiveSync : ::testing::Test {
    std::shared_ptr<ScriptedCanceller> canceller = std::make_shared<ScriptedCanceller>();
    std::shared_ptr<ManualEngineClock> clock = std::make_shared<ManualEngineClock>();
    QStringList lines;
    BroadcastStream<TimestampedPcm> mic;
    BroadcastStream<TimestampedPcm> system;
    QList<QList<float>> frames;
    bool closed = false;
    std::unique_ptr<LiveAecFrameSync> sync;

    void make(std::shared_ptr<EchoCancellerPort> aec) {
        sync = std::make_unique<LiveAecFrameSync>(std::move(aec), [this](const QString& l) { lines << l; }, clock);
        sync->cleanedFrames().listen([this](const QList<float>& f) { frames << f; }, [this] { closed = true; });
    }
    void SetUp() override { make(canceller); }
    void attach() { sync->attach(mic, kStartUs, system); }
    static void settle() { QCoreApplication::processEvents(); }
    int linesWith(const QString& text) const { return int(lines.filter(text).size()); }
};

TEST(LiveAecOnFixture, CleanedFramesEqualTheWholeChannelOutput) {
    UserDirsSandbox sandbox;
    FfiLoader loader(std::make_shared<LinuxNativeLoader>(), RuntimePathResolver::forAppPaths(AppPaths::assetBaseDir()));
    auto bindings = std::make_shared<AecBindings>(loader);
    const AecFixture fx = loadAecFixture(QStringLiteral("aec_d40_g50"));
    ASSERT_FALSE(fx.interleaved.isEmpty());
    const StereoWav::Channels ch = StereoWav::splitChannels(fx.interleaved);
    const AecResult whole = FfiAec(bindings).cancelEcho(ch.system, ch.microphone, 16000);

    auto clock = std::make_shared<ManualEngineClock>();
    LiveAecFrameSync sync(std::make_shared<FfiAec>(bindings), {}, clock);
    QList<float> live;
    sync.cleanedFrames().listen([&live](const QList<float>& f) {
        EXPECT_EQ(f.size(), 320);
        live.append(f);
    });
    BroadcastStream<TimestampedPcm> mic, system;
    sync.attach(mic, kStartUs, system);
    // Blocks of 480 with contiguous stamps; each microphone block arrives
    // 100 ms (1600 samples) before the system block of the same time.
    struct Arrival {
        qint64 at;
        bool isMic;
        qint64 offset;
    };
    QList<Arrival> arrivals;
    for (qint64 off = 0; off < ch.microphone.size(); off += 480) {
        arrivals.append({off, true, off});
        arrivals.append({off + 1600, false, off});
    }
    std::stable_sort(arrivals.begin(), arrivals.end(), [](const Arrival& a, const Arrival& b) { return a.at < b.at; });
    for (const Arrival& a : arrivals) {
        const QList<float>& src = a.isMic ? ch.microphone : ch.system;
        (a.isMic ? mic : system).add(liveBlock(src.mid(a.offset, 480), a.offset));
        if (a.at % 16000 == 0) QCoreApplication::processEvents();
    }
    ASSERT_TRUE(pumpUntil([&] { return sync.queuedFrames() == 0; }, 10000));
    sync.dispose();
    ASSERT_EQ(live.size(), whole.cleaned.size());
    EXPECT_TRUE(live == whole.cleaned);
}

TEST_F(LiveSync, MicrophoneBlocksWaitForTheSystemAudioOfTheirTime) {
    attach();
    EXPECT_TRUE(lines.contains(QStringLiteral("[LiveAecFrameSync] attach: sampleRate=16000, frameSize=320")));
    for (int i = 0; i < 3; ++i) mic.add(liveBlock(QList<float>(480, 0.2f), i * 480));  // 90 ms ahead
    settle();
    EXPECT_EQ(canceller->calls, 0);
    EXPECT_EQ(sync->pendingValues(), 0);
    // The system's first block starts 50 ms late: its gap is filled with
    // silence by timestamp, and the frames of the covered time go through.
    system.add(liveBlock(QList<float>(480, 0.3f), 800));
    settle();
    EXPECT_EQ(canceller->calls, 4);  // 1280 paired samples
    EXPECT_EQ(frames.size(), 4);
    EXPECT_EQ(canceller->farSeen.mid(0, 800), QList<float>(800, 0.0f));
    EXPECT_EQ(canceller->farSeen.mid(800, 480), QList<float>(480, 0.3f));
    EXPECT_EQ(frames[0], QList<float>(320, 0.1f));
}

// Distinct values, so misplaced samples show.
QList<float> liveRamp(qint64 from, qsizetype n) {
    QList<float> v(n);
    for (qsizetype i = 0; i < n; ++i) v[i] = float((from + i) % 1000) / 2000.0f;
    return v;
}

TEST_F(LiveSync, LateReadsDoNotShiftTheirChannel) {
    attach();
    // 60 blocks each; every tenth system read comes 120 ms late (and one
    // 900 ms), its backlog with the read after it.
    for (int i = 0; i < 60; ++i) {
        mic.add(liveBlock(QList<float>(480, 0.2f), i * 480));
        TimestampedPcm b = liveBlock(liveRamp(i * 480, 480), i * 480);
        if (i % 10 == 5) b.captureTimeUs += i == 35 ? 900000 : 120000;
        system.add(b);
    }
    settle();
    EXPECT_EQ(linesWith(QStringLiteral("gap-fill")), 0) << lines.join(u'\n').toStdString();
    EXPECT_EQ(canceller->farSeen, liveRamp(0, 60 * 480));
}

TEST_F(LiveSync, AGapOfMoreThanTheJitterIsFilledByTime) {
    attach();
    for (int i = 0; i < 80; ++i) {
        mic.add(liveBlock(QList<float>(480, 0.2f), i * 480));
        if (i < 20 || i >= 60) system.add(liveBlock(QList<float>(480, 0.1f), i * 480));  // 1.2 s without reads
    }
    settle();
    // The silence is the padding of the quiet second and the gap-fill up to
    // the resumed block's own time.
    EXPECT_EQ(linesWith(QStringLiteral("[StereoPcmInterleaver] gap-fill: channel=right")), 1)
        << lines.join(u'\n').toStdString();
    EXPECT_EQ(linesWith(QStringLiteral("в прошлом")), 0);
    EXPECT_EQ(frames.size(), 80 * 480 / 320);
    EXPECT_EQ(canceller->farSeen.mid(20 * 480, 19200), QList<float>(19200, 0.0f));
    EXPECT_EQ(canceller->farSeen.mid(60 * 480, 480), QList<float>(480, 0.1f));
}

TEST_F(LiveSync, AChannelThatBeganEarlierThanItsFirstReadDelaysTheOther) {
    attach();
    // The microphone's first read comes 90 ms after its audio began: it holds
    // 480 samples, the next one (at the same moment) the 1440 buffered.
    mic.add(TimestampedPcm{QList<float>(480, 0.2f), kStartUs + 1920 * 1000000 / 16000});
    mic.add(TimestampedPcm{QList<float>(1440, 0.2f), kStartUs + 1920 * 1000000 / 16000});
    for (int i = 0; i < 10; ++i) system.add(liveBlock(liveRamp(i * 480, 480), i * 480));
    for (int i = 4; i < 10; ++i) mic.add(liveBlock(QList<float>(480, 0.2f), i * 480));
    settle();
    EXPECT_TRUE(lines.contains(QStringLiteral("[LiveAecFrameSync] realign: канал left начался на 90 мс раньше своих меток — "
                                              "канал right задержан")))
        << lines.join(u'\n').toStdString();
    // The microphone was laid out from its first read (90 ms of silence
    // before it); the system audio of time 0 now pairs with its first sample.
    ASSERT_GE(canceller->farSeen.size(), 4800);
    EXPECT_EQ(canceller->farSeen.mid(0, 1440), QList<float>(1440, 0.0f));
    EXPECT_EQ(canceller->farSeen.mid(1440, 3360), liveRamp(0, 3360));
    EXPECT_EQ(linesWith(QStringLiteral("realign")), 1);
}

TEST_F(LiveSync, AReadSoonerThanAllBeforeItAfterTheFirstSecondMovesNothing) {
    attach();
    // The microphone's reads come 30 ms late for its first 1.2 s, then on
    // time: jitter once the start is settled, so the echo path stays put.
    for (int i = 0; i < 60; ++i) {
        TimestampedPcm b = liveBlock(QList<float>(480, 0.2f), i * 480);
        if (i < 40) b.captureTimeUs += 30000;
        mic.add(b);
        system.add(liveBlock(liveRamp(i * 480, 480), i * 480));
    }
    settle();
    EXPECT_EQ(linesWith(QStringLiteral("realign")), 0) << lines.join(u'\n').toStdString();
    ASSERT_GE(canceller->farSeen.size(), 50 * 480);
    EXPECT_EQ(canceller->farSeen, liveRamp(0, canceller->farSeen.size()));
}

TEST_F(LiveSync, AThousandDrainedValuesGiveOneFrameAndLeave360Pending) {
    attach();
    mic.add(liveBlock(QList<float>(500, 0.2f), 0));
    system.add(liveBlock(QList<float>(500, 0.1f), 0));
    EXPECT_EQ(sync->pendingValues(), 360);
    EXPECT_EQ(sync->queuedFrames(), 1);
    settle();
    EXPECT_EQ(frames.size(), 1);
    EXPECT_EQ(canceller->farSeen, QList<float>(320, 0.1f));
}

TEST_F(LiveSync, ASecondAttachThrowsAndTheFirstKeepsRunning) {
    attach();
    BroadcastStream<TimestampedPcm> otherMic, otherSystem;
    try {
        sync->attach(otherMic, kStartUs, otherSystem);
        FAIL() << "no error";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("LiveAecFrameSync.attach() уже вызван — один экземпляр на встречу"));
    }
    EXPECT_FALSE(otherMic.hasListener());
    mic.add(liveBlock(QList<float>(320, 0.2f), 0));
    system.add(liveBlock(QList<float>(320, 0.2f), 0));
    settle();
    EXPECT_EQ(frames.size(), 1);
}

TEST_F(LiveSync, AThrowingCancellerPassesItsFrameThrough) {
    canceller->throwOn = {2};
    attach();
    QList<float> first(320, 0.2f), second(320, 0.4f), third(320, 0.6f);
    mic.add(liveBlock(first + second + third, 0));
    system.add(liveBlock(QList<float>(960, 0.1f), 0));
    settle();
    ASSERT_EQ(frames.size(), 3);
    EXPECT_EQ(frames[0], QList<float>(320, 0.1f));
    EXPECT_EQ(frames[1], second);  // unchanged
    EXPECT_EQ(frames[2], QList<float>(320, 0.3f));
    EXPECT_EQ(linesWith(QStringLiteral(
                  "[LiveAecFrameSync] cancelEcho упал: boom — passthrough кадра (эхо-подавление пропущено)")),
              1);
}

TEST_F(LiveSync, DisposeRunsTheQueuedFramesThenReleases) {
    attach();
    mic.add(liveBlock(QList<float>(3200, 0.2f), 0));
    system.add(liveBlock(QList<float>(3200, 0.1f), 0));
    ASSERT_EQ(sync->queuedFrames(), 10);
    ASSERT_EQ(canceller->calls, 0);  // not yet: the chain runs on the loop
    QFuture<void> done = sync->dispose();
    EXPECT_TRUE(done.isFinished());
    EXPECT_EQ(frames.size(), 10);
    EXPECT_TRUE(closed);
    EXPECT_EQ(canceller->events.size(), 11);
    EXPECT_EQ(canceller->events.last(), QStringLiteral("release"));
    EXPECT_EQ(lines.last(), QStringLiteral("[LiveAecFrameSync] dispose: AEC handle освобождён"));
    EXPECT_FALSE(mic.hasListener());
    EXPECT_EQ(clock->activeTimers(), 0);
    sync->dispose();  // once only
    EXPECT_EQ(canceller->events.count(QStringLiteral("release")), 1);
}

TEST_F(LiveSync, DisposeFromAFrameListenerReleasesOnceTheChainIsDone) {
    attach();
    QFuture<void> done;
    sync->cleanedFrames().listen([&](const QList<float>&) {
        if (!done.isValid()) done = sync->dispose();
    });
    mic.add(liveBlock(QList<float>(960, 0.2f), 0));
    system.add(liveBlock(QList<float>(960, 0.1f), 0));
    settle();
    ASSERT_TRUE(done.isValid());
    EXPECT_TRUE(done.isFinished());
    EXPECT_EQ(frames.size(), 3);
    EXPECT_EQ(canceller->events, (QStringList{"cancel", "cancel", "cancel", "release"}));
}

TEST_F(LiveSync, EverySecondTheWindowIsReportedAndCleared) {
    attach();
    clock->advance(std::chrono::milliseconds(1000));
    EXPECT_EQ(linesWith(QStringLiteral("ratio=")), 0);  // no frames yet
    mic.add(liveBlock(QList<float>(16000, 0.1f), 0));
    system.add(liveBlock(QList<float>(16000, 0.1f), 0));
    settle();
    clock->advance(std::chrono::milliseconds(1000));
    EXPECT_TRUE(lines.contains(QStringLiteral("[LiveAecFrameSync] ratio=0.750, near_rms=0.1000, кадров=50")));
    clock->advance(std::chrono::milliseconds(1000));
    EXPECT_EQ(linesWith(QStringLiteral("ratio=")), 1);
    EXPECT_NEAR(sync->totalCancelledRatio(), 0.75, 1e-6);
}

TEST_F(LiveSync, ASystemStreamThatStopsStallsNothing) {
    attach();
    // One second of both, then the system source is gone for three more.
    for (int i = 0; i < 4 * 16000 / 480; ++i) {
        mic.add(liveBlock(QList<float>(480, 0.2f), i * 480));
        if (i * 480 < 16000) system.add(liveBlock(QList<float>(480, 0.1f), i * 480));
    }
    settle();
    // Frames go on with a silent far end, the microphone 1 s ahead at most.
    const qint64 micSamples = 4 * 16000 / 480 * 480;
    EXPECT_EQ(frames.size(), (micSamples - 16000) / 320);
    EXPECT_EQ(linesWith(QStringLiteral("[LiveAecFrameSync] WARN: системный звук не покрывает микрофон")), 1);
    EXPECT_EQ(canceller->farSeen.mid(16320, 320), QList<float>(320, 0.0f));
    // A late system block is appended as it comes.
    system.add(liveBlock(QList<float>(480, 0.1f), 16320));
    EXPECT_EQ(linesWith(QStringLiteral("[StereoPcmInterleaver] WARN: чанк с timestampUs в прошлом")), 1);
    // A new stretch without system audio warns once more.
    for (int i = 0; i < 2 * 16000 / 480; ++i) mic.add(liveBlock(QList<float>(480, 0.2f), micSamples + i * 480));
    EXPECT_EQ(linesWith(QStringLiteral("[LiveAecFrameSync] WARN: системный звук не покрывает микрофон")), 2);
}

}  // namespace
