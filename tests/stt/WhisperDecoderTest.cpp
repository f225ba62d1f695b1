// The window decoder and the token reader on the scriptable wrapper
// stand-in: entry points by what the wrapper has, prompts, segment times,
// word timings and disposal.
#include "HeronStandIn.h"
#include "core/Errors.h"
#include "runtime/WhisperBindings.h"
#include "stt/WhisperBindingsDecoder.h"
#include "stt/WhisperTokenReader.h"
#include "support/TestSupport.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <vector>

using namespace varnel;
using namespace varnel::test;
using std::chrono::microseconds;
using std::chrono::milliseconds;

namespace {

// Members are built in declaration order, and the initialisers rely on it: context and reader need
// heron.bindings, and decoder needs all three. The list of lines stands before decoder because the
// log callback appends to it through this. The destructor body runs before the members go, so the
// bindings are still there to free the context.
struct DecoderFixture {
    explicit DecoderFixture(const char* stub, WhisperDecodeParams params = {})
        : heron(QString::fromLatin1(stub)),
          context(heron.bindings->init("model.bin")),
          reader(std::make_shared<WhisperTokenReader>(heron.bindings)),
          decoder(heron.bindings, context, QByteArray("ru"), reader, params,
                  [this](const QString& tag, const QString& message) { lines << tag + QStringLiteral(": ") + message; }) {}
    ~DecoderFixture() { heron.bindings->free(context); }

