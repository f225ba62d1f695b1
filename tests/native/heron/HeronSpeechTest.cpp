// Real speech through the application's own loader and bindings on the
// staged libheron.so and the converted models: jfk.wav and espeak-ng
// sentences, word error rates by TranscriptMetrics, times, and two decoder
// states working at once.
#include "HeronTestAudio.h"
#include "benchmark/TranscriptMetrics.h"
#include "platform/linux/LinuxNativeLoader.h"
#include "runtime/FfiLoader.h"
#include "runtime/WhisperBindings.h"
#include "stt/EngineConfig.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cstdio>
#include <dlfcn.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <memory>
#include <atomic>
#include <chrono>
#include <thread>

using namespace varnel;

namespace {

// One decoder thread: these cases check texts, times and the abort flag, which
// do not depend on how many threads whisper.cpp splits a decode into, and one
// thread spends the least processor time on them (the CI machine has two
// cores, which parallel tests share).
constexpr int32_t kDecodeThreads = 1;

const char* const kEnglishSentence = "The weather is warm and sunny today, so we will walk to the park after lunch.";
const char* const kRussianSentence = "Сегодня утром мы обсудили план работы на следующую неделю.";

struct Clip {
    std::vector<float> pcm;
    QString reference;
};

struct Segment {
    QString text;
    int64_t t0, t1;
    std::vector<std::pair<int64_t, int64_t>> tokens;
};

// What the process writes to standard error while it lives.
class StderrCapture {
public:
    StderrCapture() {
        std::fflush(stderr);
        saved_ = dup(2);
        file_ = std::tmpfile();
        if (file_ != nullptr) dup2(fileno(file_), 2);
    }
    ~StderrCapture() {
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        if (file_ != nullptr) std::fclose(file_);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    QString text() const {
        std::fflush(stderr);
        if (file_ == nullptr) return {};
        std::string out;
        std::rewind(file_);
        char buf[4096];
        for (size_t got; (got = std::fread(buf, 1, sizeof buf, file_)) > 0;) out.append(buf, got);
        std::fseek(file_, 0, SEEK_END);
        return QString::fromStdString(out);
    }

private:
    int saved_ = -1;
    std::FILE* file_ = nullptr;
};

class HeronSpeech : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        env_ = new test::UserDirsSandbox();
        const QString assets = test::buildDir() + "/assets/";
        loader_ = new FfiLoader(std::make_shared<LinuxNativeLoader>(),
                                RuntimePathResolver(env_->path("runtime"), assets));
        try {
            bindings_ = new WhisperBindings(*loader_);
        } catch (const std::exception& e) {
            bindError_ = e.what();
        }
        clips_ = new std::map<std::string, Clip>;
        (*clips_)["jfk"] = {heron::test::readWav16k(heron::test::jfkWavPath()), heron::test::kJfkText};
        const std::string en = env_->path("en.wav").toStdString();
        const std::string ru = env_->path("ru.wav").toStdString();
        if (heron::test::synthesize(kEnglishSentence, "en-us", en)) {
            (*clips_)["en"] = {heron::test::readWav16k(en), kEnglishSentence};
        }
        if (heron::test::synthesize(kRussianSentence, "ru", ru)) {
            (*clips_)["ru"] = {heron::test::readWav16k(ru), QString::fromUtf8(kRussianSentence)};
        }
    }
    static void TearDownTestSuite() {
        delete clips_;
        delete bindings_;
        delete loader_;
        delete env_;
    }
    void SetUp() override { ASSERT_NE(bindings_, nullptr) << "libheron did not bind: " << bindError_; }

    static const Clip& clip(const std::string& id) {
        static const Clip none;
        auto it = clips_->find(id);
        EXPECT_TRUE(it != clips_->end() && !it->second.pcm.empty()) << "no audio for " << id;
        return it == clips_->end() ? none : it->second;
    }

    static void* load(const char* model) {
        void* ctx = bindings_->init(heron::test::modelPath(model).c_str());
        EXPECT_NE(ctx, nullptr) << model;
        return ctx;
    }

