// The echo canceller over the built libkite (through the real loader and its
// integrity check) on the espeak-ng meeting fixtures: the echo removed by a
// measured amount, the local talker kept, the residual-echo marks; then the
// passthrough paths without the library and over a failing stand-in, and
// the channel split and the segment scoring on small hand-made cases.
#include "AecFixture.h"

#include "audio/AecBindings.h"
#include "audio/FfiAec.h"
#include "audio/ResidualEchoSuppression.h"
#include "audio/StereoWav.h"
#include "core/AppPaths.h"
#include "platform/linux/LinuxNativeLoader.h"
#include "runtime/FfiLoader.h"
#include "runtime/RuntimePathResolver.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace varnel;
using namespace varnel::test;

namespace {

// The fixed text lets the scoring cases check that a segment's other content survives.
MeetingTranscriptSegment micSegment(qint64 startMs, qint64 endMs) {
    MeetingTranscriptSegment s;
    s.startMs = startMs;
    s.endMs = endMs;
    s.isMic = true;
    s.text = QStringLiteral("mic");
    return s;
}

// Member order matters: the sandbox is in place before the asset path is asked for, and the loader
// exists before the bindings that are built from it. Destruction runs the other way round.
struct StagedKite : ::testing::Test {
    UserDirsSandbox sandbox;
    FfiLoader loader{std::make_shared<LinuxNativeLoader>(), RuntimePathResolver::forAppPaths(AppPaths::assetBaseDir())};
    std::shared_ptr<AecBindings> bindings = std::make_shared<AecBindings>(loader);
    LogCapture console;
};

// minErle is the least echo reduction, in dB, accepted for the fixture between seconds 3 and 6.
struct EchoCase {
    const char* fixture;
    double minErle;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// EchoCase; without it a failing parameter prints as raw bytes.
void PrintTo(const EchoCase& c, std::ostream* os) { *os << c.fixture << " (ERLE >= " << c.minErle << " dB)"; }

class FixtureEcho : public StagedKite, public ::testing::WithParamInterface<EchoCase> {};

// Runs the canceller over a 12-second recording and judges it by time window: echo alone at 3-6 s,
// both talkers at 6-9 s, the local talker alone at 9-11 s. At 16 kHz that is 192000 samples, and
// 600 scores mean one per 320 samples, or 20 ms. The sizes are asserted first because the later
// windows depend on them.
TEST_P(FixtureEcho, TheEchoGoesAndTheLocalTalkerStays) {
    const AecFixture fx = loadAecFixture(QString::fromLatin1(GetParam().fixture));
    ASSERT_FALSE(fx.interleaved.isEmpty());
    const StereoWav::Channels ch = StereoWav::splitChannels(fx.interleaved);
    ASSERT_EQ(ch.microphone.size(), 12 * 16000);
    FfiAec aec(bindings);
    const AecResult r = aec.cancelEcho(ch.system, ch.microphone, 16000);
    ASSERT_EQ(r.cleaned.size(), ch.microphone.size());
    ASSERT_EQ(r.frameScores.size(), 600);

    // Compares the microphone before and after cancelling while only echo is present, so whatever
    // energy remains is residue. An energy ratio of 100 is 20 dB.
    const double erle = decibels(energyOver(ch.microphone, 3, 6), energyOver(r.cleaned, 3, 6));
    // The reference here is the local talker's own signal, not the microphone, which also carries
    // echo during double talk. A limit of 1 dB either way allows an energy factor of about 1.26,
    // so both a muted voice and much leftover echo fail.
    const double localOnly = decibels(energyOver(r.cleaned, 9, 11), energyOver(fx.local, 9, 11));
    const double doubleTalk = decibels(energyOver(r.cleaned, 6, 9), energyOver(fx.local, 6, 9));
    std::printf("[figures] %s: ERLE(3-6 s)=%.1f dB, local 9-11 s %+.2f dB, double talk 6-9 s %+.2f dB, ratio=%.3f\n",
                GetParam().fixture, erle, localOnly, doubleTalk, r.cancelledRatio);
    EXPECT_GE(erle, GetParam().minErle);
    EXPECT_LE(std::abs(localOnly), 1.0);
    EXPECT_LE(std::abs(doubleTalk), 1.0);
    // A passthrough result has a ratio of 0, so the strict lower bound shows that cancelling
    // really took place.
    EXPECT_GT(r.cancelledRatio, 0.0);
    EXPECT_LT(r.cancelledRatio, 1.0);
    EXPECT_TRUE(console.has(QStringLiteral("[FfiAec] cancelled_ratio=")));
    EXPECT_TRUE(console.has(QStringLiteral(", near=192000 сэмплов")));

    // The marks: echo only is suspect, double talk is not, and with the
    // speakers silent nothing is counted.
    MeetingTranscriptSegment system = micSegment(0, 12000);
    system.isMic = false;
    // The system segment sits second on purpose: it must come back unscored and unchanged, with
    // the order of the list kept.
    const QList<MeetingTranscriptSegment> scored = ResidualEchoSuppression::scoreSegments(
        ch.system, r.frameScores, {micSegment(3000, 6000), system, micSegment(6000, 9000), micSegment(9000, 11000)});
    ASSERT_EQ(scored.size(), 4);
    EXPECT_TRUE(scored[0].echoSuspect) << *scored[0].echoScore;
    EXPECT_EQ(scored[1], system);
    EXPECT_FALSE(scored[2].echoSuspect) << *scored[2].echoScore;
    // An empty optional does not equal 0.0, so this also proves that the segment was scored,
    // rather than skipped like the system one.
    EXPECT_EQ(scored[3].echoScore, 0.0);
    EXPECT_FALSE(scored[3].echoSuspect);
    std::printf("[figures] %s: segment scores 3-6 s %.3f, 6-9 s %.3f, 9-11 s %.3f\n", GetParam().fixture,
                *scored[0].echoScore, *scored[2].echoScore, *scored[3].echoScore);
}

// The last argument names each case after its fixture. GoogleTest accepts only letters, digits and
// underscores there, and the names must be unique.
INSTANTIATE_TEST_SUITE_P(DelayAndGain, FixtureEcho,
                         ::testing::Values(EchoCase{"aec_d40_g50", 20.0}, EchoCase{"aec_d120_g30", 15.0}),
                         [](const auto& info) { return std::string(info.param.fixture); });

// Unequal lengths must return the near signal untouched, with zero scores that still cover it:
// 1000 samples at 320 per frame round up to 4. Two empty inputs take the same path and log the
// same line, although their lengths agree.
TEST_F(StagedKite, MismatchedLengthsPassTheNearThroughWithItsLine) {
    FfiAec aec(bindings);
    QList<float> near(1000);
    // A varying signal, so that returning silence or a constant could not pass for the input.
    for (int i = 0; i < near.size(); ++i) near[i] = float(i % 50) / 100.0f;
    const AecResult r = aec.cancelEcho(QList<float>(999, 0.2f), near, 16000);
    EXPECT_EQ(r.cleaned, near);
    EXPECT_EQ(r.cancelledRatio, 0.0);
    EXPECT_EQ(r.frameScores, QList<float>(4, 0.0f));
    EXPECT_TRUE(console.hasLine(QStringLiteral("[FfiAec] near/far рассинхронизированы (near=1000, far=999) — passthrough")));

    const AecResult empty = aec.cancelEcho({}, {}, 16000);
    EXPECT_TRUE(empty.cleaned.isEmpty());
    EXPECT_TRUE(empty.frameScores.isEmpty());
    EXPECT_TRUE(console.hasLine(QStringLiteral("[FfiAec] near/far рассинхронизированы (near=0, far=0) — passthrough")));
}

// 641 samples are two full frames and one sample over. That sample earns a third score, yet the
// output stays 641 long instead of being padded to 960. The handle is created on first demand,
// kept between calls, and can be created again after release().
TEST_F(StagedKite, APartialLastFrameGetsItsScoreAndTheHandleIsReusedUntilRelease) {
    FfiAec aec(bindings);
    void* handle = aec.ensureHandle();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(aec.ensureHandle(), handle);
    const AecResult r = aec.cancelEcho(QList<float>(641, 0.1f), QList<float>(641, 0.05f), 16000);
    EXPECT_EQ(r.cleaned.size(), 641);
    EXPECT_EQ(r.frameScores.size(), 3);
    aec.release();
    aec.release();  // twice is harmless
    EXPECT_NE(aec.ensureHandle(), nullptr);
}

// Null bindings are a supported state: the near signal is returned, and the log line appears on
// every call, not just the first. Releasing without a handle must work too.
TEST(FfiAecWithoutLibrary, EveryCallPassesThroughWithItsLine) {
    LogCapture console;
    FfiAec aec(nullptr);
    EXPECT_FALSE(aec.hasBindings());
    EXPECT_EQ(aec.ensureHandle(), nullptr);
    const QList<float> near(700, 0.25f);
    for (int call = 0; call < 2; ++call) EXPECT_EQ(aec.cancelEcho(near, near, 16000), AecResult::passthrough(near));
    EXPECT_EQ(console.count(QStringLiteral("[FfiAec] недоступна (нативная либа не загрузилась)")), 2);
    aec.release();
}

// Like StagedKite, but the bindings are made over a stub library loaded by explicit path. Its
// behaviour is picked through STUB_KITE_MODE, which the tests set before the first call into the
// canceller.
struct StubKite : ::testing::Test {
    UserDirsSandbox sandbox;
    EnvGuard env;
    FfiLoader loader{std::make_shared<LinuxNativeLoader>(), RuntimePathResolver::forAppPaths(AppPaths::assetBaseDir())};
    std::shared_ptr<AecBindings> bindings = std::make_shared<AecBindings>(
        loader, loader.load(buildPath(VARNEL_STUB_KITE_DIR) + QStringLiteral("/libs-aec/libkite.so")));
    LogCapture console;
    int liveHandles() {
        // The lookup yields an untyped address, so the cast must match the stub's real signature:
        // no arguments, int32_t result.
        auto count = reinterpret_cast<int32_t (*)()>(loader.lookup(bindings->library, "stub_kite_live_handles"));
        return count();
    }
};

// A failed init is not remembered: the second call tries again, so both log lines are counted
// twice.
TEST_F(StubKite, ANullInitPassesThroughOnEveryCall) {
    env.set("STUB_KITE_MODE", QStringLiteral("null-init"));
    FfiAec aec(bindings);
    const QList<float> near(640, 0.3f);
    EXPECT_EQ(aec.cancelEcho(near, near, 16000), AecResult::passthrough(near));
    EXPECT_EQ(aec.cancelEcho(near, near, 16000), AecResult::passthrough(near));
    EXPECT_EQ(console.count(QStringLiteral("[FfiAec] wrapper_aec_init вернул NULL")), 2);
    EXPECT_EQ(console.count(QStringLiteral("[FfiAec] init не удался")), 2);
}

// Handles are counted relative to a starting value, so the test does not depend on the stub's
// count being zero. A processing error passes the sound through but keeps the handle, hence before
// + 1 until release().
TEST_F(StubKite, AFailingProcessPassesThroughAndTheHandleIsFreedOnRelease) {
    env.set("STUB_KITE_MODE", QStringLiteral("fail-process"));
    const int before = liveHandles();
    {
        FfiAec aec(bindings);
        const QList<float> near(960, -0.4f);
        EXPECT_EQ(aec.cancelEcho(QList<float>(960, 0.1f), near, 16000), AecResult::passthrough(near));
        EXPECT_TRUE(console.hasLine(QStringLiteral("[FfiAec] process вернул ошибку (rc=1) — passthrough")));
        EXPECT_EQ(liveHandles(), before + 1);
        aec.release();
        EXPECT_EQ(liveHandles(), before);
        // Using the canceller after release() creates a fresh handle, left open here so that the
        // end of the block tests the destructor.
        aec.cancelEcho(near, near, 16000);
        EXPECT_EQ(liveHandles(), before + 1);
    }
    EXPECT_EQ(liveHandles(), before);  // the destructor frees it too
}

// The final 4 has no right-hand partner and is dropped from both channels; a lone value therefore
// leaves the system channel empty.
TEST(StereoWavSplit, PairsGoLeftToTheMicrophoneAndAnOddLastValueIsDropped) {
    const StereoWav::Channels c = StereoWav::splitChannels({1, -1, 2, -2, 3, -3, 4});
    EXPECT_EQ(c.microphone, (QList<float>{1, 2, 3}));
    EXPECT_EQ(c.system, (QList<float>{-1, -2, -3}));
    EXPECT_TRUE(StereoWav::splitChannels({}).microphone.isEmpty());
    EXPECT_TRUE(StereoWav::splitChannels({0.5f}).system.isEmpty());
}

// A far end of 320-sample frames, each loud (rms 0.1) or quiet (rms 0.005).
QList<float> farFrames(std::initializer_list<bool> loud) {
    QList<float> far;
    // In a frame of equal values the rms is simply that value.
    for (bool l : loud) far.append(QList<float>(320, l ? 0.1f : 0.005f));
    return far;
}

// The score is the share of frames above the threshold among those where the far end is loud, and
// a segment is suspect only when it exceeds one half. With no loud frame it is 0, not a division
// by zero.
TEST(ResidualEchoScoring, FramesAreGatedByTheFarEndAndCountedAboveThreshold) {
    struct Case {
        const char* name;
        qint64 startMs, endMs;
        QList<float> far;
        QList<float> scores;
        double score;
        bool suspect;
    };
    // Frames last 20 ms; the start rounds down and the end rounds up, so 30-50 ms covers frames 1
    // and 2. The first case gives 3 / 5 = 0.6. Where 200 ms asks for ten frames but two scores
    // exist, only those two count: 1 / 2 = 0.5. Widened to double, 0.6f lies slightly above 0.6,
    // so its case would also catch a comparison against 0.6 made in double.
    const QList<Case> cases = {
        {"three of five above", 0, 100, farFrames({1, 1, 1, 1, 1}), {0.7f, 0.7f, 0.7f, 0.1f, 0.1f}, 0.6, true},
        {"quiet far end", 0, 100, farFrames({0, 0, 0, 0, 0}), {0.7f, 0.7f, 0.7f, 0.1f, 0.1f}, 0.0, false},
        {"30-50 ms is frames 1 and 2", 30, 50, farFrames({1, 1, 1, 1}), {0.0f, 0.9f, 0.9f, 0.0f}, 1.0, true},
        {"exactly half is not suspect", 0, 80, farFrames({1, 1, 1, 1}), {0.9f, 0.9f, 0.1f, 0.1f}, 0.5, false},
        {"a score of 0.6 is not above", 0, 40, farFrames({1, 1}), {0.6f, 0.6f}, 0.0, false},
        {"frames past the scores are skipped", 0, 200, farFrames({1, 1, 1, 1, 1, 1, 1, 1, 1, 1}), {0.9f, 0.1f}, 0.5, false},
        {"frames past the far end are skipped", 0, 200, farFrames({1}), QList<float>(10, 0.9f), 1.0, true},
        {"a negative start begins at frame 0", -50, 20, farFrames({1}), {0.9f}, 1.0, true},
    };
    for (const Case& c : cases) {
        const MeetingTranscriptSegment s = ResidualEchoSuppression::scoreSegment(micSegment(c.startMs, c.endMs), c.far, c.scores);
        ASSERT_TRUE(s.echoScore.has_value()) << c.name;
        // The tolerance requires a ratio computed in double: 0.6 held as a float is already off by
        // about 2.4e-8.
        EXPECT_NEAR(*s.echoScore, c.score, 1e-9) << c.name;
        EXPECT_EQ(s.echoSuspect, c.suspect) << c.name;
        EXPECT_EQ(s.text, QStringLiteral("mic")) << c.name;
    }
}

// The variable changes between two identical calls, so the setting has to be read at each call and
// not cached from the first. The frame range in the line is half-open: [1,3) means frames 1 and 2.
TEST(ResidualEchoScoring, TheDebugLineOnlyWithTheExtendedLog) {
    EnvGuard env;
    LogCapture console;
    env.unset("STT_DEBUG");
    ResidualEchoSuppression::scoreSegment(micSegment(30, 50), farFrames({1, 1, 1, 1}), {0.0f, 0.9f, 0.9f, 0.0f});
    EXPECT_FALSE(console.has(QStringLiteral("[ResidualEchoSuppression]")));
    env.set("STT_DEBUG", QStringLiteral("1"));
    ResidualEchoSuppression::scoreSegment(micSegment(30, 50), farFrames({1, 1, 1, 1}), {0.0f, 0.9f, 0.9f, 0.0f});
    EXPECT_TRUE(console.hasLine(QStringLiteral(
        "[ResidualEchoSuppression] seg 30-50мс: frames=[1,3) gated=2 aboveThreshold=2 score=1.000 suspect=true")));
}

}  // namespace
