// libsnipe through its four exports on the staged models, and its encoder
// graph against the converter's numpy reference. The speech fixtures are
// espeak-ng voices joined with sox at test time.
#include "KestrelTestSupport.h"
#include "models.h"
#include "snipe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using kestrel::test::quote;
using kestrel::test::readFloats;
using kestrel::test::run;
using kestrel::test::StderrCapture;
using kestrel::test::TempDir;

// Feeds raw 16 kHz floats to the library through its C entry points, copies the JSON reply and
// parses it into turns that are compared with known times. The speech tests render their
// utterances once for the suite, then join them with pauses in a shared temporary folder while
// noting where each one begins and ends. One test goes past the C entry points and compares an
// embedding with stored numbers. The others check refused arguments, refused models and repeated
// rounds of create, process and free.
const std::string kModels = SNIPE_MODEL_DIR;
// Built from kModels, so it has to stay below it: objects at namespace scope in one source file
// are initialised in the order they are written.
const std::string kSegmentation = kModels + "/segmentation.onnx";
const std::string kEmbedding = kModels + "/embedding.onnx";

// The values after the paths are 2 threads, the speaker count, and then the minimum region, the
// cluster threshold and the speech threshold. A count of -1 leaves the number of speakers to the
// library, while 1 puts everything under one speaker. The caller must release the context with
// wrapper_diarization_free.
snipe_ctx* initDefault(int speakers = -1) {
    return wrapper_diarization_init(kSegmentation.c_str(), kEmbedding.c_str(), 2, speakers, 0.9f, 0.3f, 0.5f);
}

struct Turn {
    long long startMs, endMs;
    int speaker;
};

// The reply's turns; the reply is a flat array of flat objects with the
// three integer members in this order.
std::vector<Turn> parseTurns(const std::string& json) {
    std::vector<Turn> turns;
    size_t at = 0;
    while ((at = json.find("{\"start_ms\":", at)) != std::string::npos) {
        Turn t{};
        // The format is matched literally, so extra spaces or another member order make the scan
        // yield fewer than three values. Parsing then stops and the turns read so far are
        // returned, which a test notices through the turn count.
        if (std::sscanf(json.c_str() + at, "{\"start_ms\":%lld,\"end_ms\":%lld,\"speaker\":%d}", &t.startMs, &t.endMs,
                        &t.speaker) != 3)
            break;
        turns.push_back(t);
        // Moves past the opening brace just matched; without it find would return the same object
        // for ever.
        ++at;
    }
    return turns;
}

// Returns an empty string when no reply was set, which differs from the "[]" of a successful run
// without turns. The text is copied before the library's buffer is released, so callers have
// nothing to free.
std::string diarize(snipe_ctx* ctx, const std::vector<float>& x, int32_t* status = nullptr) {
    char* reply = nullptr;
    const int32_t rc = wrapper_diarization_process(ctx, x.data(), static_cast<int32_t>(x.size()), 16000, &reply);
    if (status) *status = rc;
    std::string text = reply ? reply : "";
    wrapper_diarization_free_string(reply);
    return text;
}

// One espeak-ng utterance, trimmed of its leading and trailing silence, as
// raw 16 kHz floats.
std::vector<float> voice(const TempDir& dir, const std::string& name, const std::string& espeakVoice, int pitch,
                         const std::string& text) {
    const std::string wav = dir.file(name + ".wav"), raw = dir.file(name + ".f32");
    // Sox's silence effect trims only the start, so the audio is trimmed, reversed, trimmed again
    // and reversed back. Tight edges matter because the expected turn times are computed from the
    // sample counts. If either program fails the result is empty, and SetUp reports it.
    const bool ok = run("espeak-ng -v " + espeakVoice + " -p " + std::to_string(pitch) + " -s 160 -w " + quote(wav) + " " +
                        quote(text)) &&
                    run("sox " + quote(wav) + " -t f32 -r 16000 -c 1 " + quote(raw) +
                        " silence 1 0.02 0.5% reverse silence 1 0.02 0.5% reverse");
    return ok ? readFloats(raw) : std::vector<float>{};
}

