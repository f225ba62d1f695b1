// libkestrel through its exported functions (the shared library itself):
// neutral answers to bad input, the init frame, nothing of the runtime's in
// the home folder, and the voice-activity detector on generated probe models
// and on the real Silero model.
#include "KestrelTestSupport.h"
#include "kestrel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <numeric>
#include <unistd.h>
#include <vector>

using namespace kestrel::test;

namespace {

wrapper_stt_ctx* const kSentinel = reinterpret_cast<wrapper_stt_ctx*>(0x1234);

std::vector<float> ramp(int n, float first) {
    std::vector<float> v(n);
    std::iota(v.begin(), v.end(), first);
    return v;
}

// A VAD-only context on a generated probe model.
struct Probe {
    explicit Probe(const std::string& name) {
        EXPECT_EQ(wrapper_stt_vad_init(&ctx, probeModel(name).c_str()), 0) << name;
    }
    ~Probe() { wrapper_stt_free(ctx); }
    float vad(const std::vector<float>& s) { return wrapper_stt_vad(ctx, s.data(), static_cast<int32_t>(s.size())); }
    wrapper_stt_ctx* ctx = nullptr;
};

// The same calls on one probe context per model; the answers of the last call.
std::vector<float> lastAnswers(const std::vector<std::string>& models, const std::vector<std::vector<float>>& calls) {
    std::vector<float> answers;
    for (const auto& m : models) {
        Probe p(m);
        float last = 0;
        for (const auto& c : calls) last = p.vad(c);
        answers.push_back(last);
    }
    return answers;
}

TEST(KestrelBadInput, EveryExportGivesItsNeutralAnswer) {
    StderrCapture err;
    wrapper_stt_ctx* slot = kSentinel;
    EXPECT_EQ(wrapper_stt_init(nullptr, nullptr, "/nonexistent/model", nullptr, nullptr, 0), -1);
    EXPECT_EQ(wrapper_stt_init(&slot, nullptr, nullptr, nullptr, nullptr, 0), -1);
    EXPECT_EQ(wrapper_stt_vad_init(nullptr, probeModel("input_0").c_str()), -1);
    EXPECT_EQ(wrapper_stt_vad_init(&slot, nullptr), -1);
    EXPECT_EQ(slot, kSentinel);
    EXPECT_EQ(err.text(), "") << "init with a NULL slot or model logs nothing";

    float samples[512] = {};
    EXPECT_EQ(wrapper_stt_vad(nullptr, samples, 512), -1.0f);
    wrapper_stt_reset(nullptr);
    EXPECT_EQ(wrapper_stt_init_stream(nullptr), nullptr);
    wrapper_stt_free_stream(nullptr);
    wrapper_stt_reset_stream(nullptr);
    wrapper_stt_free_text(nullptr);
    wrapper_stt_free(nullptr);

    Probe vadOnly("input_0");
    ASSERT_NE(vadOnly.ctx, nullptr);
    EXPECT_EQ(wrapper_stt_vad(vadOnly.ctx, nullptr, 512), -1.0f);
    EXPECT_EQ(wrapper_stt_vad(vadOnly.ctx, samples, 0), -1.0f);
    EXPECT_EQ(wrapper_stt_vad(vadOnly.ctx, samples, -5), -1.0f);
    EXPECT_EQ(wrapper_stt_init_stream(vadOnly.ctx), nullptr);
    wrapper_stt_reset_stream(vadOnly.ctx);

    // Every text export answers a fresh "" to a NULL context, to a VAD-only
    // context, and to NULL samples or a count of 0.
    struct TextCase {
        const char* name;
        std::function<char*(wrapper_stt_ctx*, const float*, int32_t)> call;
    };
    const std::vector<TextCase> texts = {
        {"decode_greedy", [](auto c, auto s, auto n) { return wrapper_stt_decode_greedy(c, s, n); }},
        {"decode_beam", [](auto c, auto s, auto n) { return wrapper_stt_decode_beam(c, s, n, 4, 0.5f, 1.0f); }},
        {"decode_greedy_with_stream",
         [](auto c, auto s, auto n) { return wrapper_stt_decode_greedy_with_stream(c, nullptr, s, n); }},
        {"push_audio", [](auto c, auto s, auto n) { return wrapper_stt_push_audio(c, s, n); }},
    };
    for (const auto& t : texts) {
        for (wrapper_stt_ctx* ctx : {static_cast<wrapper_stt_ctx*>(nullptr), vadOnly.ctx}) {
            for (auto [s, n] : {std::pair<const float*, int>{samples, 512}, {nullptr, 512}, {samples, 0}}) {
                char* text = t.call(ctx, s, n);
                ASSERT_NE(text, nullptr) << t.name;
                EXPECT_STREQ(text, "") << t.name;
                wrapper_stt_free_text(text);  // a heap copy: valgrind and ASan see a double or bad free
            }
        }
    }
}

TEST(KestrelInit, GpuRequestLogsTheFrameOnceAndAMissingModelFailsTheInit) {
    const TempDir dir;
    wrapper_stt_ctx* slot = kSentinel;
    StderrCapture err;
    EXPECT_EQ(wrapper_stt_init(&slot, nullptr, dir.file("model").c_str(), nullptr, nullptr, 1), -1);
    EXPECT_EQ(slot, kSentinel);
    EXPECT_EQ(err.count("[stt_wrapper] Mel filterbank: 64 mels x 257 freqs\n"), 1) << err.text();
    EXPECT_EQ(err.count("[stt_wrapper] KissFFT инициализирован (n_fft=512, O(n log n))\n"), 1);
    EXPECT_EQ(err.count("[stt_wrapper] macOS: CoreML EP пропущен (fragmentation regression, см. [FIX 2026-09-13]) — "
                        "fallback на CPU\n"),
              1);
    EXPECT_EQ(err.count("[stt_wrapper] ASR CreateSession ошибка: "), 1) << "no file beside the name: a CTC model";
    EXPECT_FALSE(err.has("Инициализация завершена"));
    EXPECT_FALSE(err.has("Ресурсы освобождены")) << "a failed init is no free";
}

TEST(KestrelInit, WithoutGpuNoCoreMlLine) {
    const TempDir dir;
    wrapper_stt_ctx* slot = kSentinel;
    StderrCapture err;
    EXPECT_EQ(wrapper_stt_init(&slot, probeModel("input_0").c_str(), dir.file("model").c_str(), nullptr, nullptr, 0),
              -1);
    EXPECT_EQ(slot, kSentinel);
    EXPECT_TRUE(err.has("KissFFT инициализирован"));
    EXPECT_FALSE(err.has("CoreML"));
}

TEST(KestrelVadInit, MissingOrCorruptModelLogsTheErrorLine) {
    const TempDir dir;
    ASSERT_TRUE(writeText(dir.file("corrupt.onnx"), "this is not an ONNX model"));
    for (const std::string& path : {dir.file("missing.onnx"), dir.file("corrupt.onnx")}) {
        wrapper_stt_ctx* slot = kSentinel;
        StderrCapture err;
        EXPECT_EQ(wrapper_stt_vad_init(&slot, path.c_str()), -1) << path;
        EXPECT_EQ(slot, kSentinel);
        EXPECT_TRUE(err.has("[stt_wrapper] vad_init: загрузка VAD: " + path + "\n")) << err.text();
        EXPECT_TRUE(err.has("[stt_wrapper] vad_init: VAD ошибка: ")) << err.text();
        EXPECT_FALSE(err.has("VAD-only контекст создан"));
    }
}

TEST(KestrelVadInit, CreatesAndFreesAVadOnlyContext) {
    StderrCapture err;
    wrapper_stt_ctx* ctx = nullptr;
    ASSERT_EQ(wrapper_stt_vad_init(&ctx, probeModel("sr").c_str()), 0);
    ASSERT_NE(ctx, nullptr);
    EXPECT_TRUE(err.has("[stt_wrapper] vad_init: VAD-only контекст создан (CPU, 2 threads)\n"));
    wrapper_stt_free(ctx);
    EXPECT_TRUE(err.has("[stt_wrapper] Ресурсы освобождены\n"));
}

TEST(KestrelVad, FirstCallSeesSixtyFourZerosThenTheSamples) {
    const auto s = ramp(512, 1.0f);
    EXPECT_EQ(lastAnswers({"input_0", "input_63", "input_64", "input_65", "input_-1", "length"}, {s}),
              (std::vector<float>{0.0f, 0.0f, 1.0f, 2.0f, 512.0f, 576.0f}));
}

TEST(KestrelVad, WorkerFramedCallsReachTheModelAs640WithTheContextRepeated) {
    // The caller sends its own 64-sample context before 512 new samples; the
    // library still prepends the 64 it stored, the same values.
    const auto first = ramp(576, 1.0f);  // 1 … 576
    std::vector<float> second(first.end() - 64, first.end());
    const auto fresh = ramp(512, 1000.0f);
    second.insert(second.end(), fresh.begin(), fresh.end());
    EXPECT_EQ(lastAnswers({"length", "input_0", "input_63", "input_64", "input_127", "input_128"}, {first, second}),
              (std::vector<float>{640.0f, 513.0f, 576.0f, 513.0f, 576.0f, 1000.0f}));
}

TEST(KestrelVad, ShortCallKeepsTheNewestOldContext) {
    // After 512 samples (1 … 512) the context is 449 … 512; a 10-sample call
    // (1001 … 1010) leaves 459 … 512 followed by the ten.
    const auto calls = std::vector<std::vector<float>>{ramp(512, 1.0f), ramp(10, 1001.0f), {7.0f}};
    EXPECT_EQ(lastAnswers({"input_0", "input_53", "input_54", "input_63", "input_64", "length"}, calls),
              (std::vector<float>{459.0f, 512.0f, 1001.0f, 1010.0f, 7.0f, 65.0f}));
    // The 10-sample call itself saw the whole old context.
    EXPECT_EQ(lastAnswers({"input_0", "input_63", "input_64", "length"}, {calls[0], calls[1]}),
              (std::vector<float>{449.0f, 512.0f, 1001.0f, 74.0f}));
}

TEST(KestrelVad, SampleRateInputIs16000) {
    Probe p("sr");
    EXPECT_EQ(p.vad(ramp(512, 0.0f)), 16000.0f);
}

TEST(KestrelVad, StateAdvancesOnlyOnSuccessAndResetZeroesIt) {
    Probe p("mod64");  // fails unless 64 + n is a multiple of 64
    Probe last("state_255");
    const auto frame = ramp(512, 0.0f);
    EXPECT_EQ(p.vad(frame), 0.0f);
    EXPECT_EQ(p.vad(frame), 1.0f);
    EXPECT_EQ(p.vad(ramp(10, 0.0f)), -1.0f);  // run error: the state stays
    EXPECT_EQ(p.vad(frame), 2.0f);
    EXPECT_EQ(last.vad(frame), 0.0f);
    EXPECT_EQ(last.vad(frame), 1.0f);
    StderrCapture err;
    wrapper_stt_reset(p.ctx);
    EXPECT_EQ(err.text(), "[stt_wrapper] VAD state сброшен\n");
    EXPECT_EQ(p.vad(frame), 0.0f);
    // The context is zero again too.
    Probe ctxProbe("input_0");
    ctxProbe.vad(frame);
    wrapper_stt_reset(ctxProbe.ctx);
    EXPECT_EQ(ctxProbe.vad(ramp(512, 5.0f)), 0.0f);
}

// Five failing runs: 0 when each answered -1.0 and only the first three
// logged their line.
int failingRuns() {
    Probe p("fixed");  // "input" is declared [1, 7]
    StderrCapture err;
    const auto frame = ramp(512, 0.0f);
    int wrong = 0;
    std::vector<int> logged;
    for (int i = 0; i < 5; ++i) {
        if (p.vad(frame) != -1.0f) ++wrong;
        logged.push_back(err.count("[stt_wrapper] VAD Run ошибка: "));
    }
    return wrong == 0 && logged == std::vector<int>{1, 2, 3, 3, 3} ? 0 : 1;
}

TEST(KestrelVad, RunErrorsAreLoggedThreeTimesThenSilently) {
    // The counter is process-wide: the calls run in a fresh process of their
    // own (the "threadsafe" style executes the test binary anew).
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(failingRuns()), ::testing::ExitedWithCode(0), "");
}

