// The App's binding object over the built libkestrel.so (through the real
// loader and its integrity check): every entry, the stream group included.
#include "core/AppPaths.h"
#include "platform/linux/LinuxNativeLoader.h"
#include "runtime/FfiLoader.h"
#include "runtime/RuntimePathResolver.h"
#include "runtime/SttEngineBindings.h"
#include "support/TestSupport.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

TEST(KestrelBindings, TheBuiltLibraryBindsWithTheStreamGroup) {
    UserDirsSandbox sandbox;
    FfiLoader loader(std::make_shared<LinuxNativeLoader>(), RuntimePathResolver::forAppPaths(AppPaths::assetBaseDir()));
    SttEngineBindings b(loader);
    ASSERT_TRUE(b.isBound());
    EXPECT_TRUE(b.hasStreams());

    void* ctx = nullptr;
    const QByteArray model = QFile::encodeName(AppPaths::assetBaseDir() + "vad/silero-vad-v5.onnx");
    ASSERT_EQ(b.vadInit(&ctx, model.constData()), 0);
    float pcm[576] = {};
    const float p = b.vad(ctx, pcm, 576);
    EXPECT_GE(p, 0.0f);
    EXPECT_LT(p, 0.5f);  // silence
    const char* text = b.decodeGreedy(ctx, pcm, 576);
    EXPECT_STREQ(text, "");
    b.freeText(text);
    EXPECT_EQ(b.initStream(ctx), nullptr);  // a VAD-only context has no recogniser
    b.free(ctx);
}