const char* kTextA1 = "The quarterly numbers came in this morning and they look better than we expected.";
const char* kTextB = "I agree, but the shipping delays are still hurting the customers in the north.";
const char* kTextA2 = "Then let us move two people onto logistics before the end of the month.";

struct Joined {
    std::vector<float> samples;
    std::vector<std::pair<double, double>> spans;  // seconds, per utterance
};

// The utterances with 1 s of silence between them, joined by sox.
Joined joinWithPauses(const TempDir& dir, const std::vector<std::vector<float>>& parts) {
    Joined j;
    std::string cmd = "sox";
    double t = 0.0;
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string p = dir.file("part" + std::to_string(i) + ".f32");
        kestrel::test::writeFloats(p, parts[i]);
        if (i) {
            // Only the name goes into the command here; the file itself is written after the loop,
            // before sox runs. No pause precedes the first part, so its span starts at 0.
            cmd += " -t f32 -r 16000 -c 1 " + quote(dir.file("pause.f32"));
            t += 1.0;
        }
        cmd += " -t f32 -r 16000 -c 1 " + quote(p);
        j.spans.push_back({t, t + parts[i].size() / 16000.0});
        t += parts[i].size() / 16000.0;
    }
    kestrel::test::writeFloats(dir.file("pause.f32"), std::vector<float>(16000, 0.0f));
    cmd += " -t f32 " + quote(dir.file("joined.f32"));
    if (run(cmd)) j.samples = readFloats(dir.file("joined.f32"));
    return j;
}

TEST(SnipeEncoder, MatchesTheConvertersNumpyReference) {
    const std::vector<float> check = readFloats(SNIPE_CHECK_FILE);
    // The file holds 160 frames of 40 input values followed by the 256 reference values, 6656
    // floats in all. A wrong size must end the test here, because the code below indexes up to the
    // last of them.
    ASSERT_EQ(check.size(), 160u * 40u + 256u) << "run scripts/setup";
    snipe::Models models(kSegmentation.c_str(), kEmbedding.c_str(), 1);
    const std::vector<float> got = models.embed(check.data(), 1, 160);
    ASSERT_EQ(got.size(), 256u);
    double maxDiff = 0.0, norm = 0.0;
    for (size_t i = 0; i < 256; ++i) {
        maxDiff = std::max(maxDiff, std::fabs(double(got[i]) - check[160 * 40 + i]));
        // Sums the squares, so a unit vector gives 1. It also catches NaN: std::max keeps the old
        // maximum when compared with NaN, but the sum becomes NaN and fails the check below.
        norm += double(got[i]) * got[i];
    }
    EXPECT_LT(maxDiff, 1e-4);
    EXPECT_NEAR(norm, 1.0, 1e-4);
}

class SnipeSpeech : public ::testing::Test {
protected:
    // Rendering starts external programs, so it is done once and the tests share the samples. The
    // first and third utterances use the same voice and pitch and must be heard as one speaker;
    // the second differs in both.
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        a1_ = voice(*dir_, "a1", "en-us", 30, kTextA1);
        b_ = voice(*dir_, "b", "en+f3", 70, kTextB);
        a2_ = voice(*dir_, "a2", "en-us", 30, kTextA2);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        // A fatal failure here skips the test body, but TearDown still runs. That is why ctx_
        // starts as null, a value the free call accepts.
        ASSERT_FALSE(a1_.empty() || b_.empty() || a2_.empty()) << "espeak-ng or sox failed";
        ctx_ = initDefault();
        ASSERT_NE(ctx_, nullptr);
    }
    void TearDown() override { wrapper_diarization_free(ctx_); }

    static TempDir* dir_;
    static std::vector<float> a1_, b_, a2_;
    snipe_ctx* ctx_ = nullptr;
};