    static std::vector<Segment> readContext(void* ctx) {
        std::vector<Segment> out;
        WhisperBindings& b = *bindings_;
        for (int32_t s = 0; s < b.nSegments(ctx); ++s) {
            Segment seg{QString::fromUtf8(b.getSegmentText(ctx, s)), b.getSegmentT0(ctx, s), b.getSegmentT1(ctx, s), {}};
            for (int32_t t = 0; t < b.nTokens(ctx, s); ++t) seg.tokens.emplace_back(b.getTokenT0(ctx, s, t), b.getTokenT1(ctx, s, t));
            out.push_back(seg);
        }
        return out;
    }

    static QString readState(void* state) {
        QString text;
        for (int32_t s = 0; s < bindings_->nSegmentsFromState(state); ++s) {
            text += QString::fromUtf8(bindings_->getSegmentTextFromState(state, s));
        }
        return text.trimmed();
    }

    static QString join(const std::vector<Segment>& segs) {
        QString text;
        for (const Segment& s : segs) text += s.text;
        return text.trimmed();
    }

    static QString transcribe(void* ctx, const Clip& c, const char* language) {
        EXPECT_EQ(bindings_->transcribe(ctx, const_cast<float*>(c.pcm.data()), int32_t(c.pcm.size()), language, kDecodeThreads), 0);
        return join(readContext(ctx));
    }

    static test::UserDirsSandbox* env_;
    static FfiLoader* loader_;
    static WhisperBindings* bindings_;
    static std::string bindError_;
    static std::map<std::string, Clip>* clips_;
};
test::UserDirsSandbox* HeronSpeech::env_ = nullptr;
FfiLoader* HeronSpeech::loader_ = nullptr;
WhisperBindings* HeronSpeech::bindings_ = nullptr;
std::string HeronSpeech::bindError_;
std::map<std::string, Clip>* HeronSpeech::clips_ = nullptr;

TEST_F(HeronSpeech, TheRealBindingsBindEveryGroupAndNoWhisperSymbolIsGlobal) {
    EXPECT_TRUE(bindings_->hasSegmentTimes());
    EXPECT_TRUE(bindings_->hasTokens());
    EXPECT_TRUE(bindings_->hasStates());
    EXPECT_NE(bindings_->transcribeWithPrompt, nullptr);
    EXPECT_NE(bindings_->transcribeTuned, nullptr);
    EXPECT_NE(bindings_->transcribeWindowed, nullptr);
    EXPECT_NE(bindings_->getTokenPFromState, nullptr);
    EXPECT_NE(bindings_->getTokenTextFromState, nullptr);
    // The stack is mapped, but only libheron sees it.
    EXPECT_TRUE(test::readTextFile("/proc/self/maps").contains("libwhisper-1ab89ae8.so.1.8.5"));
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "whisper_init_from_file_with_params"), nullptr);
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "ggml_init"), nullptr);
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "wrapper_init"), nullptr);
}

TEST_F(HeronSpeech, TheEngineConfigurationFindsTheStagedModelsById) {
    const QString assets = test::buildDir() + "/assets/";
    for (const char* id : {"base", "tiny.en", "base-q8_0", "tiny.en-q8_0"}) {
        const auto config = EngineConfig::forType(SttEngineType::whisper, assets, {}, std::nullopt, QString(id));
        ASSERT_TRUE(config.has_value()) << id;
        EXPECT_EQ(QFileInfo(config->modelPath).fileName(), QString("ggml-%1.bin").arg(id));
        EXPECT_TRUE(QFileInfo(config->modelPath).isFile()) << config->modelPath.toStdString();
    }
}

struct WerCase {
    const char* model;
    const char* clip;
    const char* language;
    double bound;
};

class HeronWer : public HeronSpeech, public ::testing::WithParamInterface<WerCase> {};

TEST_P(HeronWer, StaysWithinItsBound) {
    const WerCase& c = GetParam();
    const Clip& audio = clip(c.clip);
    ASSERT_FALSE(audio.pcm.empty());
    void* ctx = load(c.model);
    ASSERT_NE(ctx, nullptr);
    const QString text = transcribe(ctx, audio, c.language);
    bindings_->free(ctx);
    const TranscriptMetrics m = TranscriptMetrics::compute(audio.reference, text);
    RecordProperty("wer", m.werPercent().toStdString());
    EXPECT_LE(m.wer, c.bound) << c.model << " on " << c.clip << ": \"" << text.toStdString() << "\"";
}

