// Microphone capture through the staged libosprey.so on the private
// PulseAudio server: ALSA's default device reads the server's default source,
// which plays back whatever the tests send to the fixture's mic sink.
#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <functional>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "AudioFixture.h"
#include "osprey.h"

using namespace osprey_test;

namespace {

// One second at 16 kHz, well above the largest read made here (100 ms, 1600 samples), so the room
// limits a read only where a test passes a smaller maxOut.
constexpr int kMaxOut = 16000;

// The result of one read. The levels start at -1, which no real level can be, so a call that
// leaves them unwritten can be told from silence, which gives 0.
struct Block {
    int n = 0;
    float rms = -1;
    float peak = -1;
    std::vector<int16_t> samples;
};

// The buffer has at least one element even for a maxOut of zero or less, while maxOut itself goes
// to the library unchanged. Afterwards samples is cut to n, so it is empty both after a failed
// read (-1) and after an empty one (0).
Block readBlock(void* ctx, int ms = 30, int maxOut = kMaxOut) {
    Block b;
    b.samples.resize(maxOut > 0 ? maxOut : 1);
    b.n = wrapper_audio_read(ctx, ms, b.samples.data(), maxOut, &b.rms, &b.peak);
    b.samples.resize(b.n > 0 ? b.n : 0);
    return b;
}

// Returns what body wrote to stderr. googletest allows one stderr capture at a time, so calls must
// not be nested. A failed ASSERT inside body leaves only the lambda; the test goes on after this
// call, so what later steps depend on is checked again outside.
std::string stderrOf(const std::function<void()>& body) {
    testing::internal::CaptureStderr();
    body();
    return testing::internal::GetCapturedStderr();
}

// Plays a 3-second tone into the mic sink and checks the reads three ways: their length, the
// reported levels and the samples themselves. At 16 kHz a 30 ms read is 480 samples.
TEST(CaptureSine, HalfScaleSineGives480SampleReadsAtOneKilohertz) {
    REQUIRE_PULSE_FIXTURE();
    TempDir dir;
    writeFloatWav(dir.file("sine.wav"), 48000, sine(48000 * 3, 1000, 48000, 0.5f));
    CaptureHandle ctx;
    ctx.p = wrapper_audio_init(16000, 0, nullptr);
    ASSERT_NE(ctx.p, nullptr);
    Player player(dir.file("sine.wav"), fixtureEnv("VARNEL_PULSE_MIC_SINK"));
    ASSERT_TRUE(player.started());

    int steady = 0;
    // Counts the blocks at or above 0.1 RMS. The first two are skipped, since the tone may start
    // in the middle of a block, so measuring begins with the third.
    int loud = 0;
    // 90 reads of 30 ms are 2.7 s, less than the tone's 3 s, so a tone that never arrives ends the
    // loop instead of hanging the test.
    for (int i = 0; i < 90 && steady < 30; ++i) {
        Block b = readBlock(ctx.p);
        ASSERT_EQ(b.n, 480) << "read " << i;
        // Before the tone arrives, and the block with its onset.
        if (b.rms < 0.1f || ++loud < 3) continue;
        ++steady;
        // A sine's RMS is its amplitude over the square root of two: 0.5 / 1.4142 = 0.3536.
        EXPECT_NEAR(b.rms, 0.3536f, 0.3536f * 0.05f) << "read " << i;
        EXPECT_NEAR(b.peak, 0.5f, 0.03f) << "read " << i;
        std::vector<float> f(b.samples.begin(), b.samples.end());
        // 480 samples at 16 kHz give bins 33.3 Hz apart, and 1000 Hz is exactly bin 30. The
        // neighbours at 966.7 and 1033.3 Hz lie outside the tolerance, so only the right bin
        // passes.
        EXPECT_NEAR(peakFrequency(f, 16000), 1000.0, 1.0) << "read " << i;
        // Works out the RMS again from the 16-bit samples, to show that the reported level and the
        // delivered audio describe the same signal.
        double sum = 0;
        for (float s : f) sum += static_cast<double>(s) * s;
        EXPECT_NEAR(std::sqrt(sum / f.size()) / 32767.0, b.rms, 0.002);
    }
    EXPECT_GE(steady, 30) << "the tone never reached the capture source";
}

// Walks one context through arm, open, read, release, reopen, stop and free. The log shows when
// the device is really opened, and a read gives -1 whenever no stream is held.
TEST(CaptureSine, SplitModeHoldsTheDeviceOnlyBetweenOpenAndRelease) {
    REQUIRE_PULSE_FIXTURE();
    CaptureHandle ctx;
    std::string log = stderrOf([&] { ctx.p = wrapper_audio_arm(16000, 0, nullptr); });
    ASSERT_NE(ctx.p, nullptr) << log;
    EXPECT_NE(log.find("[audio_wrapper] arm: микрофон свободен до open (capture_rate="), std::string::npos) << log;
    EXPECT_EQ(log.find("Pa_OpenStream"), std::string::npos) << log;
    EXPECT_EQ(readBlock(ctx.p).n, -1);

    log = stderrOf([&] {
        ASSERT_EQ(wrapper_audio_open(ctx.p), 0);
        // The second open succeeds without opening the device again: the log has the "captured"
        // line twice but a single Pa_OpenStream call.
        ASSERT_EQ(wrapper_audio_open(ctx.p), 0);
    });
    size_t first = log.find("[audio_wrapper] open: микрофон захвачен");
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_NE(log.find("[audio_wrapper] open: микрофон захвачен", first + 1), std::string::npos) << log;
    size_t opens = 0;
    for (size_t p = log.find("Pa_OpenStream: вызов"); p != std::string::npos; p = log.find("Pa_OpenStream: вызов", p + 1)) ++opens;
    EXPECT_EQ(opens, 1u) << log;

    log = stderrOf([&] {
        // Six reads, one more than the diagnostic log covers: call #5 has a line and call #6 has
        // none.
        for (int i = 0; i < 6; ++i) EXPECT_EQ(readBlock(ctx.p).n, 480);
    });
    EXPECT_NE(log.find("[audio_wrapper][DIAG] Pa_ReadStream: вызов #5 (samples="), std::string::npos) << log;
    EXPECT_EQ(log.find("Pa_ReadStream: вызов #6"), std::string::npos) << log;

    log = stderrOf([&] { wrapper_audio_release_stream(ctx.p); });
    EXPECT_NE(log.find("[audio_wrapper] release_stream: микрофон отпущен, ctx остаётся armed"), std::string::npos);
    EXPECT_EQ(readBlock(ctx.p).n, -1);
    // A released context stays armed, so it opens again without another arm.
    ASSERT_EQ(wrapper_audio_open(ctx.p), 0);
    EXPECT_EQ(readBlock(ctx.p).n, 480);

    log = stderrOf([&] {
        wrapper_audio_stop(ctx.p);
        EXPECT_EQ(readBlock(ctx.p).n, -1);
        wrapper_audio_free(ctx.p);
        // The context is already freed here; clearing the pointer keeps the CaptureHandle
        // destructor from stopping and freeing it a second time.
        ctx.p = nullptr;
    });
    EXPECT_NE(log.find("[audio_wrapper] Запись остановлена"), std::string::npos) << log;
    EXPECT_NE(log.find("[audio_wrapper] Ресурсы освобождены"), std::string::npos) << log;
}

TEST(CaptureBadInput, NullAndOutOfRangeArgumentsAreRefused) {
    REQUIRE_PULSE_FIXTURE();
    int16_t out[16];
    float rms = 0, peak = 0;
    EXPECT_EQ(wrapper_audio_read(nullptr, 30, out, 16, &rms, &peak), -1);
    EXPECT_EQ(wrapper_audio_open(nullptr), -1);
    // These three return nothing, so the check is simply that a null context does not crash them.
    wrapper_audio_release_stream(nullptr);
    wrapper_audio_stop(nullptr);
    wrapper_audio_free(nullptr);

    CaptureHandle ctx;
    ctx.p = wrapper_audio_init(16000, 0, nullptr);
    ASSERT_NE(ctx.p, nullptr);
    EXPECT_EQ(wrapper_audio_read(ctx.p, 30, nullptr, 16, &rms, &peak), -1);
    // An output room of zero or less is an error (-1), unlike a duration of zero, which further
    // down is a successful read of 0 samples.
    EXPECT_EQ(wrapper_audio_read(ctx.p, 30, out, 0, &rms, &peak), -1);
    EXPECT_EQ(wrapper_audio_read(ctx.p, 30, out, -5, &rms, &peak), -1);
    // A small output room is filled exactly; levels are written on success.
    Block b = readBlock(ctx.p, 30, 100);
    EXPECT_EQ(b.n, 100);
    EXPECT_GE(b.rms, 0.0f);
    EXPECT_GE(b.peak, 0.0f);
    // A duration below one sample reads nothing.
    b = readBlock(ctx.p, 0);
    EXPECT_EQ(b.n, 0);
    EXPECT_EQ(b.rms, 0.0f);
}

TEST(CaptureBadInput, OutputRateBelowOneDelivers16k) {
    REQUIRE_PULSE_FIXTURE();
    // 480 samples for a 30 ms read means 16000 per second, which shows that the fallback rate is
    // in use.
    for (int rate : {0, -3}) {
        CaptureHandle ctx;
        ctx.p = wrapper_audio_init(rate, 0, nullptr);
        ASSERT_NE(ctx.p, nullptr);
        EXPECT_EQ(readBlock(ctx.p).n, 480) << rate;
    }
}

TEST(CaptureBadInput, DeviceIdsMatchExactlyOrFallBackToTheDefaultWithAWarning) {
    REQUIRE_PULSE_FIXTURE();
    // warns says whether the id must produce the fallback warning. An empty id asks for the
    // default and stays quiet; "alsa:default" differs from the real id only in case and still
    // counts as unknown.
    struct Case {
        const char* id;
        bool warns;
    };
    const std::vector<Case> cases = {
        {"ALSA:default", false}, {"", false}, {"alsa:default", true}, {"ALSA:no-such", true}};
    for (const auto& c : cases) {
        CaptureHandle ctx;
        std::string log = stderrOf([&] { ctx.p = wrapper_audio_arm(16000, 0, c.id); });
        ASSERT_NE(ctx.p, nullptr) << c.id << "\n" << log;
        std::string warn = std::string("[audio_wrapper] WARN device_id '") + c.id + "' не найден, fallback на default input";
        EXPECT_EQ(log.find(warn) != std::string::npos, c.warns) << c.id << "\n" << log;
        EXPECT_NE(log.find(std::string("requested='") + c.id + "')"), std::string::npos) << log;
        // An unknown id costs only a warning: the context still opens and delivers audio from the
        // default input.
        ASSERT_EQ(wrapper_audio_open(ctx.p), 0) << c.id;
        EXPECT_EQ(readBlock(ctx.p).n, 480) << c.id;
    }
    CaptureHandle none;
    std::string log = stderrOf([&] { none.p = wrapper_audio_arm(16000, 1, nullptr); });
    ASSERT_NE(none.p, nullptr);
    EXPECT_NE(log.find("requested='(null)') capture_rate="), std::string::npos) << log;
    EXPECT_NE(log.find(" output_rate=16000 denoise=1"), std::string::npos) << log;
}

// A server that is not there: no device, no system audio, nothing leaked.
TEST(CaptureNoServer, GivesNullAndALogLine) {
    REQUIRE_PULSE_FIXTURE();
    // The environment belongs to the whole process, so the fixture's server address is kept here
    // and put back before the first check. Otherwise later tests would look for the missing server
    // too.
    const std::string saved = fixtureEnv("PULSE_SERVER");
    setenv("PULSE_SERVER", "unix:/tmp/osprey-test-no-such-server/native", 1);
    void* mic = nullptr;
    void* tap = nullptr;
    std::string micLog = stderrOf([&] { mic = wrapper_audio_arm(16000, 0, nullptr); });
    std::string tapLog = stderrOf([&] { tap = wrapper_audio_arm(16000, 0, WRAPPER_AUDIO_SYSTEM_TAP_ID); });
    // The one-step init must fail in the same way as arm does for the system tap.
    void* legacy = wrapper_audio_init(16000, 0, WRAPPER_AUDIO_SYSTEM_TAP_ID);
    setenv("PULSE_SERVER", saved.c_str(), 1);

    EXPECT_EQ(mic, nullptr);
    EXPECT_NE(micLog.find("[audio_wrapper] нет устройства ввода (resolve → paNoDevice)"), std::string::npos) << micLog;
    EXPECT_EQ(tap, nullptr);
    EXPECT_EQ(legacy, nullptr);
    EXPECT_NE(tapLog.find("[audio_wrapper] macos_tap_create ОШИБКА: PulseAudio-сервер недоступен: "), std::string::npos)
        << tapLog;
    EXPECT_NE(tapLog.find("[macos-system-tap] PulseAudio-сервер недоступен: "), std::string::npos) << tapLog;
    wrapper_audio_free(mic);
    wrapper_audio_free(tap);

    // With the server back, capture works again in the same process.
    CaptureHandle ctx;
    ctx.p = wrapper_audio_init(16000, 0, nullptr);
    ASSERT_NE(ctx.p, nullptr);
    EXPECT_EQ(readBlock(ctx.p).n, 480);
}

// Speech synthesised by espeak-ng, played into the mic sink, comes through:
// its 10-ms loudness envelope matches the captured one.
TEST(CaptureSpeech, EspeakSpeechComesThrough) {
    REQUIRE_PULSE_FIXTURE();
    TempDir dir;
    const std::string wav = dir.file("speech.wav");
    // The spoken text stands in single quotes within the shell command, so it must not contain an
    // apostrophe.
    ASSERT_TRUE(runShell("espeak-ng -w '" + wav + "' 'Press the key, speak, and the text appears where you type.'"))
        << "espeak-ng is needed (run scripts/setup)";
    int refRate = 0;
    std::vector<float> ref;
    ASSERT_TRUE(readPcm16Wav(wav, refRate, ref));
    ASSERT_GT(ref.size(), static_cast<size_t>(refRate));

    CaptureHandle ctx;
    ctx.p = wrapper_audio_init(16000, 0, nullptr);
    ASSERT_NE(ctx.p, nullptr);
    Player player(wav, fixtureEnv("VARNEL_PULSE_MIC_SINK"));
    ASSERT_TRUE(player.started());
    std::vector<float> got;
    // The speech length in 30 ms reads, plus 50 more (1.5 s) for the delay before it arrives. For
    // example, 88200 samples at 22050 Hz are 4000 ms, which gives 133 + 50 = 183 reads.
    const int reads = static_cast<int>(ref.size() * 1000 / refRate / 30) + 50;
    for (int i = 0; i < reads; ++i) {
        Block b = readBlock(ctx.p);
        ASSERT_EQ(b.n, 480);
        for (int16_t s : b.samples) got.push_back(s / 32767.0f);
    }
    EXPECT_TRUE(player.wait());

    // RMS per 10 ms frame. The frame length stays fractional so that the frames do not drift: at
    // 22050 Hz it is 220.5 samples, and the frames hold 220 and 221 samples in turn. Envelopes
    // taken at different rates can therefore be compared index by index.
    auto envelope = [](const std::vector<float>& x, int rate) {
        std::vector<double> e;
        const double frame = rate / 100.0;
        for (double start = 0; start + frame <= x.size(); start += frame) {
            double s = 0;
            size_t a = static_cast<size_t>(start), b = static_cast<size_t>(start + frame);
            for (size_t i = a; i < b; ++i) s += static_cast<double>(x[i]) * x[i];
            e.push_back(std::sqrt(s / (b - a)));
        }
        return e;
    };
    auto er = envelope(ref, refRate);
    auto eg = envelope(got, 16000);
    // The capture must be longer than the reference, or the search below would have no room to
    // shift it.
    ASSERT_GT(eg.size(), er.size());
    double best = -1;
    // Tries every delay in 10 ms steps and keeps the best Pearson correlation. Subtracting the
    // means and dividing by the spreads makes the result independent of volume and of a constant
    // offset in the envelope.
    for (size_t lag = 0; lag + er.size() <= eg.size(); ++lag) {
        double mr = 0, mg = 0;
        for (size_t i = 0; i < er.size(); ++i) {
            mr += er[i];
            mg += eg[lag + i];
        }
        mr /= er.size();
        mg /= er.size();
        double num = 0, dr = 0, dg = 0;
        for (size_t i = 0; i < er.size(); ++i) {
            num += (er[i] - mr) * (eg[lag + i] - mg);
            dr += (er[i] - mr) * (er[i] - mr);
            dg += (eg[lag + i] - mg) * (eg[lag + i] - mg);
        }
        // A stretch with a constant envelope, such as digital silence, has no spread and would
        // divide by zero, so it is passed over.
        if (dr > 0 && dg > 0) best = std::max(best, num / std::sqrt(dr * dg));
    }
    EXPECT_GT(best, 0.9) << "captured speech does not follow the synthesised envelope";
}


// The search resumes one byte after each match, so overlapping matches count as well.
size_t countOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

// The sound server's ALSA device reports 44.1 kHz; the capture asks for
// 48 kHz, so noise suppression and the exact 3:1 conversion run.
TEST(CaptureRate, TheDefaultDeviceRunsAt48kAndDenoiseLowersNoise) {
    REQUIRE_PULSE_FIXTURE();
    TempDir dir;
    std::vector<float> noise(48000 * 4);
    // A fixed seed gives the same noise on every run.
    uint32_t x = 12345;
    for (float& v : noise) {
        x = x * 1664525u + 1013904223u;
        // The top 24 bits, divided by 2^23 and less 1, lie in [-1, 1), so the noise lies within
        // ±0.1. Its RMS is about 0.1 / sqrt(3) = 0.058, clear of the 0.03 threshold used below.
        v = 0.1f * (static_cast<float>(x >> 8) / 8388608.0f - 1.0f);
    }
    writeFloatWav(dir.file("noise.wav"), 48000, noise);
    CaptureHandle plain, denoised;
    std::string log = stderrOf([&] {
        plain.p = wrapper_audio_init(16000, 0, nullptr);
        denoised.p = wrapper_audio_init(16000, 1, nullptr);
    });
    ASSERT_NE(plain.p, nullptr) << log;
    ASSERT_NE(denoised.p, nullptr) << log;
    EXPECT_EQ(countOf(log, "capture_rate=48000 output_rate=16000"), 2u) << log;
    Player player(dir.file("noise.wav"), fixtureEnv("VARNEL_PULSE_MIC_SINK"));
    ASSERT_TRUE(player.started());
    // Both contexts hear the same noise; compare their energy once it flows.
    double plainSum = 0, denoisedSum = 0;
    int blocks = 0;
    // 120 reads of 30 ms are 3.6 s, within the 4 s of noise. Of the 50 blocks counted, the first
    // 10 are left out and 40 are summed.
    for (int i = 0; i < 120 && blocks < 50; ++i) {
        // Both contexts are read in every round so that neither builds up a backlog. The plain one
        // decides whether the noise has arrived, because suppression may hold the other's level
        // down.
        Block a = readBlock(plain.p);
        Block b = readBlock(denoised.p);
        ASSERT_EQ(a.n, 480);
        ASSERT_EQ(b.n, 480);
        if (a.rms < 0.03f) continue;  // before the noise arrives
        if (++blocks <= 10) continue;  // the denoiser settles
        plainSum += a.rms * a.rms;
        denoisedSum += b.rms * b.rms;
    }
    ASSERT_GE(blocks, 50) << "the noise never reached the capture source";
    // A quarter of the energy is a drop of about 6 dB.
    EXPECT_LT(denoisedSum, 0.25 * plainSum) << "noise energy with denoise " << denoisedSum << " against " << plainSum;
}

// With noise suppression on, each read also keeps its samples as they were
// before suppression: as many as the read gave, with the noise still in
// them; without suppression there is no second copy.
TEST(CaptureRate, ADenoisedReadKeepsItsUnsuppressedSamples) {
    REQUIRE_PULSE_FIXTURE();
    TempDir dir;
    std::vector<float> noise(48000 * 4);
    uint32_t x = 54321;
    for (float& v : noise) {
        x = x * 1664525u + 1013904223u;
        v = 0.1f * (static_cast<float>(x >> 8) / 8388608.0f - 1.0f);
    }
    writeFloatWav(dir.file("noise.wav"), 48000, noise);
    CaptureHandle plain, denoised;
    std::string log = stderrOf([&] {
        plain.p = wrapper_audio_init(16000, 0, nullptr);
        denoised.p = wrapper_audio_init(16000, 1, nullptr);
    });
    ASSERT_NE(plain.p, nullptr) << log;
    ASSERT_NE(denoised.p, nullptr) << log;
    Player player(dir.file("noise.wav"), fixtureEnv("VARNEL_PULSE_MIC_SINK"));
    ASSERT_TRUE(player.started());
    std::vector<int16_t> copy(kMaxOut);
    double plainSum = 0, denoisedSum = 0, unsuppressedSum = 0;
    int blocks = 0;
    for (int i = 0; i < 120 && blocks < 50; ++i) {
        Block a = readBlock(plain.p);
        // 0 means that the context keeps no copy; a null context gives -1, as checked at the end.
        ASSERT_EQ(wrapper_audio_last_unsuppressed(plain.p, copy.data(), kMaxOut), 0) << "no suppression, no copy";
        Block b = readBlock(denoised.p);
        ASSERT_EQ(b.n, 480);
        ASSERT_EQ(wrapper_audio_last_unsuppressed(denoised.p, copy.data(), kMaxOut), b.n);
        // A smaller room gets only the start of the copy. The energy sum below still covers b.n
        // samples, and those after the first 100 come from the full call just before.
        EXPECT_EQ(wrapper_audio_last_unsuppressed(denoised.p, copy.data(), 100), 100) << "at most max_out";
        if (a.rms < 0.03f) continue;  // before the noise arrives
        if (++blocks <= 10) continue;  // the denoiser settles
        plainSum += a.rms * a.rms;
        denoisedSum += b.rms * b.rms;
        double e = 0;
        for (int k = 0; k < b.n; ++k) e += (copy[k] / 32768.0) * (copy[k] / 32768.0);
        // The mean square of the block, the same measure as a.rms * a.rms, so the sums can be
        // compared.
        unsuppressedSum += e / b.n;
    }
    ASSERT_GE(blocks, 50) << "the noise never reached the capture source";
    EXPECT_LT(denoisedSum, 0.25 * plainSum);
    // Both bounds allow for two separate streams that need not line up exactly. A copy taken after
    // suppression would fall under the lower one, since the denoised sum is below 0.25 of the
    // plain one.
    EXPECT_GT(unsuppressedSum, 0.8 * plainSum) << "the copy keeps the noise: " << unsuppressedSum << " against " << plainSum;
    EXPECT_LT(unsuppressedSum, 1.25 * plainSum);
    EXPECT_EQ(wrapper_audio_last_unsuppressed(nullptr, copy.data(), kMaxOut), -1);
}

// After a stall of the reader the backlog is there to be read at once, in
// reads of up to 100 ms, and none of it is lost.
TEST(CaptureBacklog, AStallIsBufferedAndDrainedWithoutLoss) {
    REQUIRE_PULSE_FIXTURE();
    CaptureHandle ctx;
    ctx.p = wrapper_audio_arm(16000, 0, nullptr);
    ASSERT_NE(ctx.p, nullptr);
    EXPECT_EQ(wrapper_audio_read_available(ctx.p), -1) << "armed, not running";
    ASSERT_EQ(wrapper_audio_open(ctx.p), 0);
    // 300 ms of ordinary reads get the stream flowing before the stall is measured.
    for (int i = 0; i < 10; ++i) ASSERT_EQ(readBlock(ctx.p).n, 480);
    std::string log = stderrOf([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const int32_t backlog = wrapper_audio_read_available(ctx.p);
        // The backlog counts output samples, 16 per ms. A 200 ms stall is 3200, less one 30 ms
        // read (480) as slack: at least 2720.
        EXPECT_GE(backlog, 200 * 16 - 480) << "the stall was not buffered";
        int reads = 0;
        for (int32_t left = backlog; left >= 480 && reads < 10; ++reads) {
            // Asks for no more than is already buffered, 100 ms at most: 3200 waiting samples give
            // a read of 1600, then another. As left is at least 480, the request is never below 30
            // ms.
            const int ms = std::min(100, left / 16);
            EXPECT_EQ(readBlock(ctx.p, ms).n, ms * 16);
            // Asked afresh rather than subtracted, so input that arrived during the drain is
            // counted too.
            left = wrapper_audio_read_available(ctx.p);
        }
        EXPECT_LE(reads, 3);
        EXPECT_LT(wrapper_audio_read_available(ctx.p), 480);
    });
    EXPECT_EQ(log.find("WARN input overflow"), std::string::npos) << log;
}

// A stall longer than the stream's buffer loses input: one WARN line for
// the episode, with the frames lost, and none while reading keeps up.
TEST(CaptureBacklog, AnOverflowIsReportedOncePerEpisode) {
    REQUIRE_PULSE_FIXTURE();
    CaptureHandle ctx;
    ctx.p = wrapper_audio_init(16000, 0, nullptr);
    ASSERT_NE(ctx.p, nullptr);
    // Each read followed by the backlog query, as the audio worker reads.
    auto readAndAsk = [&] {
        ASSERT_EQ(readBlock(ctx.p).n, 480);
        ASSERT_GE(wrapper_audio_read_available(ctx.p), 0);
    };
    std::string steady = stderrOf([&] {
        // 1.2 s of steady reading first, to show that the warning does not appear without a stall.
        for (int i = 0; i < 40; ++i) readAndAsk();
    });
    EXPECT_EQ(steady.find("WARN input overflow"), std::string::npos) << steady;
    std::string log = stderrOf([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        // Reading on for 40 blocks after the stall would expose a warning that repeats with each
        // read.
        for (int i = 0; i < 40; ++i) readAndAsk();
    });
    ASSERT_EQ(countOf(log, "[audio_wrapper] WARN input overflow: потеряно "), 1u) << log;
    // Both find and size count bytes, so the offset lands right after the Cyrillic word, on the
    // number; strtol stops at the first character that is not a digit.
    const size_t at = log.find("потеряно ") + std::string("потеряно ").size();
    const long lost = std::strtol(log.c_str() + at, nullptr, 10);
    // One second at 48 kHz, less what the buffer held.
    EXPECT_GT(lost, 24000) << log;
    // The loss is counted in frames at the capture rate: one second at the 16 kHz output rate
    // would be only 16000, below the lower bound.
    EXPECT_LT(lost, 48000) << log;
}

}  // namespace
