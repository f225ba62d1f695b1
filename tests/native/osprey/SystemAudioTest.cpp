// System audio through the reserved device id: what is played into the
// default sink arrives from its monitor, through the 2-second ring.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "AudioFixture.h"
#include "osprey.h"

using namespace osprey_test;

namespace {

// A slow ramp, 0.2 per second: a sample's value tells when it was played.
constexpr float kSlope = 0.2f;

std::vector<float> rampSamples(int seconds) {
    std::vector<float> v(48000 * seconds);
    for (size_t i = 0; i < v.size(); ++i) v[i] = kSlope * static_cast<float>(i) / 48000.0f;
    return v;
}

std::vector<float> drain(void* ctx) {
    std::vector<float> all;
    std::vector<int16_t> block(16000);
    for (int i = 0; i < 100; ++i) {
        float rms = -1, peak = -1;
        int n = wrapper_audio_read(ctx, 100, block.data(), 16000, &rms, &peak);
        EXPECT_GE(n, 0);
        if (n <= 0) {
            EXPECT_EQ(rms, 0.0f);
            EXPECT_EQ(peak, 0.0f);
            break;
        }
        for (int k = 0; k < n; ++k) all.push_back(block[k] / 32767.0f);
    }
    return all;
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

TEST(SystemAudio, PlaybackArrivesOldestFirstAndTheRingKeepsTheNewest) {
    REQUIRE_PULSE_FIXTURE();
    TempDir dir;
    writeFloatWav(dir.file("ramp.wav"), 48000, rampSamples(4));
    CaptureHandle tap;
    testing::internal::CaptureStderr();
    tap.p = wrapper_audio_arm(16000, 0, WRAPPER_AUDIO_SYSTEM_TAP_ID);
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_NE(tap.p, nullptr) << log;
    EXPECT_NE(log.find("capture_rate=48000 output_rate=16000"), std::string::npos) << log;
    EXPECT_EQ(wrapper_audio_read(tap.p, 30, std::vector<int16_t>(480).data(), 480, nullptr, nullptr), -1);
    ASSERT_EQ(wrapper_audio_open(tap.p), 0);

    Player player(dir.file("ramp.wav"), "");  // the default sink
    ASSERT_TRUE(player.started());
    sleepMs(2500);
    std::vector<float> got = drain(tap.p);

    // 96000 samples at 48 kHz are 32000 at 16 kHz (plus what arrived while
    // draining), the first 640 of them the rate conversion's priming silence;
    // its low-pass rings for a few milliseconds after the step from that
    // silence to the middle of the ramp.
    ASSERT_GE(got.size(), 32000u);
    EXPECT_LE(got.size(), 32000u + 800u);
    got.erase(got.begin(), got.begin() + 640 + 320);
    for (size_t i = 1; i < got.size(); ++i) ASSERT_GE(got[i], got[i - 1] - 1e-4f) << "out of order at " << i;
    // The first half second was overwritten: the oldest sample kept was
    // played well after the start, and the block spans two seconds.
    EXPECT_GT(got.front(), kSlope * 0.2f);
    EXPECT_NEAR(got.back() - got.front(), kSlope * 2.0f, kSlope * 0.25f);
}

TEST(SystemAudio, ReleaseAndRestart) {
    REQUIRE_PULSE_FIXTURE();
    TempDir dir;
    writeFloatWav(dir.file("ramp.wav"), 48000, rampSamples(4));
    CaptureHandle tap;
    tap.p = wrapper_audio_init(16000, 1, WRAPPER_AUDIO_SYSTEM_TAP_ID);
    ASSERT_NE(tap.p, nullptr);
    Player player(dir.file("ramp.wav"), fixtureEnv("VARNEL_PULSE_OUT_SINK"));
    ASSERT_TRUE(player.started());
    sleepMs(700);
    std::vector<float> before = drain(tap.p);
    ASSERT_GT(before.size(), 1600u);
    const float last = before.back();
    ASSERT_GT(last, 0.02f) << "the ramp did not reach the monitor";

    wrapper_audio_release_stream(tap.p);
    std::vector<int16_t> block(480);
    float rms, peak;
    EXPECT_EQ(wrapper_audio_read(tap.p, 30, block.data(), 480, &rms, &peak), -1);
    // The pause is long against the 0.3 s the check below asks for: the ramp
    // advances only as fast as the sound server renders it, and a starved
    // server on a busy machine renders less than the wall clock says.
    sleepMs(1000);
    ASSERT_EQ(wrapper_audio_open(tap.p), 0);
    ASSERT_EQ(wrapper_audio_open(tap.p), 0);
    std::vector<float> after;
    for (int i = 0; i < 10; ++i) {
        sleepMs(30);
        auto more = drain(tap.p);
        after.insert(after.end(), more.begin(), more.end());
    }
    ASSERT_GT(after.size(), 1000u + 640u);
    // Each stream's output starts with the rate conversion's 40 ms of priming silence.
    after.erase(after.begin(), after.begin() + 640);
    // Nothing from before the release or from the pause is delivered.
    EXPECT_GT(*std::min_element(after.begin(), after.end()), last + kSlope * 0.3f);
}

}  // namespace
