/*
 * Stub shared libraries are placed in the folders where the loader looks, then binding objects are
 * built over them and their function pointers called, so symbol lookup and call signatures are
 * both exercised. Some stubs lack a symbol, which either empties one optional group or makes
 * construction fail. Stubs must be installed before a binding object is constructed, since the
 * constructor does the lookup. The loader, the stub folders and the captured log come from the
 * fixture's base class.
 */
#include "RuntimeTestSupport.h"

#include "runtime/CanaryBindings.h"
#include "runtime/FfiLoader.h"
#include "runtime/LibraryFolders.h"
#include "runtime/MlxEngineBindings.h"
#include "runtime/SttEngineBindings.h"
#include "runtime/WhisperBindings.h"

#include <cstring>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

struct BindingsFixture : RuntimeLoaderTest {
    // The ONNX Runtime stub sits in libs-stt even for the canary test, whose own library goes to
    // libs-canary.
    void installOnnx() { installStub("libonnxruntime.so", box.bundleLib("libs-stt", "libonnxruntime.so")); }
};

TEST_F(BindingsFixture, SttEngineBindsAllEntriesAndCallsThrough) {
    installOnnx();
    installStub("libkestrel.so", box.bundleLib("libs-stt", "libkestrel.so"));
    SttEngineBindings b(*loader);
    EXPECT_TRUE(b.isBound());
    EXPECT_TRUE(b.hasStreams());
    void* ctx = nullptr;
    ASSERT_EQ(b.init(&ctx, "vad", "asr", nullptr, "vocab", 0), 0);  // reaches the ONNX Runtime stub
    float pcm[4] = {0, 0, 0, 0};
    EXPECT_FLOAT_EQ(b.vad(ctx, pcm, 4), 0.75f);
    const char* text = b.decodeGreedy(ctx, pcm, 4);
    EXPECT_EQ(QString::fromUtf8(text), QStringLiteral("привет"));
    // Text returned by a decode call goes back through the library's own release function, before
    // its context is freed.
    b.freeText(text);
    float mean[64] = {}, sd[64] = {};
    b.setMelStats(mean, sd, 64);
    // The flag must follow set and reset, 1 and then 0, which shows that both calls reached the
    // library.
    EXPECT_EQ(b.getCustomMelStatsActive(), 1);
    b.resetMelStats();
    EXPECT_EQ(b.getCustomMelStatsActive(), 0);
    void* stream = b.initStream(ctx);
    const char* s = b.decodeGreedyWithStream(ctx, stream, pcm, 4);
    EXPECT_STREQ(s, "stream");
    b.freeText(s);
    // The stream was made from ctx, so it is released first.
    b.freeStream(stream);
    b.free(ctx);
}

TEST_F(BindingsFixture, SttEngineWithoutOneStreamFunctionLeavesTheWholeGroupEmpty) {
    installOnnx();
    // The reduced stub is installed under the normal file name, so the loader finds it like the
    // full library.
    installStub("libkestrel-nostream.so", box.bundleLib("libs-stt", "libkestrel.so"));
    SttEngineBindings b(*loader);
    EXPECT_FALSE(b.hasStreams());
    // A partly bound group would let a caller start a stream it could not finish, so all three
    // pointers stay null together.
    EXPECT_EQ(b.initStream, nullptr);
    EXPECT_EQ(b.freeStream, nullptr);
    EXPECT_EQ(b.decodeGreedyWithStream, nullptr);
    void* ctx = nullptr;
    // The rest of the library remains usable: a context can be created and audio pushed without
    // the stream group.
    ASSERT_EQ(b.vadInit(&ctx, "vad"), 0);
    const char* t = b.pushAudio(ctx, nullptr, 0);
    EXPECT_STREQ(t, "push");
    b.freeText(t);
    b.free(ctx);
}

TEST_F(BindingsFixture, UnboundSttEngineBindingsRefuseEveryUse) {
    EXPECT_THROW(SttEngineBindings{*loader}, NativeLoadError);  // no library anywhere
    // unbound() gives an object without touching the loader, so it exists even where the
    // constructor has just thrown.
    auto b = SttEngineBindings::unbound();
    EXPECT_FALSE(b->isBound());
    EXPECT_EQ(b->init, nullptr);
    try {
        b->library();
        // Reached only if library() returns normally.
        FAIL();
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("SttEngineBindings недоступен: libkestrel не загружена. Проверьте наличие "
                                              "библиотеки и libonnxruntime."));
    }
}