// What the runtime leaves in a home folder of the process's own after `init`
// (which answers whether it reached the runtime's environment): the paths
// found there, one a line, or what went wrong. HOME and the cache folder point
// into a fresh folder, and an ambient ORT_DISABLE_TELEMETRY is removed: only
// the library itself keeps the runtime from writing there.
std::string homeWritesOf(const std::function<bool()>& init) {
    const TempDir home;
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_CACHE_HOME", home.file(".cache").c_str(), 1);
    unsetenv("ORT_DISABLE_TELEMETRY");
    bool reached = false;
    {
        StderrCapture quiet;  // the init's log lines
        reached = init();
    }
    if (!reached) return "the init did not reach the runtime\n";
    std::string found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path()))
        found += entry.path().string() + "\n";
    return found;
}

TEST(KestrelRuntime, TheFirstEnvironmentWritesNothingIntoTheHomeFolder) {
    // The runtime's telemetry uploader (a worker thread kept to the end of the
    // process, an event store and a device id under the home folder) starts,
    // or not, once: with the first environment of the process. So each case
    // runs in a fresh process of its own (the "threadsafe" style executes the
    // test binary anew).
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        std::function<bool()> init;
    };
    const std::vector<Case> cases = {
        {"VAD-only context made, run and freed",
         [] {
             wrapper_stt_ctx* ctx = nullptr;
             if (wrapper_stt_vad_init(&ctx, probeModel("state_0").c_str()) != 0) return false;
             const auto frame = ramp(576, 0.0f);
             const bool ran = wrapper_stt_vad(ctx, frame.data(), 576) == 0.0f;
             wrapper_stt_free(ctx);
             return ran;
         }},
        {"full init failing on a missing model",
         [] {
             const TempDir dir;
             wrapper_stt_ctx* slot = nullptr;
             StderrCapture err;
             return wrapper_stt_init(&slot, nullptr, dir.file("model").c_str(), nullptr, nullptr, 0) == -1 &&
                    err.has("ASR CreateSession ошибка: ");
         }},
    };
    for (const auto& c : cases) {
        EXPECT_EXIT(
            {
                const std::string writes = homeWritesOf(c.init);
                std::fputs(writes.c_str(), stderr);
                std::_Exit(writes.empty() ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << c.name;
    }
}

// The real Silero v5 model on an espeak-ng sentence followed by one second of
// silence, framed as the audio worker frames it (64 old + 512 new samples).
TEST(KestrelSilero, SpeechScoresHighAndTheSilenceAfterItLow) {
    const TempDir dir;
    const std::string wav = dir.file("speech.wav"), raw = dir.file("speech.f32");
    ASSERT_TRUE(run("espeak-ng -w " + quote(wav) + " 'Please write down this sentence exactly as I say it.'"))
        << "espeak-ng is missing (scripts/setup installs it)";
    ASSERT_TRUE(run("sox " + quote(wav) + " -r 16000 -c 1 -e floating-point -b 32 -t raw " + quote(raw)))
        << "sox is missing (scripts/setup installs it)";
    std::vector<float> audio = readFloats(raw);
    ASSERT_GT(audio.size(), 16000u);
    const size_t speechEnd = audio.size();
    audio.resize(audio.size() + 16000, 0.0f);

    wrapper_stt_ctx* ctx = nullptr;
    ASSERT_EQ(wrapper_stt_vad_init(&ctx, KESTREL_SILERO_MODEL), 0);
    const auto score = [&] {
        std::vector<float> probabilities;
        std::vector<float> input(576, 0.0f);
        for (size_t start = 0; start + 512 <= audio.size(); start += 512) {
            std::copy(audio.begin() + start, audio.begin() + start + 512, input.begin() + 64);
            probabilities.push_back(wrapper_stt_vad(ctx, input.data(), 576));
            std::copy(input.end() - 64, input.end(), input.begin());
        }
        return probabilities;
    };
    const std::vector<float> p = score();
    int voiced = 0, voicedHigh = 0;
    for (size_t f = 0; f < p.size(); ++f) {
        const size_t start = f * 512;
        ASSERT_GE(p[f], 0.0f);
        ASSERT_LE(p[f], 1.0f);
        if (start + 512 <= speechEnd) {
            double energy = 0;
            for (size_t i = start; i < start + 512; ++i) energy += audio[i] * audio[i];
            if (std::sqrt(energy / 512) > 0.03) {
                ++voiced;
                if (p[f] > 0.5f) ++voicedHigh;
            }
        } else if (start >= speechEnd + 200 * 16) {
            EXPECT_LT(p[f], 0.1f) << "silence frame at " << (start - speechEnd) / 16 << " ms after the speech";
        }
    }
    ASSERT_GT(voiced, 30);
    EXPECT_GE(voicedHigh, voiced * 7 / 10) << voicedHigh << " of " << voiced << " voiced frames above 0.5";

    wrapper_stt_reset(ctx);
    const std::vector<float> again = score();
    ASSERT_EQ(again.size(), p.size());
    for (size_t f = 0; f < p.size(); ++f) EXPECT_NEAR(again[f], p[f], 1e-6) << "frame " << f;
    wrapper_stt_free(ctx);
}

// Many VAD-only contexts made, used and freed (valgrind runs this one).
TEST(KestrelVadCycles, HundredInitVadFreeCycles) {
    const std::string model = probeModel("state_0");
    const auto frame = ramp(576, 0.0f);
    for (int i = 0; i < 100; ++i) {
        wrapper_stt_ctx* ctx = nullptr;
        ASSERT_EQ(wrapper_stt_vad_init(&ctx, model.c_str()), 0);
        ASSERT_EQ(wrapper_stt_vad(ctx, frame.data(), 576), 0.0f);
        ASSERT_EQ(wrapper_stt_vad(ctx, frame.data(), 576), 1.0f);
        wrapper_stt_free(ctx);
    }
}

}  // namespace
