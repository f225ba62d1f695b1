// The real libgrebe over llama.cpp with the small SmolLM2-135M chat model,
// through the worker and its client; and a whisper decode next to a
// generation in one process (their two ggml stacks never meet).
#include "HeronTestAudio.h"
#include "LlmTestSupport.h"

#include "core/Async.h"
#include "core/WorkerPort.h"
#include "llm/LlamaIsolateService.h"
#include "llm/LlmPrompt.h"
#include "platform/linux/LinuxNativeLoader.h"
#include "runtime/FfiLoader.h"
#include "runtime/WhisperBindings.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QRegularExpression>
#include <dlfcn.h>
#include <gtest/gtest.h>

using namespace varnel;

namespace {

QString llamaFolder() { return test::buildDir() + "/assets/libs-llama"; }
QString modelPath() { return QStringLiteral(VARNEL_SMOLLM2_MODEL); }

QString englishPrompt() {
    return LlmPrompt::chatMl("You are a helpful assistant.", "Name one colour of the sky, in one short sentence.");
}

template <typename T>
QString failureOf(QFuture<T> f, int ms = 900000) {
    try {
        awaitFuture(f, ms);
    } catch (const std::exception& e) {
        return errorText(e);
    }
    return QStringLiteral("<no failure>");
}

struct LlamaModel : ::testing::Test {
    test::UserDirsSandbox users;
    test::StdoutCapture out;

    void SetUp() override {
        ASSERT_TRUE(QFile::exists(modelPath())) << "run scripts/setup: " << modelPath().toStdString();
        ASSERT_TRUE(QFile::exists(llamaFolder() + "/libgrebe.so"));
    }
    std::unique_ptr<LlamaIsolateService> started(int nCtx = 2048) {
        // A shared, busy machine can be far slower than the app's limit
        // assumes; these tests check answers, not speed.
        LlamaIsolateService::Options o;
        o.generateTimeoutMs = 900000;
        auto s = std::make_unique<LlamaIsolateService>(o);
        awaitFuture(s->start(llamaFolder(), modelPath(), nCtx, 0), 900000);
        return s;
    }
};

}  // namespace

TEST_F(LlamaModel, AnswersTheSameTextTwiceAndStopsAtTheTokenLimit) {
    auto s = started();
    EXPECT_TRUE(out.hasLine("[llama] Isolate готов"));
    const QString a = awaitFuture(s->generate(englishPrompt(), 64, 0.3), 900000);
    const QString b = awaitFuture(s->generate(englishPrompt(), 64, 0.3), 900000);
    EXPECT_FALSE(a.trimmed().isEmpty());
    EXPECT_FALSE(a.contains("<|im_end|>")) << a.toStdString();
    EXPECT_FALSE(a.contains(QChar::ReplacementCharacter)) << "not UTF-8: " << a.toStdString();
    EXPECT_EQ(a, b) << "a fixed seed gives the same answer";
    const QString one = awaitFuture(s->generate(englishPrompt(), 1, 0.3), 900000);
    EXPECT_LT(one.size(), a.size()) << one.toStdString() << " / " << a.toStdString();

    awaitFuture(s->dispose(), 20000);
    EXPECT_TRUE(out.hasLine("[llama-isolate] GPU-память освобождена"));
}

// GREBE_MAX_TOKENS lowers a request's limit, never raises it, and is read
// at every request.
TEST_F(LlamaModel, TheTokenCapOfTheEnvironmentEndsAnAnswerEarlier) {
    auto s = started();
    const QString one = awaitFuture(s->generate(englishPrompt(), 1, 0.3), 900000);
    const QString full = awaitFuture(s->generate(englishPrompt(), 64, 0.3), 900000);
    ASSERT_LT(one.size(), full.size()) << one.toStdString() << " / " << full.toStdString();
    test::EnvGuard env;
    for (const char* unused : {"0", "-3", "many"}) {
        env.set("GREBE_MAX_TOKENS", QString::fromLatin1(unused));
        EXPECT_EQ(awaitFuture(s->generate(englishPrompt(), 64, 0.3), 900000), full) << unused;
    }
    env.set("GREBE_MAX_TOKENS", QStringLiteral("1"));
    EXPECT_EQ(awaitFuture(s->generate(englishPrompt(), 64, 0.3), 900000), one);
    env.set("GREBE_MAX_TOKENS", QStringLiteral("4096"));
    EXPECT_EQ(awaitFuture(s->generate(englishPrompt(), 64, 0.3), 900000), full);
    env.unset("GREBE_MAX_TOKENS");
    EXPECT_EQ(awaitFuture(s->generate(englishPrompt(), 64, 0.3), 900000), full);
    awaitFuture(s->dispose(), 20000);
}

