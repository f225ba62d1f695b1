// The device list, capability probe, level meter and input volume of the
// staged libosprey.so on the private PulseAudio server. Sources are loaded
// for a test with pactl and unloaded after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "AudioFixture.h"
#include "osprey.h"

using namespace osprey_test;

namespace {

// Compares what the library returns and logs with what pactl reports about the same server. A test
// usually loads a Module, runs the library call inside stderrOf, which hands back the log while
// results leave through captured variables, and then checks both. Modules are declared before the
// meter or capture handles that read them, so the handles leave scope first and the source
// outlives its reader. ScopedEnv redirects later calls to a dead server for one scope. stderrOf
// calls must not be nested, because googletest allows one stderr capture at a time.
std::string stderrOf(const std::function<void()>& body) {
    testing::internal::CaptureStderr();
    body();
    return testing::internal::GetCapturedStderr();
}

// Standard output of a shell command.
std::string outputOf(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    // A command that could not be started looks the same as one that printed nothing: both give an
    // empty string.
    if (!p) return out;
    std::array<char, 512> chunk{};
    size_t n;
    while ((n = fread(chunk.data(), 1, chunk.size(), p)) > 0) out.append(chunk.data(), n);
    // The exit status is dropped, so callers have to judge success from the text.
    pclose(p);
    return out;
}

// Counts matches that do not overlap: "aaa" holds "aa" once, since the search resumes after the
// whole match. The searched text must not be empty, or the position would never advance.
size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// One pactl module, unloaded with the object (or earlier by unload()).
class Module {
public:
    // pactl prints the new module's index on success and a message on stderr otherwise; 2>&1
    // brings both into one string. The arguments pass through the shell, so values with quotes or
    // spaces need shell quoting by the caller.
    explicit Module(const std::string& args) {
        std::string out = outputOf("pactl load-module " + args + " 2>&1");
        index_ = std::atoi(out.c_str());
        // atoi gives 0 both for a real index 0 and for text that is no number, so the first
        // character decides. "0\n" is kept as index 0, while a message starting with a letter sets
        // -1 and is stored for the assertion output.
        if (index_ <= 0 && out.rfind('0', 0) != 0) {
            index_ = -1;
            error_ = out;
        }
    }
    ~Module() { unload(); }
    bool loaded() const { return index_ >= 0; }
    const std::string& error() const { return error_; }
    // Clearing the index makes a second call do nothing, so a test can unload early and the
    // destructor will not send the same index again.
    void unload() {
        if (index_ >= 0) runShell("pactl unload-module " + std::to_string(index_));
        index_ = -1;
    }

private:
    // -1 means nothing is loaded; 0 cannot serve for that because it is a valid module index.
    int index_ = -1;
    std::string error_;
};

// The text belongs to the library, so it is copied before it is handed back through the library's
// own free function. A null result becomes "(null)", which is not JSON and so fails the
// comparisons instead of crashing the test.
std::string listText() {
    char* text = wrapper_audio_list_devices_json();
    std::string s = text ? text : "(null)";
    wrapper_audio_free_text(text);
    return s;
}

// The volume of a source as pactl shows it, e.g. "100%".
std::string pactlVolume(const std::string& source) {
    // Takes the first percentage, hence the first channel's. With the space at 20 and '%' at 23,
    // substr(21, 3) yields "50%". Output without '%' is returned whole so that a failed comparison
    // shows it.
    std::string out = outputOf("pactl get-source-volume " + source);
    size_t pct = out.find('%');
    if (pct == std::string::npos) return out;
    size_t start = out.rfind(' ', pct);
    return out.substr(start + 1, pct - start);
}

// One line per recording stream, counted over every client of the server. Tests therefore compare
// with a count taken beforehand, not with a fixed number.
int sourceOutputs() { return occurrences(outputOf("pactl list short source-outputs"), "\n"); }

// An environment variable set for one scope.
class ScopedEnv {
public:
    // The old value is copied before setenv, which may invalidate the pointer from getenv. had_
    // tells a variable that was unset from one set to an empty string, so the destructor can
    // restore either state.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        if (old) old_ = old;
        setenv(name, value, 1);
    }
    ~ScopedEnv() {
        if (had_)
            setenv(name_.c_str(), old_.c_str(), 1);
        else
            unsetenv(name_.c_str());
    }

private:
    std::string name_;
    std::string old_;
    bool had_ = false;
};