INSTANTIATE_TEST_SUITE_P(
    Heron, HeronWer,
    ::testing::Values(WerCase{"ggml-base.bin", "jfk", "en", 0.10}, WerCase{"ggml-base-q8_0.bin", "jfk", "en", 0.10},
                      WerCase{"ggml-tiny.en.bin", "jfk", "en", 0.10},
                      WerCase{"ggml-tiny.en-q8_0.bin", "jfk", "en", 0.10},
                      WerCase{"ggml-base.bin", "en", "en", 0.15}, WerCase{"ggml-base-q8_0.bin", "en", "en", 0.15},
                      WerCase{"ggml-tiny.en.bin", "en", nullptr, 0.35},
                      WerCase{"ggml-tiny.en-q8_0.bin", "en", "", 0.35}),
    [](const auto& info) {
        QString name = QString("%1_%2").arg(info.param.model, info.param.clip);
        return name.replace(QRegularExpression("[^A-Za-z0-9]"), "_").toStdString();
    });

// The encoder window the short dictation uses (the clip and a margin, at
// least 10 s) keeps the text; a raised abort flag stops the decode, whether
// raised before it starts or while it runs.
TEST_F(HeronSpeech, AWindowedDecodeKeepsTheTextAndTheAbortFlagStopsIt) {
    const Clip& audio = clip("en");
    ASSERT_FALSE(audio.pcm.empty());
    void* ctx = load("ggml-base.bin");
    ASSERT_NE(ctx, nullptr);
    WhisperBindings& b = *bindings_;
    float* pcm = const_cast<float*>(audio.pcm.data());
    const auto n = int32_t(audio.pcm.size());
    for (const int32_t fallback : {1, 0}) {
        ASSERT_EQ(b.transcribeWindowed(ctx, pcm, n, "en", kDecodeThreads, 0.0f, 0, 1, nullptr, 10000, fallback, nullptr), 0);
        const QString text = join(readContext(ctx));
        const TranscriptMetrics m = TranscriptMetrics::compute(audio.reference, text);
        EXPECT_LE(m.wer, 0.15) << "fallback " << fallback << ": \"" << text.toStdString() << "\"";
    }

    int32_t abort = 1;
    EXPECT_NE(b.transcribeWindowed(ctx, pcm, n, "en", kDecodeThreads, 0.0f, 0, 1, nullptr, 10000, 0, &abort), 0);

    // The flag is read inside the encoder's graph, not only once the encoder
    // is through: under a raised flag whisper.cpp reports the encoder failed
    // (its error line reaches standard error through libheron's log
    // callback), where the same decode with the flag down encodes.
    for (const int32_t raised : {0, 1}) {
        abort = raised;
        const StderrCapture err;
        const int32_t rc = b.transcribeWindowed(ctx, pcm, n, "en", kDecodeThreads, 0.0f, 0, 1, nullptr, 10000, 0, &abort);
        const QString lines = err.text();
        EXPECT_EQ(rc != 0, raised == 1) << "flag " << raised;
        EXPECT_EQ(lines.contains("failed to encode"), raised == 1) << lines.toStdString();
    }

    // Raised from another thread once the decode is under way: the call
    // returns failed (a decode that finished first would return 0 with text,
    // so the clip is made long enough to be still running).
    std::vector<float> longer;
    for (int i = 0; i < 3; ++i) longer.insert(longer.end(), audio.pcm.begin(), audio.pcm.end());
    abort = 0;
    std::atomic<bool> started{false};
    std::thread raiser([&] {
        while (!started.load()) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        __atomic_store_n(&abort, 1, __ATOMIC_RELAXED);
    });
    started = true;
    const int32_t rc = b.transcribeWindowed(ctx, longer.data(), int32_t(longer.size()), "en", 1, 0.0f, 0, 1, nullptr,
                                            0, 1, &abort);
    raiser.join();
    EXPECT_NE(rc, 0);
    b.free(ctx);
}