TEST_F(BindingsFixture, WhisperWithoutSegmentEndTimeStillBindsTokensAndStates) {
    installStub("libheron-noseg.so", box.bundleLib("libs", "libheron.so"));
    WhisperBindings b(*loader);
    EXPECT_FALSE(b.hasSegmentTimes());
    // The group is all or nothing, so the start time is null as well.
    EXPECT_EQ(b.getSegmentT0, nullptr);
    EXPECT_EQ(b.getSegmentT1, nullptr);
    EXPECT_TRUE(b.hasTokens());
    EXPECT_TRUE(b.hasStates());
    ASSERT_NE(b.transcribeWithPrompt, nullptr);
    ASSERT_NE(b.transcribeTuned, nullptr);
    void* ctx = b.init("model.bin");
    EXPECT_EQ(b.transcribe(ctx, nullptr, 0, "ru", 4), 0);
    EXPECT_EQ(b.nSegments(ctx), 2);
    // With two segments the valid indexes are 0 and 1, so this reads the last one.
    EXPECT_STREQ(b.getSegmentText(ctx, 1), "two");
    EXPECT_EQ(b.getTokenT1(ctx, 0, 2), 3);
    EXPECT_FLOAT_EQ(b.getTokenP(ctx, 0, 0), 0.5f);
    void* st = b.initState(ctx);
    EXPECT_FLOAT_EQ(b.getTokenPFromState(st, 0, 0), 0.25f);
    b.freeState(st);
    b.free(ctx);
}

TEST_F(BindingsFixture, WhisperFullLibraryBindsEveryGroup) {
    installStub("libheron.so", box.bundleLib("libs", "libheron.so"));
    WhisperBindings b(*loader);
    EXPECT_TRUE(b.hasSegmentTimes());
    void* ctx = b.init("m");
    EXPECT_EQ(b.getSegmentT1(ctx, 1), 199);  // int64 result comes back whole
    b.free(ctx);
}

TEST_F(BindingsFixture, AMissingRequiredSymbolFailsTheConstruction) {
    installStub("libheron-nofree.so", box.bundleLib("libs", "libheron.so"));
    try {
        WhisperBindings b(*loader);
        FAIL();
    } catch (const NativeSymbolError& e) {
        // The message must name the missing symbol, so that a wrong library build can be
        // recognised from the error alone.
        EXPECT_TRUE(e.message().contains(QStringLiteral("wrapper_free"))) << e.message().toStdString();
    }
}

TEST_F(BindingsFixture, MlxAndCanaryBindings) {
    installStub("libmerlin.so", box.bundleLib("libs-stt", "libmerlin.so"));
    MlxEngineBindings mlx(*loader);
    EXPECT_TRUE(mlx.available);
    void* ctx = nullptr;
    ASSERT_EQ(mlx.init(&ctx, "w", "v"), 0);
    const char* t = mlx.decodeGreedy(ctx, nullptr, 0);
    EXPECT_STREQ(t, "mlx");
    mlx.freeText(t);
    mlx.free(ctx);

    installOnnx();
    installStub("libplover.so", box.bundleLib("libs-canary", "libplover.so"));
    CanaryBindings canary(*loader);
    EXPECT_TRUE(log.has(QStringLiteral("[CanaryBindings] загружены")));
    void* c = canary.init("encoder.int8.onnx", "decoder.int8.onnx", "tokens.txt", 2, "en", "en", 1, -1, -1, -1, nullptr);
    ASSERT_NE(c, nullptr);
    char* out = nullptr;
    // The result text comes back through the out pointer, while the return value carries only the
    // status; the text is then released with freeString.
    EXPECT_EQ(canary.process(c, nullptr, 0, 16000, &out), 0);
    EXPECT_STREQ(out, "canary");
    canary.freeString(out);
    canary.free(c);
}

}  // namespace