// Closes the meter even when an ASSERT leaves the test early. A test that closes it by hand must
// set p to null, or it would be closed twice.
struct Meter {
    void* p = nullptr;
    ~Meter() {
        if (p) wrapper_audio_meter_close(p);
    }
};

TEST(DeviceList, TheBareFixtureListsItsTwoMonitorsWithTheDefaultMarked) {
    REQUIRE_PULSE_FIXTURE();
    std::string text;
    std::string log = stderrOf([&] { text = listText(); });
    // Compared as raw text, so key order, spacing and entry order count as well. A source left
    // loaded by another test would also fail here.
    EXPECT_EQ(text,
              "[{\"id\":\"PulseAudio:varnel_out.monitor\",\"name\":\"Monitor of VarnelOut\",\"kind\":\"monitor\","
              "\"isDefault\":false},{\"id\":\"PulseAudio:varnel_mic.monitor\",\"name\":\"Monitor of VarnelMicFeed\","
              "\"kind\":\"monitor\",\"isDefault\":true}]");
    EXPECT_NE(log.find("[audio_wrapper] list_devices (PulseAudio): 2 устройств\n"), std::string::npos) << log;
}

TEST(DeviceList, ALoadedSourceIsAnInputUntilItIsUnloaded) {
    REQUIRE_PULSE_FIXTURE();
    // The single quotes are for the shell; the double quote inside them becomes part of the
    // description.
    Module src("module-null-source source_name=varnel_t_desk 'description=Desk\"Mic'");
    ASSERT_TRUE(src.loaded()) << src.error();
    auto list = nlohmann::json::parse(listText());
    // Two fixture monitors plus the new source, which is expected last, at index 2.
    ASSERT_EQ(list.size(), 3u) << list.dump();
    EXPECT_EQ(list[2]["id"], "PulseAudio:varnel_t_desk");
    EXPECT_EQ(list[2]["name"], "Desk\"Mic");
    EXPECT_EQ(list[2]["kind"], "input");
    EXPECT_EQ(list[2]["isDefault"], false);
    EXPECT_NE(listText().find("\"name\":\"Desk\\\"Mic\""), std::string::npos);

    src.unload();
    EXPECT_EQ(listText().find("varnel_t_desk"), std::string::npos);
}

TEST(DeviceList, WithoutAServerTheListFallsBackToAlsaDevices) {
    REQUIRE_PULSE_FIXTURE();
    ScopedEnv dead("PULSE_SERVER", "unix:/tmp/varnel-no-such-pulse-socket");
    std::string text;
    std::string log = stderrOf([&] { text = listText(); });
    EXPECT_NE(log.find("[audio_wrapper] list_devices (ALSA): "), std::string::npos) << log;
    // With exceptions off, malformed text gives a discarded value, which is not an array, so the
    // assertion prints the text. The number of entries is not checked because it depends on the
    // machine's sound cards; an empty array passes.
    auto list = nlohmann::json::parse(text, nullptr, false);
    ASSERT_TRUE(list.is_array()) << text;
    for (const auto& entry : list) {
        EXPECT_EQ(entry["id"].get<std::string>().rfind("ALSA:", 0), 0u) << entry.dump();
        EXPECT_EQ(entry["kind"], "input");
    }
}

TEST(Capabilities, AllThreeBitsOnTheFixtureAndNoSystemAudioWithoutAServer) {
    REQUIRE_PULSE_FIXTURE();
    EXPECT_EQ(wrapper_audio_capabilities(), 7);
    ScopedEnv dead("PULSE_SERVER", "unix:/tmp/varnel-no-such-pulse-socket");
    // -1 has every bit set, so a mask that was never assigned would fail the check of bit 4.
    int32_t mask = -1;
    stderrOf([&] { mask = wrapper_audio_capabilities(); });
    EXPECT_EQ(mask & 4, 0) << mask;
    EXPECT_EQ(mask & 1, 1) << mask;
}