TempDir* SnipeSpeech::dir_ = nullptr;
std::vector<float> SnipeSpeech::a1_, SnipeSpeech::b_, SnipeSpeech::a2_;

TEST_F(SnipeSpeech, TwoVoicesGiveTurnsZeroOneZeroAtTheRenderingsJoins) {
    const Joined j = joinWithPauses(*dir_, {a1_, b_, a2_});
    ASSERT_FALSE(j.samples.empty());
    int32_t status = -1;
    const std::string reply = diarize(ctx_, j.samples, &status);
    ASSERT_EQ(status, SNIPE_OK);
    std::printf("[figures] %.1f s of two voices: %s\n", j.samples.size() / 16000.0, reply.c_str());
    const std::vector<Turn> turns = parseTurns(reply);
    ASSERT_EQ(turns.size(), 3u) << reply;
    // The labels themselves are checked, not just the change of speaker: the first voice heard
    // must be 0, so 1, 0, 1 would fail. Start and end may each be 0.3 s off the computed span.
    const int want[3] = {0, 1, 0};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(reply);
        EXPECT_EQ(turns[i].speaker, want[i]);
        EXPECT_NEAR(turns[i].startMs / 1000.0, j.spans[i].first, 0.3);
        EXPECT_NEAR(turns[i].endMs / 1000.0, j.spans[i].second, 0.3);
    }
}

TEST_F(SnipeSpeech, OneVoiceIsOneSpeaker) {
    const Joined j = joinWithPauses(*dir_, {a1_, a2_, a1_});
    const std::string reply = diarize(ctx_, j.samples);
    const std::vector<Turn> turns = parseTurns(reply);
    // Guards the loop below, which would pass without checking anything on an empty list. The
    // number of turns is left open; only their speaker matters.
    ASSERT_FALSE(turns.empty()) << reply;
    for (const Turn& t : turns) EXPECT_EQ(t.speaker, 0) << reply;
}

TEST_F(SnipeSpeech, AFixedCountOfOneJoinsBothVoices) {
    snipe_ctx* one = initDefault(1);
    ASSERT_NE(one, nullptr);
    // The same sequence that gives speakers 0, 1, 0 when the count is left open, so the fixed
    // count alone accounts for the different result.
    const Joined j = joinWithPauses(*dir_, {a1_, b_, a2_});
    const std::vector<Turn> turns = parseTurns(diarize(one, j.samples));
    ASSERT_FALSE(turns.empty());
    for (const Turn& t : turns) EXPECT_EQ(t.speaker, 0);
    wrapper_diarization_free(one);
}

TEST_F(SnipeSpeech, TenSecondsOfSilenceGiveNoTurns) {
    int32_t status = -1;
    EXPECT_EQ(diarize(ctx_, std::vector<float>(10 * 16000, 0.0f), &status), "[]");
    EXPECT_EQ(status, SNIPE_OK);
}

