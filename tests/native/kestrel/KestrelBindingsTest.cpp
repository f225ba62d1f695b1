// The App's binding object over the built libkestrel.so (through the real
// loader and its integrity check): every entry, the stream group included.
#include "core/AppPaths.h"
#include "platform/linux/LinuxNativeLoader.h"
#include "runtime/FfiLoader.h"
#include "runtime/RuntimePathResolver.h"
#include "runtime/SttEngineBindings.h"
#include "core/Errors.h"
#include "stt/VadSession.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <cmath>
#include <stdexcept>

#include <QFile>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

// Walks one context by hand through its whole life: load, bind, create, score, decode, free. The
// locals are destroyed in reverse order, so b and the loader outlive the explicit free of ctx.
TEST(KestrelBindings, TheBuiltLibraryBindsWithTheStreamGroup) {
    UserDirsSandbox sandbox;
    FfiLoader loader(std::make_shared<LinuxNativeLoader>(), RuntimePathResolver::forAppPaths(AppPaths::assetBaseDir()));
    SttEngineBindings b(loader);
    ASSERT_TRUE(b.isBound());
    EXPECT_TRUE(b.hasStreams());

    void* ctx = nullptr;
    // A named variable, because constData() points into it and must stay valid through vadInit.
    const QByteArray model = QFile::encodeName(AppPaths::assetBaseDir() + "vad/silero-vad-v5.onnx");
    ASSERT_EQ(b.vadInit(&ctx, model.constData()), 0);
    float pcm[576] = {};
    const float p = b.vad(ctx, pcm, 576);
    EXPECT_GE(p, 0.0f);
    EXPECT_LT(p, 0.5f);  // silence
    // A context without a recogniser still hands back a non-null string. It goes to freeText only
    // after the comparison has read it.
    const char* text = b.decodeGreedy(ctx, pcm, 576);
    EXPECT_STREQ(text, "");
    b.freeText(text);
    EXPECT_EQ(b.initStream(ctx), nullptr);  // a VAD-only context has no recogniser
    b.free(ctx);
}

namespace {

// Members are built from top to bottom, so the loader exists before b is constructed from it.
struct BoundLibrary : ::testing::Test {
    UserDirsSandbox sandbox;
    FfiLoader loader{std::make_shared<LinuxNativeLoader>(), RuntimePathResolver::forAppPaths(AppPaths::assetBaseDir())};
    std::shared_ptr<SttEngineBindings> b = std::make_shared<SttEngineBindings>(loader);
    LogCapture console;
};

QList<double> filled(int n, double v) { return QList<double>(n, v); }

}  // namespace

TEST_F(BoundLibrary, CreateVadGivesASessionOnSileroAndNoneOnABadPath) {
    auto session = b->createVad(AppPaths::assetBaseDir() + "vad/silero-vad-v5.onnx");
    ASSERT_NE(session, nullptr);
    const float p = session->probability(QList<float>(576, 0.0f));
    EXPECT_GE(p, 0.0f);
    EXPECT_LT(p, 0.5f);
    // A closed session answers -1, outside the range of a probability, so it cannot be taken for
    // silence.
    session->close();
    EXPECT_EQ(session->probability(QList<float>(576, 0.0f)), -1.0f);
    // A missing model file and an object with no library behind it both end in null, not in an
    // exception.
    EXPECT_EQ(b->createVad(sandbox.path("no-such-model.onnx")), nullptr);
    EXPECT_EQ(SttEngineBindings::unbound()->createVad(AppPaths::assetBaseDir() + "vad/silero-vad-v5.onnx"), nullptr);
}

TEST_F(BoundLibrary, MelStatisticsNeedSixtyFourUsableBands) {
    b->resetMelStats();
    b->setMelStatistics(filled(64, -4.0), filled(64, 2.0));
    EXPECT_EQ(b->getCustomMelStatsActive(), 1);
    EXPECT_TRUE(console.hasLine("[FFI] mel stats применены (custom calibration active)"));

    b->resetMelStats();
    // One band short in either list throws. The reset just before puts the flag at 0, so a
    // half-applied set would show as 1.
    EXPECT_THROW(b->setMelStatistics(filled(63, -4.0), filled(64, 2.0)), std::out_of_range);
    EXPECT_THROW(b->setMelStatistics(filled(64, -4.0), filled(63, 2.0)), std::out_of_range);
    EXPECT_EQ(b->getCustomMelStatsActive(), 0);

    // Sets the library refuses raise before the native call and leave the
    // active statistics (and the flag) as they were.
    b->setMelStatistics(filled(64, -4.0), filled(64, 2.0));
    // Each row spoils a single band of an otherwise good set. Bands 0 and 63 cover both ends.
    struct Row {
        const char* what;
        int band;
        double mean, stddev;
    };
    const Row rows[] = {{"zero deviation", 5, -4.0, 0.0},
                        {"negative deviation", 0, -4.0, -1.0},
                        {"infinite deviation", 63, -4.0, INFINITY},
                        {"NaN deviation", 7, -4.0, NAN},
                        {"NaN mean", 12, NAN, 2.0},
                        {"infinite mean", 30, -INFINITY, 2.0}};
    for (const Row& r : rows) {
        QList<double> mean = filled(64, -4.0), sd = filled(64, 2.0);
        mean[r.band] = r.mean;
        sd[r.band] = r.stddev;
        // Counted anew for each row, because the accepted calls above have already logged this
        // line.
        const int before = console.count("mel stats применены");
        try {
            b->setMelStatistics(mean, sd);
            ADD_FAILURE() << r.what << " was accepted";
        } catch (const ArgumentError& e) {
            // The space after the number matters: without it, band 5 would also match a message
            // about band 50. Bands are reported counting from 0.
            EXPECT_TRUE(e.message().contains(QStringLiteral("полосе %1 ").arg(r.band))) << r.what << ": " << e.message().toStdString();
        }
        EXPECT_EQ(console.count("mel stats применены"), before) << r.what;
        EXPECT_EQ(b->getCustomMelStatsActive(), 1) << r.what;
    }
    // The last accepted set is still active here, so it is cleared.
    b->resetMelStats();
}
