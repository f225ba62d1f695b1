// The adapters' shared parts: the native float buffer, the thread-count rule
// and the MLX state over the scriptable stub MLX library.
#include "RnntTestModels.h"

#include "core/FileLogger.h"
#include "runtime/MlxEngineBindings.h"
#include "stt/EngineConfig.h"
#include "stt/MlxState.h"
#include "stt/NativeFloatBuffer.h"
#include "stt/ThreadCount.h"

#include <QDir>
#include <gtest/gtest.h>
#include <vector>

using namespace varnel;
using namespace varnel::test;

// Capacity doubles until the request fits: 32000 becomes 64000, still below 70000, then 128000.
// Growing changes only the capacity, so the length stays at the 100 samples copied in.
TEST(NativeFloatBuffer, GrowsByDoublingKeepsContentAndPadsWithZeros) {
    NativeFloatBuffer b(32000);
    std::vector<float> first(100, 0.5f);
    b.copyFrom(first);
    b.ensureCapacity(70000);
    EXPECT_EQ(b.capacity(), 128000);
    EXPECT_EQ(b.length(), 100);
    EXPECT_EQ(b.data()[99], 0.5f);  // the used part was copied over

    std::vector<float> samples(100, 1.0f);
    // The padding goes in front, so the length is 3200 + 100 = 3300. The first 100 slots still
    // held 0.5 from the earlier copy, so the zero check also proves that old content is
    // overwritten.
    b.writePadded(samples, 3200);
    EXPECT_EQ(b.length(), 3300);
    for (int i = 0; i < 3200; ++i) ASSERT_EQ(b.data()[i], 0.0f) << i;
    for (int i = 3200; i < 3300; ++i) ASSERT_EQ(b.data()[i], 1.0f) << i;

    b.free();
    EXPECT_EQ(b.data(), nullptr);
    EXPECT_EQ(b.capacity(), 0);
    b.free();  // a second free does nothing
    EXPECT_EQ(b.length(), 0);
}

// Without a usable setting the count is cores - 1, clamped to 1..8: 1 core gives 0, raised to 1,
// and 16 cores give 15, cut to 8. A positive setting skips the clamp, so 12 stays 12 on 8 cores,
// while 0 and -2 count as unset and give 7.
TEST(ResolveThreadCount, ConfiguredWinsElseCoresMinusOneWithinOneToEight) {
    struct Row {
        int cores;
        std::optional<int> configured;
        ThreadCount expected;
    };
    const std::vector<Row> rows = {
        {1, std::nullopt, {"auto", 1}},  {16, std::nullopt, {"auto", 8}}, {4, std::nullopt, {"auto", 3}},
        {8, 12, {"config", 12}},         {8, 0, {"auto", 7}},             {8, -2, {"auto", 7}},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(resolveThreadCount(r.cores, r.configured), r.expected)
            << r.cores << " cores, configured " << r.configured.value_or(-99);
    }
}

// The stub appends the name of each call to the file named by STUB_MLX_COUNTS, which lets the
// tests check order as well as number. Keep box declared above calls, whose initializer reads
// box.users.root().
class MlxStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        mlx = std::make_shared<MlxEngineBindings>(*box.mlxStubLoader());
        logger = FileLogger::openPath(QDir(box.users.root()).filePath("debug.log"));
        env.set("STUB_MLX_COUNTS", calls);
        config.mlxWeightsPath = "w";
        config.mlxVocabPath = "v";
    }
    QString log() {
        // Flushed first so that lines still buffered in the logger are in the file when it is
        // read.
        logger->flush();
        return readTextFile(logger->path());
    }
    QStringList callList() const { return readTextFile(calls).split('\n', Qt::SkipEmptyParts); }

    GigaAmModelSandbox box;
    EnvGuard env;
    QString calls = QDir(box.users.root()).filePath("calls");
    std::shared_ptr<MlxEngineBindings> mlx;
    std::shared_ptr<FileLogger> logger;
    EngineConfig config;
};

TEST_F(MlxStateTest, InitFailuresFallBackToOnnxWithTheirLines) {
    env.set("STUB_MLX_INIT_CODE", "3");
    MlxState failing(mlx, logger, "gigaam-rnnt");
    EXPECT_FALSE(failing.init(config, false));
    EXPECT_FALSE(failing.isActive());
    // The tag is padded to 14 characters, the length of "streaming-rnnt".
    EXPECT_TRUE(log().contains("[gigaam-rnnt   ] MLX init не удался (код 3) — откат на ONNX")) << log().toStdString();

    // The init code must be cleared, or init would fail again before reaching the stream step.
    env.unset("STUB_MLX_INIT_CODE");
    env.set("STUB_MLX_NULL_STREAM", "1");
    MlxState noStream(mlx, logger, "streaming-rnnt");
    EXPECT_FALSE(noStream.init(config, true));
    EXPECT_FALSE(noStream.isActive());
    EXPECT_TRUE(log().contains("[streaming-rnnt] MLX initStream вернул null — откат на ONNX"));
    // The first "init" is the failed one and has no "free" after it, as it left no context to
    // release.
    EXPECT_EQ(callList(), (QStringList{"init", "init", "init_stream", "free"}));  // the context was freed

    EngineConfig noWeights;
    MlxState unconfigured(mlx, logger, "gigaam-rnnt");
    EXPECT_FALSE(unconfigured.init(noWeights, false));
    MlxState unbound(nullptr, logger, "gigaam-rnnt");
    EXPECT_FALSE(unbound.init(config, false));
    EXPECT_EQ(callList().size(), 4);  // neither reached the library
}

TEST_F(MlxStateTest, ResetFollowsTheStreamAndAStructuralFailureFreesForGood) {
    MlxState withStream(mlx, logger, "streaming-rnnt");
    ASSERT_TRUE(withStream.init(config, true));
    withStream.reset();
    MlxState plain(mlx, logger, "gigaam-rnnt");
    ASSERT_TRUE(plain.init(config, false));
    plain.reset();
    plain.onStructuralFailure();
    EXPECT_FALSE(plain.isActive());
    plain.reset();  // inactive: nothing
    plain.free();   // nothing left to free
    withStream.free();
    // A state with a stream resets and frees that stream, and the stream goes before its context.
    // The structural failure adds the lone "free" of plain; its later reset and free add nothing,
    // and withStream keeps working.
    EXPECT_EQ(callList(), (QStringList{"init", "init_stream", "reset_stream", "init", "reset", "free", "free_stream", "free"}));
    EXPECT_EQ(log().count("MLX decode провалился структурно — permanent fallback на ONNX (готов заранее, см. init())"), 1);
}