// An encoder window that ends inside a block of the decoder's cross
// attention (10.3 s, past two blocks of 5.12 s) hears its own audio only, not
// what the earlier decodes of the same context left in the rest of that
// block: a four-sentence clip after 10.24 s decodes of other clips keeps
// every sentence, in both models.
TEST_F(HeronSpeech, AWindowEndingInsideABlockHearsOnlyItsOwnAudio) {
    const char* text = "Please remember to buy milk and bread on the way home. Please turn off the lights when you "
                       "leave the room. I will call you back after lunch to talk about the plan. See you tomorrow.";
    const std::string path = env_->path("four.wav").toStdString();
    ASSERT_TRUE(heron::test::synthesize(text, "en-us", path));
    std::vector<float> four = heron::test::readWav16k(path);
    ASSERT_GT(four.size(), std::size_t(16000 * 95 / 10));
    const Clip& en = clip("en");
    const Clip& ru = clip("ru");
    ASSERT_FALSE(en.pcm.empty());
    ASSERT_FALSE(ru.pcm.empty());
    WhisperBindings& b = *bindings_;
    for (const char* model : {"ggml-base-q8_0.bin", "ggml-base.bin"}) {
        void* ctx = load(model);
        ASSERT_NE(ctx, nullptr);
        for (int round = 0; round < 2; ++round) {
            for (const auto& [c, language] : {std::pair{&ru, "ru"}, std::pair{&en, "en"}}) {
                ASSERT_EQ(b.transcribeWindowed(ctx, const_cast<float*>(c->pcm.data()), int32_t(c->pcm.size()), language,
                                               kDecodeThreads, 0.0f, 0, 1, nullptr, 10240, 0, nullptr),
                          0);
            }
        }
        ASSERT_EQ(b.transcribeWindowed(ctx, four.data(), int32_t(four.size()), "en", kDecodeThreads, 0.0f, 0, 1,
                                       nullptr, 10300, 0, nullptr),
                  0);
        const QString decoded = join(readContext(ctx));
        const double wer = TranscriptMetrics::compute(QString::fromUtf8(text), decoded).wer;
        std::printf("[figures] %s, 10.3 s window after 10.24 s ones: WER=%.3f \"%s\"\n", model, wer,
                    decoded.toUtf8().constData());
        EXPECT_LE(wer, 0.05) << model << ": \"" << decoded.toStdString() << "\"";
        b.free(ctx);
    }
}

// The bounded pass: unbounded it gives the windowed decode's text with its
// figures; a budget stops it at the budget with the text so far kept; its
// time limit and the abort flag stop it with their own codes.
TEST_F(HeronSpeech, ABoundedPassKeepsItsTextWithinTheBudgetAndStopsAtItsLimits) {
    const Clip& audio = clip("en");
    ASSERT_FALSE(audio.pcm.empty());
    void* ctx = load("ggml-base.bin");
    ASSERT_NE(ctx, nullptr);
    WhisperBindings& b = *bindings_;
    ASSERT_NE(b.transcribeBounded, nullptr);
    float* pcm = const_cast<float*>(audio.pcm.data());
    const auto n = int32_t(audio.pcm.size());

    HeronPassFigures whole;
    ASSERT_EQ(b.transcribeBounded(ctx, pcm, n, "en", kDecodeThreads, 0.0f, 0, 1, nullptr, 10000, 0, 0, nullptr, &whole), 0);
    const QString full = join(readContext(ctx));
    EXPECT_LE(TranscriptMetrics::compute(audio.reference, full).wer, 0.15) << full.toStdString();
    EXPECT_GT(whole.tokens, 10);
    EXPECT_EQ(whole.budgetReached, 0);
    EXPECT_EQ(whole.windows, 1);
    EXPECT_LT(whole.avgLogprob, 0.0f);
    EXPECT_GT(whole.avgLogprob, -1.0f);

    const int32_t budget = whole.tokens / 2;
    HeronPassFigures cut;
    ASSERT_EQ(b.transcribeBounded(ctx, pcm, n, "en", kDecodeThreads, 0.0f, 0, 1, nullptr, 10000, budget, 0, nullptr, &cut), 0);
    const QString half = join(readContext(ctx));
    EXPECT_EQ(cut.budgetReached, 1);
    EXPECT_LE(cut.tokens, budget);
    // The words decoded before the budget are kept, and are the start of
    // the whole text.
    ASSERT_FALSE(half.isEmpty());
    EXPECT_LT(half.size(), full.size());
    EXPECT_TRUE(full.startsWith(half.left(half.size() - 2))) << half.toStdString() << " | " << full.toStdString();

    HeronPassFigures late;
    EXPECT_EQ(b.transcribeBounded(ctx, pcm, n, "en", 1, 0.0f, 0, 1, nullptr, 10000, 0, 1, nullptr, &late), -3);
    EXPECT_LT(late.elapsedMs, 1000);
    int32_t abort = 1;
    EXPECT_EQ(b.transcribeBounded(ctx, pcm, n, "en", kDecodeThreads, 0.0f, 0, 1, nullptr, 10000, 0, 0, &abort, nullptr), -2);
    EXPECT_EQ(b.transcribeBounded(nullptr, pcm, n, "en", kDecodeThreads, 0.0f, 0, 1, nullptr, 10000, 0, 0, nullptr, nullptr), -1);
    b.free(ctx);
}