TEST(LevelMeter, ReadsThirtyMillisecondsAtTheSourcesRate) {
    REQUIRE_PULSE_FIXTURE();
    const std::vector<std::pair<int, int>> cases = {{44100, 1323}, {8000, 240}, {48000, 1440}};
    // 30 ms is rate * 3 / 100, e.g. 44100 gives 1323. Each pass reuses the source name, so the
    // meter and then the module must be gone before the next load.
    for (auto [rate, frames] : cases) {
        Module src("module-null-source source_name=varnel_t_rate channels=1 rate=" + std::to_string(rate));
        ASSERT_TRUE(src.loaded()) << src.error();
        Meter m;
        std::string log = stderrOf([&] { m.p = wrapper_audio_meter_open("PulseAudio:varnel_t_rate"); });
        ASSERT_NE(m.p, nullptr) << log;
        EXPECT_NE(log.find("rate=" + std::to_string(rate) + " frames=" + std::to_string(frames)), std::string::npos)
            << log;
        // Silence reads as exactly 0, so the -1 start values show that the call really wrote both
        // results.
        float peak = -1, rms = -1;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(wrapper_audio_meter_read(m.p, &peak, &rms), frames) << "rate " << rate;
            EXPECT_EQ(peak, 0.0f);
            EXPECT_EQ(rms, 0.0f);
        }
        EXPECT_EQ(wrapper_audio_meter_read(m.p, nullptr, nullptr), frames);
    }
}

TEST(LevelMeter, AHalfScaleSineGivesItsPeakAndRms) {
    REQUIRE_PULSE_FIXTURE();
    TempDir dir;
    // At 48 kHz a 1 kHz cycle takes 48 samples, so a read of 1440 frames holds 30 whole cycles and
    // its rms does not depend on where the read begins.
    writeFloatWav(dir.file("sine.wav"), 48000, sine(48000 * 3, 1000, 48000, 0.5f));
    Meter m;
    std::string log = stderrOf([&] { m.p = wrapper_audio_meter_open("PulseAudio:varnel_mic.monitor"); });
    ASSERT_NE(m.p, nullptr) << log;
    Player player(dir.file("sine.wav"), fixtureEnv("VARNEL_PULSE_MIC_SINK"));
    ASSERT_TRUE(player.started());
    int steady = 0, loud = 0;
    for (int i = 0; i < 100 && steady < 20; ++i) {
        float peak = -1, rms = -1;
        ASSERT_EQ(wrapper_audio_meter_read(m.p, &peak, &rms), 1440);
        // Quiet reads before the tone arrives are skipped without being counted. The first two
        // loud reads are skipped too, since the tone may start in the middle of a block; the third
        // is the first one measured.
        if (rms < 0.1f || ++loud < 3) continue;
        ++steady;
        EXPECT_NEAR(peak, 0.5f, 0.5f * 0.02f) << "read " << i;
        // The rms of a sine is its peak divided by the square root of 2: 0.5 / 1.414 = 0.354.
        EXPECT_NEAR(rms, 0.354f, 0.354f * 0.05f) << "read " << i;
    }
    EXPECT_GE(steady, 20) << "the tone never reached the meter";
}

TEST(LevelMeter, ReadsFailOnceTheSourceIsGoneWithOneLine) {
    REQUIRE_PULSE_FIXTURE();
    Module src("module-null-source source_name=varnel_t_gone channels=1 rate=48000");
    ASSERT_TRUE(src.loaded()) << src.error();
    Meter m;
    // The log of the open is captured separately, so the count below covers the reads alone.
    stderrOf([&] { m.p = wrapper_audio_meter_open("PulseAudio:varnel_t_gone"); });
    ASSERT_NE(m.p, nullptr);
    ASSERT_EQ(wrapper_audio_meter_read(m.p, nullptr, nullptr), 1440);
    src.unload();
    std::string log = stderrOf([&] {
        // What arrived before the unload is read first; then the loss shows.
        int failures = 0;
        for (int i = 0; i < 40 && failures < 3; ++i)
            if (wrapper_audio_meter_read(m.p, nullptr, nullptr) == -1) ++failures;
        EXPECT_EQ(failures, 3);
    });
    // Three failed reads must leave a single line, the one saying that further ones are
    // suppressed.
    EXPECT_EQ(occurrences(log, "(далее подавляется)"), 1u) << log;
    EXPECT_NE(log.find("[audio_wrapper] meter_read "), std::string::npos) << log;
}