    HeronStandIn heron;
    void* context;
    std::shared_ptr<WhisperTokenReader> reader;
    QStringList lines;
    WhisperBindingsDecoder decoder;
};

const std::vector<float> kWindow(32000, 0.1f);  // 2 s

// Each decode puts 3200 zeros before the 32000 samples of kWindow, which gives the 35200 in the
// calls and lines. The wrapper named by stub and the prompt together settle the entry point: tuned
// wins wherever it exists, with_prompt needs a prompt that is not empty, and plain is what
// remains.
TEST(WhisperWindowDecoder, EntryPointsByTheWrapperAndThePrompt) {
    struct Case {
        const char* stub;
        std::optional<QString> prompt;
        const char* entry;
        bool passesPrompt;
        QString line;
    };
    // An absent prompt and an empty one count alike, so the wrapper without tuning falls to plain
    // for an empty prompt. The prompt_len of 15 counts characters with the closing blank, not
    // UTF-8 bytes, of which there are 26.
    const QList<Case> cases = {
        {"libheron.so", std::nullopt, "wrapper_transcribe_tuned", false,
         QStringLiteral("long-decoder: decode via=tuned len=35200 T=0.00 beam=0 prompt_len=0")},
        {"libheron.so", QString(), "wrapper_transcribe_tuned", false,
         QStringLiteral("long-decoder: decode via=tuned len=35200 T=0.00 beam=0 prompt_len=0")},
        {"libheron.so", QStringLiteral("Словарь: Клод. "), "wrapper_transcribe_tuned", true,
         QStringLiteral("long-decoder: decode via=tuned len=35200 T=0.00 beam=0 prompt_len=15")},
        {"libheron-notuned.so", QStringLiteral("Словарь: Клод. "), "wrapper_transcribe_with_prompt", true,
         QStringLiteral("long-decoder: decode via=with_prompt len=35200 prompt_len=15")},
        {"libheron-notuned.so", QString(), "wrapper_transcribe", false,
         QStringLiteral("long-decoder: decode via=plain len=35200 (no prompt, no tuning)")},
        {"libheron-bare.so", std::nullopt, "wrapper_transcribe", false,
         QStringLiteral("long-decoder: decode via=plain len=35200 (no prompt, no tuning)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        DecoderFixture f(c.stub);
        f.heron.answer("план готов");
        const WhisperDecodeResult result = f.decoder.decode(kWindow, microseconds(0), c.prompt);
        EXPECT_EQ(result.words.size(), 2);
        const StubHeronCall call = f.heron.lastCall();
        EXPECT_STREQ(call.entry, c.entry);
        EXPECT_EQ(call.samples, 35200);
        EXPECT_EQ(call.leadingZeros, 3200);
        EXPECT_STREQ(call.language, "ru");
        EXPECT_EQ(call.threads, 4);
        EXPECT_EQ(call.hasPrompt != 0, c.passesPrompt);
        if (c.passesPrompt) {
            EXPECT_EQ(QString::fromUtf8(call.prompt), *c.prompt);
        }
        // Comparing the whole list also proves that a decode writes exactly one line.
        EXPECT_EQ(f.lines, QStringList{c.line});
    }
}

TEST(WhisperWindowDecoder, TunedValuesGoThroughAsConfigured) {
    // The braces fill the parameters by position: 2 threads, temperature 0.4, beam 5, best of 3
    // and a pad of 1600 samples. The length in the line follows the pad: 32000 + 1600 = 33600.
    DecoderFixture f("libheron.so", WhisperDecodeParams{2, 0.4, 5, 3, 1600});
    f.heron.answer("план готов");
    f.decoder.decode(kWindow, microseconds(0));
    const StubHeronCall call = f.heron.lastCall();
    EXPECT_EQ(call.threads, 2);
    EXPECT_FLOAT_EQ(call.temperature, 0.4f);
    EXPECT_EQ(call.beamSize, 5);
    EXPECT_EQ(call.bestOf, 3);
    EXPECT_EQ(call.leadingZeros, 1600);
    EXPECT_EQ(f.lines.first(), QStringLiteral("long-decoder: decode via=tuned len=33600 T=0.40 beam=5 prompt_len=0"));
}

TEST(WhisperWindowDecoder, SegmentTimesAndWordsAreShiftedByTheWindowOffset) {
    DecoderFixture f("libheron.so");
    f.heron.queue(0);
    f.heron.segment(" один два", 30, 150);  // no tokens: spread over 100..1300 ms
    f.heron.segment("  ", 150, 160);        // empty: skipped
    f.heron.segment(" Moscow", 150, 200);
    // This marker must not count as a piece of text: it would form a second group beside the
    // single word Moscow, and the native times would be given up for a spread.
    f.heron.token("[_BEG_]", 150, 150);
    f.heron.token(" Mos", 150, 170, 0.8f);
    f.heron.token("cow", 170, 200, 0.6f);
    const auto result = f.decoder.decode(kWindow, milliseconds(10000));
    ASSERT_EQ(result.words.size(), 3);
    EXPECT_EQ(result.words[0].toString(), QStringLiteral("TimedWord(\"один\", 10100..10700 ms, conf=0.00, pro-rated)"));
    EXPECT_EQ(result.words[1].toString(), QStringLiteral("TimedWord(\"два\", 10700..11300 ms, conf=0.00, pro-rated)"));
    EXPECT_EQ(result.words[2].toString(), QStringLiteral("TimedWord(\"Moscow\", 11300..11800 ms, conf=0.70, native)"));

    DecoderFixture untimed("libheron-noseg.so");  // no segment times: the whole window
    untimed.heron.queue(0);
    untimed.heron.segment(" один два", 30, 150);
    const auto spread = untimed.decoder.decode(kWindow, milliseconds(0));
    ASSERT_EQ(spread.words.size(), 2);
    // The 32000 samples without the pad make 2000 ms, so the scripted 30..150 has no effect here.
    EXPECT_EQ(spread.words[0].start, milliseconds(0));
    EXPECT_EQ(spread.words[1].end, milliseconds(2000));
}

TEST(WhisperWindowDecoder, FailuresGiveAnEmptyResultAndDisposeEndsIt) {
    DecoderFixture f("libheron.so");
    // A negative return code is logged and becomes an empty result, not an exception.
    f.heron.queue(-2);
    EXPECT_TRUE(f.decoder.decode(kWindow, microseconds(0)).isEmpty());
    EXPECT_EQ(f.lines.last(), QStringLiteral("long-decoder: decode ret=-2 → empty"));
    f.heron.queue(0);  // no segments
    EXPECT_TRUE(f.decoder.decode(kWindow, microseconds(0)).isEmpty());
    // The count is taken after both real decodes, so the two later comparisons show that neither
    // an empty window nor a disposed decoder reaches the wrapper.
    const int calls = int(f.heron.calls().size());
    EXPECT_TRUE(f.decoder.decode({}, microseconds(0)).isEmpty());  // nothing to decode: no call
    EXPECT_EQ(f.heron.calls().size(), calls);

    // The second call checks that disposing twice is allowed. The context stays the fixture's to
    // free.
    f.decoder.dispose();
    f.decoder.dispose();
    EXPECT_TRUE(f.decoder.isDisposed());
    EXPECT_TRUE(f.decoder.buffer().isFreed());
    try {
        f.decoder.decode(kWindow, microseconds(0));
        FAIL();
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("WhisperBindingsDecoder.decode после dispose()"));
    }
    EXPECT_EQ(f.heron.calls().size(), calls);
}

TEST(WhisperTokenReaderTest, ReadsStateOrContextTokensAndSkipsBrokenUtf8) {
    HeronStandIn heron;
    void* ctx = heron.bindings->init("m");
    void* state = heron.bindings->initState(ctx);
    WhisperTokenReader reader(heron.bindings);
    heron.queue(0);
    heron.segment(" Пример");
    heron.token(" \xD0", 10, 20);  // half a character: skipped, else it would open a second word
    heron.token(" Пр", 20, 40, 0.5f);
    heron.token("имер", 40, 60, 0.7f);
    float pcm[16] = {};
    // The samples are irrelevant because the answer is scripted. This call must come before the
    // reads below, which look up the tokens it produced.
    ASSERT_EQ(heron.bindings->transcribeWithState(ctx, state, pcm, 16, "ru", 1), 0);
    // With a state the tokens are read from it, with null from the context, and both must agree.
    // The cast gives the two list elements one type, without which the loop would not compile.
    for (void* s : {state, static_cast<void*>(nullptr)}) {
        const auto words = reader.readWords(ctx, 200, 0, QStringLiteral("Пример"), s);
        ASSERT_TRUE(words.has_value());
        ASSERT_EQ(words->size(), 1);
        EXPECT_EQ((*words)[0].start, milliseconds(0));
        // The valid pieces span 20..60, so 200..600 ms less the 200 ms pad is 0..400, and the
        // probability is (0.5 + 0.7) / 2.
        EXPECT_EQ((*words)[0].end, milliseconds(400));
        EXPECT_NEAR((*words)[0].probability, 0.6, 1e-6);
    }
    // Blank text gives an empty list, which differs from no value: there was nothing to align, as
    // against an alignment that failed.
    const auto empty = reader.readWords(ctx, 200, 0, QStringLiteral("   "), state);
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->isEmpty());
    EXPECT_FALSE(reader.readWords(ctx, 200, 5, QStringLiteral("нет"), nullptr).has_value());  // no tokens
    heron.bindings->freeState(state);
    heron.bindings->free(ctx);

    HeronStandIn bare(QStringLiteral("libheron-nostates.so"));
    WhisperTokenReader noStates(bare.bindings);
    void* c2 = bare.bindings->init("m");
    int dummy = 0;
    // The address of dummy only serves as a state that is not null. A wrapper without states must
    // answer with no value and not turn to the context's tokens.
    EXPECT_FALSE(noStates.readWords(c2, 200, 0, QStringLiteral("слово"), &dummy).has_value());
    bare.bindings->free(c2);
}

}  // namespace