// Between dictations the context lets its decoder state go (the model stays
// loaded): its results with it, and the next decode makes a new state by
// itself or ahead of time, with the same text as before.
TEST_F(HeronSpeech, AReleasedStateTakesItsResultsAndTheNextDecodeMakesANewOne) {
    const Clip& audio = clip("en");
    ASSERT_FALSE(audio.pcm.empty());
    void* ctx = load("ggml-base-q8_0.bin");
    ASSERT_NE(ctx, nullptr);
    WhisperBindings& b = *bindings_;
    ASSERT_NE(b.releaseState, nullptr);
    ASSERT_NE(b.prepareState, nullptr);
    float* pcm = const_cast<float*>(audio.pcm.data());
    const auto n = int32_t(audio.pcm.size());
    ASSERT_EQ(b.transcribeBounded(ctx, pcm, n, "en", kDecodeThreads, 0.0f, 0, 1, nullptr, 10000, 0, 0, nullptr, nullptr), 0);
    const QString first = join(readContext(ctx));
    ASSERT_FALSE(first.isEmpty());

    b.releaseState(ctx);
    b.releaseState(ctx);  // twice: nothing more to let go
    EXPECT_EQ(b.nSegments(ctx), 0);
    EXPECT_STREQ(b.getSegmentText(ctx, 0), "");
    EXPECT_EQ(b.nTokens(ctx, 0), 0);
    EXPECT_STREQ(b.getTokenText(ctx, 0, 0), "");

    // Made again by the decode itself.
    HeronPassFigures f;
    ASSERT_EQ(b.transcribeBounded(ctx, pcm, n, "en", kDecodeThreads, 0.0f, 0, 1, nullptr, 10000, 0, 0, nullptr, &f), 0);
    EXPECT_EQ(join(readContext(ctx)), first);
    EXPECT_LT(f.avgLogprob, 0.0f);
    // Made ahead of the decode.
    b.releaseState(ctx);
    EXPECT_EQ(b.prepareState(ctx), 0);
    EXPECT_EQ(b.prepareState(ctx), 0);
    EXPECT_EQ(b.transcribe(ctx, pcm, n, "en", kDecodeThreads), 0);
    EXPECT_EQ(join(readContext(ctx)), first);

    EXPECT_EQ(b.prepareState(nullptr), -1);
    b.releaseState(nullptr);
    b.free(ctx);
}

// A beam search through the bounded entry keeps the words: every beam is held
// to the budget on its own, and the pass's figures are the kept beam's.
TEST_F(HeronSpeech, ABoundedBeamSearchKeepsTheWordsOfTheGreedyPass) {
    const Clip& audio = clip("en");
    ASSERT_FALSE(audio.pcm.empty());
    void* ctx = load("ggml-base-q8_0.bin");
    ASSERT_NE(ctx, nullptr);
    WhisperBindings& b = *bindings_;
    float* pcm = const_cast<float*>(audio.pcm.data());
    const auto n = int32_t(audio.pcm.size());
    const int32_t budget = 24 + n * 15 / 16000;
    HeronPassFigures greedy, beam;
    ASSERT_EQ(b.transcribeBounded(ctx, pcm, n, "en", 2, 0.0f, 0, 1, nullptr, 10000, budget, 0, nullptr, &greedy), 0);
    const QString greedyText = join(readContext(ctx));
    ASSERT_EQ(b.transcribeBounded(ctx, pcm, n, "en", 2, 0.0f, 3, 1, nullptr, 10000, budget, 0, nullptr, &beam), 0);
    const QString beamText = join(readContext(ctx));
    EXPECT_LE(TranscriptMetrics::compute(audio.reference, beamText).wer,
              TranscriptMetrics::compute(audio.reference, greedyText).wer)
        << beamText.toStdString() << " | " << greedyText.toStdString();
    EXPECT_EQ(beam.budgetReached, 0);
    EXPECT_EQ(beam.loopCut, 0);
    b.free(ctx);
}