TEST(LevelMeter, AnUnknownSourceWarnsAndMetersTheDefaultInput) {
    REQUIRE_PULSE_FIXTURE();
    Meter m;
    // The id differs from an existing source in case alone, so the warning shows that the meter
    // matches ids exactly. The volume calls ignore case.
    std::string log = stderrOf([&] { m.p = wrapper_audio_meter_open("PulseAudio:VARNEL_MIC.MONITOR"); });
    ASSERT_NE(m.p, nullptr) << log;
    EXPECT_NE(log.find("[audio_wrapper] WARN device_id 'PulseAudio:VARNEL_MIC.MONITOR' не найден, fallback на default input"),
              std::string::npos)
        << log;
    EXPECT_GT(wrapper_audio_meter_read(m.p, nullptr, nullptr), 0);
    log = stderrOf([&] {
        wrapper_audio_meter_close(m.p);
        m.p = nullptr;
    });
    EXPECT_NE(log.find("[audio_wrapper] meter_close\n"), std::string::npos) << log;
}

TEST(InputVolume, ReadsTheMeanOfTheChannelsOrTheMasterOfAMonoSource) {
    REQUIRE_PULSE_FIXTURE();
    struct Case {
        const char* channels;
        const char* pactlVolumes;
        float expected;
        const char* tag;
    };
    const std::vector<Case> cases = {
        {"2", "40% 60%", 0.5f, "(L/R avg)"},
        {"1", "30%", 0.3f, "(master)"},
        {"2", "100%", 1.0f, "(L/R avg)"},
        {"2", "150%", 1.0f, "(L/R avg)"},  // above 100% reads as the whole range
    };
    for (const auto& c : cases) {
        Module src(std::string("module-null-source source_name=varnel_t_vol channels=") + c.channels);
        ASSERT_TRUE(src.loaded()) << src.error();
        ASSERT_TRUE(runShell(std::string("pactl set-source-volume varnel_t_vol ") + c.pactlVolumes));
        // -2 is neither a volume nor the -1 returned on failure, so a missing result cannot pass
        // for either.
        float vol = -2;
        std::string log = stderrOf([&] { vol = wrapper_audio_input_volume_get("PulseAudio:varnel_t_vol"); });
        EXPECT_NEAR(vol, c.expected, 0.002f) << c.pactlVolumes;
        EXPECT_NE(log.find(std::string(c.tag) + "\n"), std::string::npos) << log;
        EXPECT_NE(log.find("volume_get device='PulseAudio:varnel_t_vol'"), std::string::npos) << log;
    }
}

TEST(InputVolume, SetClampsToTheWholeRangeOnEveryChannel) {
    REQUIRE_PULSE_FIXTURE();
    Module src("module-null-source source_name=varnel_t_vol channels=2");
    ASSERT_TRUE(src.loaded()) << src.error();
    // Values outside 0..1 are limited, not refused: 1.7 gives 100% and -0.2 gives 0%, both with
    // return code 0.
    const std::vector<std::pair<float, std::string>> cases = {{1.7f, "100%"}, {-0.2f, "0%"}, {0.25f, "25%"}};
    for (const auto& [set, shown] : cases) {
        std::string log;
        int32_t rc = -2;
        log = stderrOf([&] { rc = wrapper_audio_input_volume_set("PulseAudio:varnel_t_vol", set); });
        EXPECT_EQ(rc, 0) << log;
        std::string out = outputOf("pactl get-source-volume varnel_t_vol");
        // The leading space keeps "0%" from matching inside "100%". Two matches mean that both
        // channels were set.
        EXPECT_EQ(occurrences(out, " " + shown), 2u) << set << ": " << out;
        EXPECT_NE(log.find("(L=0 R=0)"), std::string::npos) << log;
    }
    Module mono("module-null-source source_name=varnel_t_mono channels=1");
    ASSERT_TRUE(mono.loaded()) << mono.error();
    std::string log = stderrOf([&] { EXPECT_EQ(wrapper_audio_input_volume_set("PulseAudio:varnel_t_mono", 0.5f), 0); });
    EXPECT_NE(log.find("vol=0.500 (master) OK"), std::string::npos) << log;
    EXPECT_EQ(pactlVolume("varnel_t_mono"), "50%");
}

