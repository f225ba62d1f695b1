// The system-audio capture underneath the reserved device id, on the
// fixture's server: availability, creation failures, start/release rules.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "AudioFixture.h"
#include "osprey_internal.h"

using namespace osprey_test;

namespace {

// Drives the tap functions against the fixture's PulseAudio server, first with the server
// reachable and then out of reach, and then through create, start, release and destroy while a
// Player feeds the sink. Sample counts after fixed sleeps show when the capture was running, so
// their limits are wide.
void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The old value is read in the initialiser list, before the body replaces PULSE_SERVER, and the
// destructor puts it back so that later tests reach the fixture again.
struct ServerOverride {
    explicit ServerOverride(const char* value) : saved(fixtureEnv("PULSE_SERVER")) { setenv("PULSE_SERVER", value, 1); }
    ~ServerOverride() { setenv("PULSE_SERVER", saved.c_str(), 1); }
    std::string saved;
};

TEST(SystemTap, AvailableOnlyWhenTheServerAnswers) {
    REQUIRE_PULSE_FIXTURE();
    EXPECT_TRUE(macos_system_tap_available());
    ServerOverride none("unix:/tmp/osprey-test-no-such-server/native");
    EXPECT_FALSE(macos_system_tap_available());
    // Room for 15 bytes and the terminator: the 11 of "PulseAudio-" and two Cyrillic letters at
    // two bytes each in UTF-8.
    char err[16];
    EXPECT_EQ(macos_tap_create(err, sizeof err), nullptr);
    // The message is cut to the buffer and terminated.
    EXPECT_EQ(std::string(err), std::string("PulseAudio-сервер недоступен: ").substr(0, 15));
    EXPECT_EQ(macos_tap_create(nullptr, 0), nullptr);
}

TEST(SystemTap, ReleaseKeepsTheRingUntilTheNextStartEmptiesIt) {
    REQUIRE_PULSE_FIXTURE();
    TempDir dir;
    writeFloatWav(dir.file("tone.wav"), 48000, sine(48000 * 2, 440, 48000, 0.3f));
    char err[256] = {0};
    macos_tap_ctx* tap = macos_tap_create(err, sizeof err);
    ASSERT_NE(tap, nullptr) << err;
    EXPECT_EQ(macos_tap_sample_rate(tap), 48000.0);
    Player player(dir.file("tone.wav"), fixtureEnv("VARNEL_PULSE_OUT_SINK"));
    sleepMs(200);
    std::vector<float> out(OSPREY_TAP_RING);
    EXPECT_EQ(macos_tap_read(tap, out.data(), OSPREY_TAP_RING), 0) << "samples before the first start";

    ASSERT_EQ(macos_tap_start(tap), 0);
    ASSERT_EQ(macos_tap_start(tap), 0);
    sleepMs(300);
    macos_tap_release(tap);
    macos_tap_release(tap);
    sleepMs(200);
    int32_t held = macos_tap_read(tap, out.data(), 1440);
    EXPECT_EQ(held, 1440) << "the ring keeps what arrived before the release";
    int32_t rest = macos_tap_read(tap, out.data(), OSPREY_TAP_RING);
    // About 300 ms were captured, 14400 samples, and 1440 are already read, which leaves near
    // 12960. Had the 200 ms after the release counted too, some 22560 would exceed the upper limit
    // of 21600.
    EXPECT_GT(rest, 48000 * 0.15);
    EXPECT_LT(rest, 48000 * 0.45);
    EXPECT_EQ(macos_tap_read(tap, out.data(), OSPREY_TAP_RING), 0) << "nothing arrives while released";

    ASSERT_EQ(macos_tap_start(tap), 0);
    int32_t fresh = macos_tap_read(tap, out.data(), OSPREY_TAP_RING);
    EXPECT_LT(fresh, 48000 * 0.05) << "a start empties the ring";
    macos_tap_destroy(tap);
}

}  // namespace