TEST_F(HeronSpeech, RussianWithBaseGivesCyrillicText) {
    const Clip& audio = clip("ru");
    ASSERT_FALSE(audio.pcm.empty());
    for (const char* model : {"ggml-base.bin", "ggml-base-q8_0.bin"}) {
        void* ctx = load(model);
        ASSERT_NE(ctx, nullptr);
        const QString text = transcribe(ctx, audio, "ru");
        bindings_->free(ctx);
        const TranscriptMetrics m = TranscriptMetrics::compute(audio.reference, text);
        RecordProperty(std::string("wer_") + model, m.werPercent().toStdString());
        std::cout << model << " ru: \"" << text.toStdString() << "\" WER " << m.werPercent().toStdString() << "\n";
        EXPECT_TRUE(text.contains(QRegularExpression("[А-Яа-яЁё]{3,}"))) << text.toStdString();
    }
}

TEST_F(HeronSpeech, SegmentAndTokenTimesAreOrderedAndWithinTheAudio) {
    const Clip& audio = clip("jfk");
    ASSERT_FALSE(audio.pcm.empty());
    const int64_t duration = int64_t(audio.pcm.size()) * 100 / 16000 + 1;  // 10 ms units, rounded up
    void* ctx = load("ggml-tiny.en.bin");
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(bindings_->transcribeTuned(ctx, const_cast<float*>(audio.pcm.data()), int32_t(audio.pcm.size()), "en",
                                         kDecodeThreads, 0.0f, 0, 1, nullptr),
              0);
    const std::vector<Segment> segs = readContext(ctx);
    bindings_->free(ctx);
    ASSERT_FALSE(segs.empty());
    int64_t last = 0;
    for (const Segment& s : segs) {
        EXPECT_LE(last, s.t0);
        EXPECT_LE(s.t0, s.t1);
        EXPECT_LE(s.t1, duration);
        last = s.t1;
        ASSERT_FALSE(s.tokens.empty());
        for (const auto& [t0, t1] : s.tokens) {
            EXPECT_LE(0, t0);
            EXPECT_LE(t0, t1);
            EXPECT_LE(t1, duration);
        }
    }
    EXPECT_GT(segs.back().t1, duration / 2);  // the times span the speech
}

TEST_F(HeronSpeech, TwoStatesInTwoThreadsGiveTheSerialTexts) {
    const Clip& a = clip("jfk");
    const Clip& b = clip("en");
    ASSERT_FALSE(a.pcm.empty());
    ASSERT_FALSE(b.pcm.empty());
    void* ctx = load("ggml-tiny.en-q8_0.bin");
    ASSERT_NE(ctx, nullptr);
    void* sa = bindings_->initState(ctx);
    void* sb = bindings_->initState(ctx);
    ASSERT_NE(sa, nullptr);
    ASSERT_NE(sb, nullptr);
    auto run = [&](void* state, const Clip& c) {
        return bindings_->transcribeWithState(ctx, state, const_cast<float*>(c.pcm.data()), int32_t(c.pcm.size()),
                                              "en", kDecodeThreads);
    };
    ASSERT_EQ(run(sa, a), 0);
    const QString serialA = readState(sa);
    ASSERT_EQ(run(sb, b), 0);
    const QString serialB = readState(sb);
    ASSERT_FALSE(serialA.isEmpty());
    ASSERT_FALSE(serialB.isEmpty());

    int ra = -1, rb = -1;
    std::thread ta([&] { ra = run(sb, a); });  // swapped: each state now decodes the other clip
    std::thread tb([&] { rb = run(sa, b); });
    ta.join();
    tb.join();
    EXPECT_EQ(ra, 0);
    EXPECT_EQ(rb, 0);
    EXPECT_EQ(readState(sb), serialA);
    EXPECT_EQ(readState(sa), serialB);
    bindings_->freeState(sa);
    bindings_->freeState(sb);
    bindings_->free(ctx);
}

}  // namespace
