/*
 * Tests three pieces that follow speech and sound quality during a dictation: the voice activity
 * state machine, the threshold that adapts to noise and level, and the sliding window that
 * averages quality samples. The tracker and window tests attach a listener and compare what was
 * published, so the moment of listening decides what they see. The threshold tests feed repeated
 * updates and read the smoothed values. The window runs on a clock the fixture moves by hand, so
 * no test sleeps.
 */
#include "dictation/AdaptiveVadThreshold.h"
#include "dictation/AudioQualityWindow.h"
#include "dictation/VadStateTracker.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace varnel;
using namespace std::chrono;

namespace {

VadEvent event(VadEventType type) { return {type, 0us, 0.8}; }

struct TrackerRow {
    const char* name;
    std::vector<VadEventType> events;
    std::vector<VadState> published;
};

TEST(VadStateTrackerTest, EventsTable) {
    using E = VadEventType;
    using S = VadState;
    const std::vector<TrackerRow> rows = {
        {"two speechStart publish speaking once", {E::speechStart, E::speechStart}, {S::speaking}},
        {"silence while listening changes nothing", {E::silence}, {}},
        {"silence while speaking ends, speechEnd listens",
         {E::speechStart, E::silence, E::speechEnd},
         {S::speaking, S::ending, S::listening}},
        {"a discontinuity changes nothing", {E::speechStart, E::discontinuity}, {S::speaking}},
        {"silence while ending stays ending", {E::speechStart, E::silence, E::silence}, {S::speaking, S::ending}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        VadStateTracker tracker;
        EXPECT_EQ(tracker.state(), S::idle);
        tracker.startListening();
        std::vector<VadState> published;
        // Listening starts after startListening(), so the rows leave out the first listening state
        // and hold only what the events cause.
        tracker.states().listen([&](const VadState& s) { published.push_back(s); });
        for (auto e : row.events) tracker.onEvent(event(e));
        EXPECT_EQ(published, row.published);
    }
}

TEST(VadStateTrackerTest, FinalizeHoldsUntilTheNextStart) {
    VadStateTracker tracker;
    std::vector<VadState> published;
    tracker.states().listen([&](const VadState& s) { published.push_back(s); });
    tracker.startListening();
    tracker.onEvent(event(VadEventType::speechStart));
    tracker.finalize();
    // The second call must publish nothing: the list below has finalizing once.
    tracker.finalize();
    EXPECT_EQ(tracker.state(), VadState::finalizing);
    tracker.startListening();
    EXPECT_EQ(published, (std::vector<VadState>{VadState::listening, VadState::speaking, VadState::finalizing,
                                                 VadState::listening}));
}

TEST(AdaptiveVadThresholdTest, SettlesByNoiseAndLevel) {
    struct Row {
        double snr, rms, settled;
    };
    // Louder input raises the settled value by 0.1 (0.4 to 0.5 at 30 dB), and the low SNR raises
    // it by 0.15 (0.4 to 0.55 at rms 0.01).
    for (const Row& row : {Row{3, 0.01, 0.55}, Row{30, 0.01, 0.4}, Row{30, 0.2, 0.5}, Row{3, 0.2, 0.65}}) {
        SCOPED_TRACE(testing::Message() << "snr " << row.snr << " rms " << row.rms);
        AdaptiveVadThreshold t;
        double last = 0;
        for (int i = 0; i < 200; ++i) last = t.update(row.rms, row.snr);
        EXPECT_NEAR(last, row.settled, 1e-9);
        EXPECT_NEAR(t.threshold(), row.settled, 1e-9);
    }
}

TEST(AdaptiveVadThresholdTest, SmoothsAndResets) {
    AdaptiveVadThreshold t;
    // one noisy element moves the smoothed SNR only a tenth of the way
    EXPECT_DOUBLE_EQ(t.update(0.1, 0), 0.5);
    // 0.9 * 20 + 0.1 * 0 = 18, starting from the 20 dB that reset() also restores.
    EXPECT_DOUBLE_EQ(t.smoothedSnrDb(), 18.0);
    // The smoothed SNR is still about 0.09 dB after these updates (18 * 0.9^50), yet the threshold
    // is already at its settled value.
    for (int i = 0; i < 50; ++i) t.update(0.001, 0);
    EXPECT_DOUBLE_EQ(t.threshold(), 0.55);
    t.reset();
    EXPECT_DOUBLE_EQ(t.threshold(), 0.5);
    EXPECT_DOUBLE_EQ(t.smoothedSnrDb(), 20.0);
    EXPECT_DOUBLE_EQ(t.smoothedRms(), 0.1);
}

class QualityWindowTest : public ::testing::Test {
protected:
    milliseconds now{1'700'000'000'000};
    // The lambda reads now through this, so adding to now moves the window's time. Keep now
    // declared first, so that it is initialised before the window can ask for it.
    AudioQualityWindow window{[this] { return now; }};
    std::vector<QualitySnapshot> published;

    void listen() {
        window.snapshots().listen([this](const QualitySnapshot& s) { published.push_back(s); });
    }
    static AudioMetricsV3 metrics(double snr, double clip) {
        AudioMetricsV3 m;
        m.snr = snr;
        m.clippingRatio = clip;
        return m;
    }
};

TEST_F(QualityWindowTest, PublishesAtMostEvery250Ms) {
    listen();
    window.addMetrics(metrics(10, 0.0));  // the first sample always publishes
    ASSERT_EQ(published.size(), 1u);
    now += 100ms;
    window.addMetrics(metrics(20, 0.5));  // only adds samples
    EXPECT_EQ(published.size(), 1u);
    now += 150ms;  // 250 ms after the publication
    window.addMetrics(metrics(30, 0.1));
    ASSERT_EQ(published.size(), 2u);
    // The snapshot averages all three samples, including the one that did not publish: (10 + 20 +
    // 30) / 3 = 20 and (0 + 0.5 + 0.1) / 3 = 0.2.
    EXPECT_DOUBLE_EQ(published[1].snr, 20.0);
    EXPECT_NEAR(published[1].clip, 0.2, 1e-12);
    EXPECT_EQ(published[1].n, 3);
    EXPECT_FALSE(published[1].conf.has_value()) << "no confidence sample: conf none";
    // SNR counts for 0.4 and unclipped sound for 0.3; without confidence its 0.3 share is simply
    // absent, giving about 0.507.
    EXPECT_NEAR(published[1].quality(), 0.4 * (20.0 / 30.0) + 0.3 * 0.8, 1e-12);
}

TEST_F(QualityWindowTest, SamplesAgeOutAfterFiveSeconds) {
    listen();
    window.addMetrics(metrics(10, 0.0));
    now += 300ms;
    window.addConfidence(0.8);
    ASSERT_EQ(published.size(), 2u);
    EXPECT_EQ(published[1].conf, 0.8);
    EXPECT_NEAR(published[1].quality(), 0.4 * (10.0 / 30.0) + 0.3 + 0.3 * 0.8, 1e-12);
    now += 4800ms;  // the SNR sample is 5.1 s old, the confidence 4.8 s
    window.addMetrics(metrics(40, 0.0));
    ASSERT_EQ(published.size(), 3u);
    // n counts the metrics samples only: the confidence sample is still in the window but adds
    // nothing here.
    EXPECT_EQ(published[2].n, 1);
    EXPECT_DOUBLE_EQ(published[2].snr, 40.0);
    EXPECT_EQ(published[2].conf, 0.8);
    // The SNR share is capped at 30 dB, so 40 dB earns the full 0.4 and the total is 0.94.
    EXPECT_NEAR(published[2].quality(), 0.4 + 0.3 + 0.3 * 0.8, 1e-12);
}

TEST_F(QualityWindowTest, NothingIsPublishedWithoutAListener) {
    window.addMetrics(metrics(10, 0.0));
    now += 300ms;
    window.addMetrics(metrics(10, 0.0));
    listen();
    now += 100ms;
    window.addMetrics(metrics(10, 0.0));
    EXPECT_TRUE(published.empty()) << "the dropped snapshots still count as publications";
    // Now 300 ms after the second dropped snapshot, so this sample publishes; all four samples are
    // still within five seconds.
    now += 200ms;
    window.addMetrics(metrics(10, 0.0));
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].n, 4);
}

TEST(QualitySnapshotTest, TextForm) {
    QualitySnapshot s{18.25, 0.0125, std::nullopt, 12};
    // 18.25 is an exact tie in binary and must round up to 18.3. Quality is 0.2433 + 0.2963 =
    // 0.5396; the confidence of 0.5 set below adds 0.15, giving 0.69.
    EXPECT_EQ(s.toString(), "QualitySnapshot(snr=18.3, clip=0.013, conf=n/a, quality=0.54, n=12)");
    s.conf = 0.5;
    EXPECT_EQ(s.toString(), "QualitySnapshot(snr=18.3, clip=0.013, conf=0.50, quality=0.69, n=12)");
}

}  // namespace