namespace {

// libgrebe opened by hand, for its abort question.
struct Grebe {
    void* library = nullptr;
    void* (*init)(const char*, int32_t, int32_t) = nullptr;
    char* (*generate)(void*, const char*, int32_t, float, int32_t (*)(void*), void*) = nullptr;
    void (*freeText)(char*) = nullptr;
    void (*free)(void*) = nullptr;
    int32_t (*count)(void*, const char*) = nullptr;

    Grebe() {
        library = ::dlopen(QFile::encodeName(llamaFolder() + "/libgrebe.so").constData(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return;
        init = reinterpret_cast<decltype(init)>(::dlsym(library, "wrapper_llm_init"));
        generate = reinterpret_cast<decltype(generate)>(::dlsym(library, "wrapper_llm_generate_abortable"));
        freeText = reinterpret_cast<decltype(freeText)>(::dlsym(library, "wrapper_llm_free_text"));
        free = reinterpret_cast<decltype(free)>(::dlsym(library, "wrapper_llm_free"));
        count = reinterpret_cast<decltype(count)>(::dlsym(library, "wrapper_llm_count_tokens"));
    }
    ~Grebe() {
        if (library != nullptr) ::dlclose(library);
    }
    Grebe(const Grebe&) = delete;
    Grebe& operator=(const Grebe&) = delete;
    bool bound() const { return init && generate && freeText && free && count; }
};

// Answers every question with "go on" and counts them, up to `abortAt`
// (0: never), where it answers "stop".
struct AbortCounter {
    long asked = 0;
    long abortAt = 0;
    static int32_t ask(void* data) {
        auto* self = static_cast<AbortCounter*>(data);
        ++self->asked;
        return self->abortAt > 0 && self->asked >= self->abortAt ? 1 : 0;
    }
};

std::optional<QString> answer(const Grebe& g, void* model, const QByteArray& prompt, int32_t maxTokens,
                              AbortCounter& counter) {
    char* text = g.generate(model, prompt.constData(), maxTokens, 0.0f, &AbortCounter::ask, &counter);
    if (text == nullptr) return std::nullopt;
    QString out = QString::fromUtf8(text);
    g.freeText(text);
    return out;
}

}  // namespace

// A request given up on while its prompt is read keeps the part it read: the
// next request of that prompt reads on from there and answers as a fresh
// context does. (On a slow machine the dictation prompt is otherwise read
// from its start at every request and never to its end within the limit.)
TEST_F(LlamaModel, APromptGivenUpOnWhileItIsReadIsReadOnFromThereByTheNext) {
    const Grebe g;
    ASSERT_TRUE(g.bound()) << ::dlerror();
    QString system;
    for (int i = 1; i <= 60; ++i) {
        system += QStringLiteral("Rule %1: keep the user's words, fix only their spelling and punctuation. ").arg(i);
    }
    const QByteArray prompt = LlmPrompt::chatMl(system, "Name one colour of the sky.").toUtf8();
    const QByteArray model = QFile::encodeName(modelPath());
    test::EnvGuard env;
    env.set("GREBE_TIMINGS", QStringLiteral("1"));
    test::StdoutCapture err(2);

    // The questions of a whole read (one token: every question but the
    // first is asked inside the prompt's decodes); the answer of a fresh
    // context (which reads the prompt in the same batches as a read resumed
    // at a batch's end: a prompt's last token read alone gives other logits).
    void* fresh = g.init(model.constData(), 0, 2048);
    ASSERT_NE(fresh, nullptr);
    AbortCounter whole;
    ASSERT_TRUE(answer(g, fresh, prompt, 1, whole).has_value());
    g.free(fresh);
    fresh = g.init(model.constData(), 0, 2048);
    ASSERT_NE(fresh, nullptr);
    AbortCounter never;
    const std::optional<QString> alone = answer(g, fresh, prompt, 8, never);
    g.free(fresh);
    ASSERT_TRUE(alone.has_value());
    const QRegularExpression timings(QStringLiteral(R"(^\[grebe\] timings: prompt=(\d+) tokens \((\d+) held\))"));
    const QStringList first = err.lines().filter(timings);
    ASSERT_EQ(first.size(), 2) << err.lines().join(u'\n').toStdString();
    const int total = timings.match(first.first()).captured(1).toInt();
    ASSERT_GT(total, 1024) << "the prompt spans several of llama.cpp's 512-token batches";

    // Given up on half-way through the read.
    void* m = g.init(model.constData(), 0, 2048);
    ASSERT_NE(m, nullptr);
    AbortCounter halfway;
    halfway.abortAt = whole.asked / 2;
    EXPECT_FALSE(answer(g, m, prompt, 8, halfway).has_value());
    EXPECT_EQ(answer(g, m, prompt, 8, never), alone);
    g.free(m);
    const QStringList lines = err.lines().filter(timings);
    ASSERT_EQ(lines.size(), 3) << err.lines().join(u'\n').toStdString();
    const QRegularExpressionMatch again = timings.match(lines.last());
    EXPECT_EQ(again.captured(1).toInt(), total);
    const int held = again.captured(2).toInt();
    EXPECT_GT(held, 0) << lines.last().toStdString();
    EXPECT_LT(held, total) << lines.last().toStdString();
}

TEST_F(LlamaModel, APromptThatBeginsAsTheLastOneIsAnsweredAsInAFreshContext) {
    // The context keeps the previous request; the next one reads from where
    // the two prompts part. Its answer must be the one a fresh context gives.
    const QString system = QStringLiteral("You are a helpful assistant. Answer in one short sentence.");
    const QString sky = LlmPrompt::chatMl(system, "Name one colour of the sky.");
    const QString grass = LlmPrompt::chatMl(system, "Name one colour of fresh grass.");
    auto fresh = started();
    const QString alone = awaitFuture(fresh->generate(grass, 48, 0.3), 900000);
    awaitFuture(fresh->dispose(), 20000);

    auto s = started();
    EXPECT_FALSE(awaitFuture(s->generate(sky, 48, 0.3), 900000).isEmpty());
    EXPECT_EQ(awaitFuture(s->generate(grass, 48, 0.3), 900000), alone);
    // A shorter prompt that is all prefix, then the longer one again.
    EXPECT_FALSE(awaitFuture(s->generate(LlmPrompt::chatMl(system, "Name"), 8, 0.3), 900000).isEmpty());
    EXPECT_EQ(awaitFuture(s->generate(grass, 48, 0.3), 900000), alone);
    awaitFuture(s->dispose(), 20000);
}

TEST_F(LlamaModel, TwoRequestsOfAFreshClientAreIdsOneAndTwo) {
    auto s = started();
    QFuture<QString> x = s->generate(englishPrompt(), 4, 0.3);
    QFuture<QString> y = s->generate(englishPrompt(), 4, 0.3);
    EXPECT_EQ(awaitFuture(x, 900000), awaitFuture(y, 900000));
    EXPECT_EQ(out.count("[llama-isolate] Генерация id=1, промпт="), 1);
    EXPECT_EQ(out.count("[llama-isolate] Генерация id=2, промпт="), 1);
    awaitFuture(s->dispose(), 20000);
}

// A long answer given up on while it runs stops in the library at the next
// token (or inside the decode), and the model answers the next request.
TEST_F(LlamaModel, AGenerationGivenUpOnStopsAndTheNextIsAnswered) {
    auto s = started();
    const QString counting = LlmPrompt::chatMl("You are a helpful assistant.",
                                               "Count from 1 to 1000, one number per line, with no other text.");
    qint64 id = 0;
    QFuture<QString> running = s->generate(counting, 1500, 0.3, &id);
    ASSERT_TRUE(test::pumpUntil([&] { return out.count("[llama-isolate] Генерация id=1, промпт=") > 0; }, 900000));
    s->abortGeneration(id);
    EXPECT_EQ(failureOf(running, 1000), "LLM генерация прервана");
    ASSERT_TRUE(test::pumpUntil([&] { return out.count("[llama-isolate] Генерация id=1 прервана через") > 0; }, 900000));
    EXPECT_FALSE(awaitFuture(s->generate(englishPrompt(), 8, 0.3), 900000).isEmpty());
    awaitFuture(s->dispose(), 20000);
}

TEST_F(LlamaModel, APromptLongerThanTheContextGivesNullAndTheNextIsAnswered) {
    auto s = started(256);
    const QString dictation = LlmPrompt::build(ProcessingMode::dictation, "привет, как дела", std::nullopt);
    EXPECT_EQ(failureOf(s->generate(dictation, 1024, 0.3)), "LLM генерация вернула null");
    EXPECT_FALSE(awaitFuture(s->generate(englishPrompt(), 8, 0.3), 900000).isEmpty());
    awaitFuture(s->dispose(), 20000);
}

TEST_F(LlamaModel, AFileThatIsNoModelIsRefusedAndTheProcessLivesOn) {
    QFile source(modelPath());
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray head = source.read(4 * 1024 * 1024);
    QByteArray noise(1024 * 1024, '\0');
    quint32 x = 12345;
    for (char& c : noise) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    const QString random = users.path("random.gguf");
    const QString truncated = users.path("truncated.gguf");
    ASSERT_TRUE(test::writeFile(random, noise));
    ASSERT_TRUE(test::writeFile(truncated, head));
    for (const QString& path : {random, truncated}) {
        LlamaIsolateService::Options o;
        o.disposeTimeoutMs = 100;
        LlamaIsolateService s(o);
        EXPECT_EQ(failureOf(s.start(llamaFolder(), path, 512, 0)), "Не удалось загрузить LLM модель: " + path);
        awaitFuture(s.dispose(), 20000);
    }
    // Still here, and a real model still loads.
    auto s = started(512);
    EXPECT_FALSE(awaitFuture(s->generate(englishPrompt(), 4, 0.3), 900000).isEmpty());
    awaitFuture(s->dispose(), 20000);
}

// whisper.cpp's ggml (beside libheron) and llama.cpp's (beside libgrebe)
// have the same symbol names; both stay local, so both work at once.
TEST_F(LlamaModel, AWhisperDecodeAndAGenerationRunAtOnceInOneProcess) {
    auto s = started();
    const std::vector<float> pcm = heron::test::readWav16k(heron::test::jfkWavPath());
    ASSERT_FALSE(pcm.empty());
    const std::string model = heron::test::modelPath("ggml-tiny.en.bin");
    const QString assets = test::buildDir() + "/assets/";
    const QString runtime = users.path("runtime");
    std::unique_ptr<WorkerPort> whisper =
        WorkerPort::spawn("whisper-next-to-llama", [pcm, model, assets, runtime](WorkerContext& ctx) {
            FfiLoader loader(std::make_shared<LinuxNativeLoader>(), RuntimePathResolver(runtime, assets));
            WhisperBindings b(loader);
            void* wctx = b.init(model.c_str());
            if (!wctx) throw StateError("no whisper context");
            std::vector<float> samples = pcm;
            const int rc = b.transcribe(wctx, samples.data(), static_cast<int32_t>(samples.size()), "en", 2);
            QString text;
            for (int i = 0; rc == 0 && i < b.nSegments(wctx); ++i) text += QString::fromUtf8(b.getSegmentText(wctx, i));
            b.free(wctx);
            ctx.post({{"type", "text"}, {"rc", rc}, {"text", text}});
        });
    QVariantMap heard;
    QObject::connect(whisper.get(), &WorkerPort::message, [&heard](const QVariantMap& m) { heard = m; });
    // Generations while the decode runs.
    QFuture<QString> g1 = s->generate(englishPrompt(), 16, 0.3);
    QFuture<QString> g2 = s->generate(englishPrompt(), 16, 0.3);
    EXPECT_FALSE(awaitFuture(g1, 900000).isEmpty());
    EXPECT_FALSE(awaitFuture(g2, 900000).isEmpty());
    ASSERT_TRUE(whisper->join(900000));
    QCoreApplication::processEvents();
    EXPECT_EQ(heard.value("rc").toInt(), 0);
    EXPECT_TRUE(heard.value("text").toString().contains("country", Qt::CaseInsensitive)) << heard.value("text").toString().toStdString();
    awaitFuture(s->dispose(), 20000);
}

// Requests of the four kinds in turn, as the dictation, its rescoring, a note
// and a message alternate: each kind holds its own prefix, so its second
// request reads only the text after its instructions, and the count export
// gives the prompt's tokens as the generation counts them.
TEST_F(LlamaModel, AlternatingKindsOfRequestEachReadOnlyTheirNewTokens) {
    const Grebe g;
    ASSERT_TRUE(g.bound()) << ::dlerror();
    const QByteArray model = QFile::encodeName(modelPath());
    test::EnvGuard env;
    env.set("GREBE_TIMINGS", QStringLiteral("1"));
    test::StdoutCapture err(2);
    void* m = g.init(model.constData(), 0, 4096);
    ASSERT_NE(m, nullptr);
    const std::vector<ProcessingMode> kinds = {ProcessingMode::dictation, ProcessingMode::rescore, ProcessingMode::note,
                                               ProcessingMode::message};
    const QStringList texts = {QStringLiteral("please remember to buy milk and bread on the way home"),
                               QStringLiteral("i will call you back after lunch to talk about the plan")};
    std::vector<int> counted;
    std::vector<int> instructions;
    for (const QString& text : texts) {
        for (const ProcessingMode kind : kinds) {
            const QByteArray prompt = LlmPrompt::build(kind, text, std::nullopt, LlmPromptForm::compact).toUtf8();
            counted.push_back(g.count(m, prompt.constData()));
            instructions.push_back(g.count(m, LlmPrompt::chatMl(LlmPrompt::systemPrompt(kind, LlmPromptForm::compact), "")
                                                  .toUtf8()
                                                  .constData()));
            AbortCounter never;
            ASSERT_TRUE(answer(g, m, prompt, 4, never).has_value()) << enumName(kind).toStdString();
        }
    }
    g.free(m);
    const QRegularExpression timings(QStringLiteral(R"(^\[grebe\] timings: prompt=(\d+) tokens \((\d+) held\))"));
    const QStringList lines = err.lines().filter(timings);
    ASSERT_EQ(lines.size(), 8) << err.lines().join(u'\n').toStdString();
    for (size_t i = 0; i < lines.size(); ++i) {
        const QRegularExpressionMatch t = timings.match(lines[static_cast<qsizetype>(i)]);
        const int total = t.captured(1).toInt();
        const int held = t.captured(2).toInt();
        const ProcessingMode kind = kinds[i % kinds.size()];
        SCOPED_TRACE(enumName(kind).toStdString() + (i < kinds.size() ? " first" : " second"));
        EXPECT_EQ(total, counted[i]);
        if (i < kinds.size()) {
            // The first of its kind shares only the chat template's opening.
            EXPECT_LT(held, 16) << lines[static_cast<qsizetype>(i)].toStdString();
        } else {
            // The second holds at least its instructions (the opening of the
            // user message ends them), whatever came between.
            EXPECT_GE(held, instructions[i] - 8) << lines[static_cast<qsizetype>(i)].toStdString();
            EXPECT_LT(held, total);
        }
    }
}