TEST(InputVolume, TheNameMatchesInAnyCaseAndAnUnknownOneFallsBackToTheDefault) {
    REQUIRE_PULSE_FIXTURE();
    Module src("module-null-source source_name=varnel_t_case channels=1");
    ASSERT_TRUE(src.loaded()) << src.error();
    ASSERT_TRUE(runShell("pactl set-source-volume varnel_t_case 20%"));
    // The default input gets a level far from the 20% above, so a fallback cannot be mistaken for
    // a match.
    ASSERT_TRUE(runShell("pactl set-source-volume varnel_mic.monitor 100%"));
    float vol = -2;
    std::string log = stderrOf([&] { vol = wrapper_audio_input_volume_get("PulseAudio:VARNEL_T_Case"); });
    EXPECT_NEAR(vol, 0.2f, 0.002f) << log;
    EXPECT_EQ(log.find("WARN"), std::string::npos) << log;

    log = stderrOf([&] { vol = wrapper_audio_input_volume_get("PulseAudio:no_such_source"); });
    EXPECT_NEAR(vol, 1.0f, 0.002f) << log;
    EXPECT_NE(log.find("[audio_wrapper] WARN volume: device 'PulseAudio:no_such_source' не резолвится, fallback на default input"),
              std::string::npos)
        << log;
    // A null and an empty id both mean the default input.
    EXPECT_NEAR(wrapper_audio_input_volume_get(nullptr), 1.0f, 0.002f);
    EXPECT_NEAR(wrapper_audio_input_volume_get(""), 1.0f, 0.002f);
}

TEST(InputVolume, WithoutAServerThereIsNoVolume) {
    REQUIRE_PULSE_FIXTURE();
    ScopedEnv dead("PULSE_SERVER", "unix:/tmp/varnel-no-such-pulse-socket");
    // Both start at 0, so the -1 results below must come from the calls.
    float vol = 0;
    int32_t rc = 0;
    stderrOf([&] {
        vol = wrapper_audio_input_volume_get(nullptr);
        rc = wrapper_audio_input_volume_set(nullptr, 0.5f);
    });
    EXPECT_EQ(vol, -1.0f);
    EXPECT_EQ(rc, -1);
}

// A source made from a feed sink, as a USB microphone would be: capture of its
// id hears what is played into the feed (each read waiting for its samples),
// the default id does not, and the source is held only from open to release.
class SourceCapture : public testing::Test {
protected:
    void SetUp() override {
        REQUIRE_PULSE_FIXTURE();
        // The feed has to exist first, because the remap source names its monitor as master.
        feed_ = std::make_unique<Module>(
            "module-null-sink sink_name=varnel_t_feed format=float32le rate=48000 channels=1");
        ASSERT_TRUE(feed_->loaded()) << feed_->error();
        remap_ = std::make_unique<Module>(
            "module-remap-source source_name=varnel_t_usb master=varnel_t_feed.monitor channels=1");
        ASSERT_TRUE(remap_->loaded()) << remap_->error();
    }
    void TearDown() override {
        // The reverse of SetUp: the remap source goes before the sink it reads. TearDown also runs
        // after a failed SetUp, where reset on an empty pointer does nothing.
        remap_.reset();
        feed_.reset();
    }
    std::unique_ptr<Module> feed_;
    std::unique_ptr<Module> remap_;
};

// Strongest frequency and rms of 1.5 s of capture while the tone plays.
std::pair<double, double> hear(void* ctx) {
    std::vector<float> all;
    // 50 reads of 30 ms at 16 kHz give about 24000 samples.
    for (int i = 0; i < 50; ++i) {
        std::vector<int16_t> out(16000);
        float rms = 0, peak = 0;
        int n = wrapper_audio_read(ctx, 30, out.data(), static_cast<int32_t>(out.size()), &rms, &peak);
        if (n < 0) break;
        for (int k = 0; k < n; ++k) all.push_back(out[k] / 32767.0f);
    }
    if (all.size() < 16000) return {0.0, 0.0};
    // Just the last second is measured, which leaves out the silence before the tone arrives. The
    // size check above keeps end() - 16000 inside the vector.
    std::vector<float> block(all.end() - 16000, all.end());
    double sum = 0;
    for (float s : block) sum += static_cast<double>(s) * s;
    return {peakFrequency(block, 16000), std::sqrt(sum / block.size())};
}