TEST(SnipeArguments, EachBadArgumentHasItsStatusAndLine) {
    snipe_ctx* ctx = initDefault();
    ASSERT_NE(ctx, nullptr);
    const std::vector<float> x(16000, 0.0f);
    // Any non-null value serves, as the pointer is never followed; it only shows whether the call
    // cleared the slot.
    char* reply = reinterpret_cast<char*>(&reply);  // must come back NULL
    struct Case {
        const char* name;
        snipe_ctx* ctx;
        const float* samples;
        int32_t n;
        int32_t rate;
        char** slot;
        int32_t status;
    };
    // Each row spoils one argument and keeps the others valid, so the status can be traced to that
    // argument.
    const Case cases[] = {
        {"NULL context", nullptr, x.data(), 16000, 16000, &reply, SNIPE_ERR_ARGUMENT},
        {"NULL slot", ctx, x.data(), 16000, 16000, nullptr, SNIPE_ERR_ARGUMENT},
        {"NULL samples", ctx, nullptr, 16000, 16000, &reply, SNIPE_ERR_ARGUMENT},
        {"count 0", ctx, x.data(), 0, 16000, &reply, SNIPE_ERR_ARGUMENT},
        {"count -5", ctx, x.data(), -5, 16000, &reply, SNIPE_ERR_ARGUMENT},
        {"rate 8000", ctx, x.data(), 16000, 8000, &reply, SNIPE_ERR_SAMPLE_RATE},
        {"rate 48000", ctx, x.data(), 16000, 48000, &reply, SNIPE_ERR_SAMPLE_RATE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StderrCapture err;
        // Set again for each row, since the previous call has cleared it and a call that left the
        // slot alone would otherwise pass.
        reply = reinterpret_cast<char*>(&reply);
        EXPECT_EQ(wrapper_diarization_process(c.ctx, c.samples, c.n, c.rate, c.slot), c.status);
        if (c.slot) EXPECT_EQ(reply, nullptr);
        EXPECT_TRUE(err.has("[snipe] process: ")) << err.text();
    }
    wrapper_diarization_free(ctx);
    wrapper_diarization_free(nullptr);
    wrapper_diarization_free_string(nullptr);
}

TEST(SnipeArguments, InitRefusesMissingModelsAndBadValues) {
    struct Case {
        const char* name;
        const char* seg;
        const char* emb;
        int32_t threads;
        float minRegion, cluster, speech;
    };
    const std::string missing = kModels + "/no-such-model.onnx";
    // Every row has one bad value among otherwise accepted ones. The fourth names a file that
    // exists and loads elsewhere as a model but has the wrong role, so a check for the file alone
    // would not refuse it.
    const Case cases[] = {
        {"NULL segmentation", nullptr, kEmbedding.c_str(), 2, 0.9f, 0.3f, 0.5f},
        {"NULL embedding", kSegmentation.c_str(), nullptr, 2, 0.9f, 0.3f, 0.5f},
        {"missing embedding", kSegmentation.c_str(), missing.c_str(), 2, 0.9f, 0.3f, 0.5f},
        {"segmentation as embedding", kSegmentation.c_str(), kSegmentation.c_str(), 2, 0.9f, 0.3f, 0.5f},
        {"threads 65", kSegmentation.c_str(), kEmbedding.c_str(), 65, 0.9f, 0.3f, 0.5f},
        {"speech threshold 1", kSegmentation.c_str(), kEmbedding.c_str(), 2, 0.9f, 0.3f, 1.0f},
        {"NaN cluster threshold", kSegmentation.c_str(), kEmbedding.c_str(), 2, 0.9f, NAN, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StderrCapture err;
        snipe_ctx* ctx = wrapper_diarization_init(c.seg, c.emb, c.threads, -1, c.minRegion, c.cluster, c.speech);
        EXPECT_EQ(ctx, nullptr);
        // Does nothing when init refused as expected; if it wrongly succeeded, the context is
        // still released.
        wrapper_diarization_free(ctx);
        EXPECT_TRUE(err.has("[snipe] init: ")) << err.text();
    }
}

TEST(SnipeCycles, InitProcessFreeLeavesNothingBehind) {
    std::vector<float> x(3 * 16000);
    for (size_t i = 0; i < x.size(); ++i) x[i] = 0.1f * std::sin(2 * M_PI * 220.0 * i / 16000.0);
    // Each round builds a new context after the previous one was freed, so state left over from an
    // earlier round would show up here. The input is 3 s of a quiet 220 Hz tone, and only the
    // status and the start of the reply are checked, since a tone has no agreed turns.
    for (int i = 0; i < 3; ++i) {
        snipe_ctx* ctx = initDefault();
        ASSERT_NE(ctx, nullptr);
        int32_t status = -1;
        const std::string reply = diarize(ctx, x, &status);
        EXPECT_EQ(status, SNIPE_OK);
        EXPECT_EQ(reply.front(), '[');
        wrapper_diarization_free(ctx);
    }
}

}  // namespace
