// Loads and frees tiny.en 20 times (with a decoder state each time) in a
// process built with LeakSanitizer, which fails the run at exit when any
// allocation of libheron or whisper.cpp was lost.
#include "HeronTestAudio.h"
#include "heron.h"

#include <gtest/gtest.h>

TEST(HeronLeaks, TwentyInitFreeCyclesLoseNothing) {
    const std::string path = heron::test::modelPath("ggml-tiny.en.bin");
    testing::internal::CaptureStderr();
    for (int i = 0; i < 20; ++i) {
        whisper_context* ctx = wrapper_init(path.c_str());
        ASSERT_NE(ctx, nullptr) << "cycle " << i;
        whisper_state* state = wrapper_init_state(ctx);
        ASSERT_NE(state, nullptr) << "cycle " << i;
        wrapper_free_state(state);
        wrapper_free(ctx);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("ОШИБКА"), std::string::npos) << err;
}