TEST_F(SourceCapture, TheChosenSourceHearsItsFeedAndTheDefaultHearsSilence) {
    TempDir dir;
    // The two captures are heard one after the other, 1.5 s each, so the tone has to last longer
    // than 3 s.
    writeFloatWav(dir.file("tone.wav"), 48000, sine(48000 * 4, 1000, 48000, 0.5f));
    CaptureHandle chosen;
    CaptureHandle fallback;
    std::string log = stderrOf([&] {
        chosen.p = wrapper_audio_init(16000, 0, "PulseAudio:varnel_t_usb");
        fallback.p = wrapper_audio_init(16000, 1, nullptr);
    });
    ASSERT_NE(chosen.p, nullptr) << log;
    ASSERT_NE(fallback.p, nullptr) << log;
    Player player(dir.file("tone.wav"), "varnel_t_feed");
    ASSERT_TRUE(player.started());
    auto [hz, rms] = hear(chosen.p);
    EXPECT_NEAR(hz, 1000.0, 2.0);
    EXPECT_GT(rms, 0.05);
    auto [defaultHz, defaultRms] = hear(fallback.p);
    (void)defaultHz;
    EXPECT_LT(defaultRms, 0.001);
}

// The source is recorded at 48 kHz whatever its own rate, so the denoiser
// runs on it (a steady tone is what it removes, hence the tone test above
// records without it).
TEST_F(SourceCapture, TheSourceIsRecordedAtTheDenoisersRate) {
    Module slow("module-null-source source_name=varnel_t_slow channels=1 rate=16000");
    ASSERT_TRUE(slow.loaded()) << slow.error();
    CaptureHandle ctx;
    std::string log = stderrOf([&] { ctx.p = wrapper_audio_init(16000, 1, "PulseAudio:varnel_t_slow"); });
    ASSERT_NE(ctx.p, nullptr) << log;
    EXPECT_NE(log.find("ctx_create device='PulseAudio:varnel_t_slow' (source) capture_rate=48000 output_rate=16000 "
                       "denoise=1"),
              std::string::npos)
        << log;
    std::vector<int16_t> out(16000);
    float rms = -1, peak = -1;
    // 30 ms at the 16 kHz output rate is 480 samples, although 1440 are recorded at 48 kHz.
    EXPECT_EQ(wrapper_audio_read(ctx.p, 30, out.data(), 16000, &rms, &peak), 480);
    EXPECT_EQ(rms, 0.0f);
}

TEST_F(SourceCapture, TheSourceIsHeldOnlyBetweenOpenAndRelease) {
    // Taken before arm, so that any stream arm opened would show up as a difference.
    const int before = sourceOutputs();
    CaptureHandle ctx;
    std::string log = stderrOf([&] { ctx.p = wrapper_audio_arm(16000, 1, "PulseAudio:varnel_t_usb"); });
    ASSERT_NE(ctx.p, nullptr) << log;
    EXPECT_EQ(sourceOutputs(), before) << "arm connected a stream";
    ASSERT_EQ(wrapper_audio_open(ctx.p), 0);
    EXPECT_EQ(sourceOutputs(), before + 1);
    EXPECT_GE(wrapper_audio_read_available(ctx.p), 0);
    wrapper_audio_release_stream(ctx.p);
    EXPECT_EQ(sourceOutputs(), before);
    // A released handle reports -1, which differs from the 0 of an open stream with nothing
    // waiting.
    EXPECT_EQ(wrapper_audio_read_available(ctx.p), -1);
    ASSERT_EQ(wrapper_audio_open(ctx.p), 0) << "a released source opens again";
    EXPECT_EQ(sourceOutputs(), before + 1);
}

// A sound that starts just after the open is recorded from its first sample:
// 0.3 s of silence, 1 s of tone, silence, played into the feed right after
// each open (the first capture and one after a release), keeps the tone's
// whole second.
TEST_F(SourceCapture, ASoundPlayedRightAfterTheOpenKeepsItsStart) {
    TempDir dir;
    // 48000 * 3 / 10 is 14400 samples, or 0.3 s. The whole clip lasts 1.6 s, and the 80 reads of
    // 30 ms below cover 2.4 s, so its end is recorded as well.
    std::vector<float> clip(48000 * 3 / 10, 0.0f);
    const std::vector<float> tone = sine(48000, 1000, 48000, 0.5f);
    clip.insert(clip.end(), tone.begin(), tone.end());
    clip.resize(clip.size() + 48000 * 3 / 10, 0.0f);
    writeFloatWav(dir.file("onset.wav"), 48000, clip);
    CaptureHandle ctx;
    std::string log = stderrOf([&] { ctx.p = wrapper_audio_arm(16000, 0, "PulseAudio:varnel_t_usb"); });
    ASSERT_NE(ctx.p, nullptr) << log;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first open" : "open after a release");
        ASSERT_EQ(wrapper_audio_open(ctx.p), 0);
        Player player(dir.file("onset.wav"), "varnel_t_feed");
        ASSERT_TRUE(player.started());
        std::vector<int16_t> all;
        std::vector<int16_t> out(16000);
        stderrOf([&] {
            for (int i = 0; i < 80; ++i) {
                float rms = 0, peak = 0;
                const int n = wrapper_audio_read(ctx.p, 30, out.data(), static_cast<int32_t>(out.size()), &rms, &peak);
                if (n < 0) break;
                all.insert(all.end(), out.begin(), out.begin() + n);
            }
        });
        ASSERT_TRUE(player.wait());
        wrapper_audio_release_stream(ctx.p);
        // first starts at the size, an index no sample has, so it still holds that value if
        // nothing loud is found.
        size_t first = all.size(), last = 0;
        for (size_t k = 0; k < all.size(); ++k) {
            // The tone peaks near 16384, half of full scale, so 3000 separates it from silence.
            // Samples near a zero crossing are skipped too, which moves the measured ends by no
            // more than a few samples.
            if (std::abs(all[k]) < 3000) continue;
            first = std::min(first, k);
            last = k;
        }
        ASSERT_LT(first, all.size()) << "the tone was not heard";
        // 16 samples make one millisecond. The 15 ms tolerance is half a read, so losing one 30 ms
        // block at the start would fail.
        EXPECT_NEAR((last - first) / 16.0, 1000.0, 15.0) << "ms of tone recorded (the first loud sample at "
                                                          << first / 16.0 << " ms of " << all.size() / 16.0 << ")";
    }
}

TEST_F(SourceCapture, ReadsFailOnceTheChosenSourceIsUnloaded) {
    CaptureHandle ctx;
    stderrOf([&] { ctx.p = wrapper_audio_init(16000, 1, "PulseAudio:varnel_t_usb"); });
    ASSERT_NE(ctx.p, nullptr);
    // Unloading through the Module clears its index, so TearDown does not unload it again.
    remap_->unload();
    std::vector<int16_t> out(16000);
    float rms = 0, peak = 0;
    int last = 0;
    stderrOf([&] {
        // Audio that arrived before the unload may still be delivered, so up to 40 reads are
        // allowed before the failure must show.
        for (int i = 0; i < 40 && last >= 0; ++i)
            last = wrapper_audio_read(ctx.p, 30, out.data(), static_cast<int32_t>(out.size()), &rms, &peak);
    });
    EXPECT_EQ(last, -1);
}

// Capture matches ids exactly, as the meter does: the wrong case gives a warning and a working
// handle on the default input, not a null one.
TEST(SourceCaptureId, AnIdInOtherCaseWarnsAndRecordsTheDefaultInput) {
    REQUIRE_PULSE_FIXTURE();
    CaptureHandle ctx;
    std::string log = stderrOf([&] { ctx.p = wrapper_audio_init(16000, 0, "PulseAudio:VARNEL_MIC.MONITOR"); });
    ASSERT_NE(ctx.p, nullptr) << log;
    EXPECT_NE(log.find("[audio_wrapper] WARN device_id 'PulseAudio:VARNEL_MIC.MONITOR' не найден, fallback на default input"),
              std::string::npos)
        << log;
    std::vector<int16_t> out(16000);
    float rms = 0, peak = 0;
    EXPECT_EQ(wrapper_audio_read(ctx.p, 30, out.data(), 16000, &rms, &peak), 480);
}

}  // namespace
