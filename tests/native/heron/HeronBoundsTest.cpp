// Missing arguments and indexes out of range, on a real tiny.en model with
// real speech in it.
#include "HeronTestAudio.h"
#include "heron.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Shares one context and one recording across the suite, so the model is loaded once. Results stay
// in the context from test to test, which is why a test that reads them transcribes first instead
// of relying on test order.
class HeronBounds : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        audio_ = new std::vector<float>(heron::test::readWav16k(heron::test::jfkWavPath()));
        // Keeps the model's loading messages out of the test output. googletest allows one stderr
        // capture at a time, so this one has to end here, before a test starts its own.
        testing::internal::CaptureStderr();
        ctx_ = wrapper_init(heron::test::modelPath("ggml-tiny.en.bin").c_str());
        testing::internal::GetCapturedStderr();
    }
    static void TearDownTestSuite() {
        testing::internal::CaptureStderr();
        // Every state made from the context is freed inside its test, so none is left when the
        // context goes.
        wrapper_free(ctx_);
        testing::internal::GetCapturedStderr();
        delete audio_;
    }
    void SetUp() override {
        // A fatal failure here skips the test body, so the tests can use the samples and the
        // context without checking them again.
        ASSERT_FALSE(audio_->empty()) << heron::test::jfkWavPath();
        ASSERT_NE(ctx_, nullptr);
    }
    static int32_t n() { return static_cast<int32_t>(audio_->size()); }
    static const float* pcm() { return audio_->data(); }

    static std::vector<float>* audio_;
    static whisper_context* ctx_;
};
std::vector<float>* HeronBounds::audio_ = nullptr;
whisper_context* HeronBounds::ctx_ = nullptr;

// Makes a good transcription first, then a series of refused calls on the same context, and checks
// that the first result can still be read unchanged.
TEST_F(HeronBounds, MissingArgumentsReturnMinusOneAndKeepEarlierResults) {
    ASSERT_EQ(wrapper_transcribe(ctx_, pcm(), n(), "en", 4), 0);
    const int32_t segments = wrapper_n_segments(ctx_);
    ASSERT_GT(segments, 0);
    // Held as a std::string copy, so the comparison at the end does not depend on a pointer
    // obtained before the refused calls.
    const std::string first = wrapper_get_segment_text(ctx_, 0);
    ASSERT_FALSE(first.empty());

    whisper_state* state = wrapper_init_state(ctx_);
    ASSERT_NE(state, nullptr);
    // A valid one-sample buffer, so that the null context is the reason for the refusal in the
    // call that uses it.
    const float one = 0.0f;
    // Each call spoils one thing among context, state, samples and sample count, and keeps the
    // others usable. Braced initialisers run in order, so the index in a failure message counts
    // down this list from 0: "call 8" is the first one with a null state.
    const int32_t calls[] = {
        wrapper_transcribe(nullptr, pcm(), n(), "en", 4),
        wrapper_transcribe(ctx_, nullptr, n(), "en", 4),
        wrapper_transcribe(ctx_, pcm(), 0, "en", 4),
        wrapper_transcribe(ctx_, pcm(), -5, "en", 4),
        wrapper_transcribe_with_prompt(ctx_, pcm(), 0, "en", 4, "prompt"),
        wrapper_transcribe_with_prompt(nullptr, &one, 1, "en", 4, "prompt"),
        wrapper_transcribe_tuned(ctx_, pcm(), 0, "en", 4, 0.2f, 5, 2, nullptr),
        wrapper_transcribe_tuned(ctx_, nullptr, n(), "en", 4, 0.2f, 5, 2, nullptr),
        wrapper_transcribe_with_state(ctx_, nullptr, pcm(), n(), "en", 4),
        wrapper_transcribe_with_state(nullptr, state, pcm(), n(), "en", 4),
        wrapper_transcribe_with_state(ctx_, state, pcm(), 0, "en", 4),
        wrapper_transcribe_tuned_with_state(ctx_, nullptr, pcm(), n(), "en", 4, 0, 0, 0, nullptr),
        wrapper_transcribe_tuned_with_state(ctx_, state, nullptr, n(), "en", 4, 0, 0, 0, nullptr),
    };
    for (size_t i = 0; i < std::size(calls); ++i) EXPECT_EQ(calls[i], -1) << "call " << i;
    EXPECT_EQ(wrapper_n_segments(ctx_), segments);
    EXPECT_EQ(wrapper_get_segment_text(ctx_, 0), first);
    EXPECT_EQ(wrapper_n_segments_from_state(state), 0);  // never transcribed
    wrapper_free_state(state);
}

// The bad indexes are derived from the counts of a real transcription, since the number of
// segments and tokens depends on the model's output.
TEST_F(HeronBounds, IndexesOutOfRangeGiveEmptyZeroAndZeroPointZero) {
    ASSERT_EQ(wrapper_transcribe(ctx_, pcm(), n(), "en", 4), 0);
    const int32_t segments = wrapper_n_segments(ctx_);
    ASSERT_GT(segments, 0);
    const int32_t tokens = wrapper_n_tokens(ctx_, 0);
    ASSERT_GT(tokens, 0);
    // Covers one below the range, the first index past it and one further out. The token index
    // stays 0, so only the segment is at fault.
    for (int32_t seg : {-1, segments, segments + 7}) {
        EXPECT_STREQ(wrapper_get_segment_text(ctx_, seg), "") << seg;
        EXPECT_EQ(wrapper_get_segment_t0(ctx_, seg), 0);
        EXPECT_EQ(wrapper_get_segment_t1(ctx_, seg), 0);
        EXPECT_EQ(wrapper_n_tokens(ctx_, seg), 0);
        EXPECT_STREQ(wrapper_get_token_text(ctx_, seg, 0), "");
        EXPECT_EQ(wrapper_get_token_t0(ctx_, seg, 0), 0);
        EXPECT_EQ(wrapper_get_token_t1(ctx_, seg, 0), 0);
        EXPECT_EQ(wrapper_get_token_p(ctx_, seg, 0), 0.0f);
    }
    // Now the segment is valid and only the token index is wrong, which tests the token check
    // separately from the segment check.
    for (int32_t tok : {-1, tokens}) {
        EXPECT_STREQ(wrapper_get_token_text(ctx_, 0, tok), "") << tok;
        EXPECT_EQ(wrapper_get_token_t0(ctx_, 0, tok), 0);
        EXPECT_EQ(wrapper_get_token_t1(ctx_, 0, tok), 0);
        EXPECT_EQ(wrapper_get_token_p(ctx_, 0, tok), 0.0f);
    }
    // The counterpart to the loop above: with 5 tokens, index 5 gives "" but index 4 must still
    // give text. A bounds check that is one too strict fails here.
    EXPECT_STRNE(wrapper_get_token_text(ctx_, 0, tokens - 1), "");
}

// Getters answer a null handle with the same neutral values as a bad index, so a caller can read
// out without testing the handle first.
TEST_F(HeronBounds, NullHandlesReadAsNothing) {
    EXPECT_EQ(wrapper_n_segments(nullptr), 0);
    EXPECT_STREQ(wrapper_get_segment_text(nullptr, 0), "");
    EXPECT_EQ(wrapper_get_segment_t0(nullptr, 0), 0);
    EXPECT_EQ(wrapper_get_segment_t1(nullptr, 0), 0);
    EXPECT_EQ(wrapper_n_tokens(nullptr, 0), 0);
    EXPECT_STREQ(wrapper_get_token_text(nullptr, 0, 0), "");
    EXPECT_EQ(wrapper_get_token_t0(nullptr, 0, 0), 0);
    EXPECT_EQ(wrapper_get_token_t1(nullptr, 0, 0), 0);
    EXPECT_EQ(wrapper_get_token_p(nullptr, 0, 0), 0.0f);
    EXPECT_EQ(wrapper_n_segments_from_state(nullptr), 0);
    EXPECT_STREQ(wrapper_get_segment_text_from_state(nullptr, 0), "");
    EXPECT_EQ(wrapper_get_segment_t0_from_state(nullptr, 0), 0);
    EXPECT_EQ(wrapper_get_segment_t1_from_state(nullptr, 0), 0);
    EXPECT_EQ(wrapper_n_tokens_from_state(nullptr, 0), 0);
    // This getter takes a context as well; a real one is passed so that the null state alone
    // decides the result.
    EXPECT_STREQ(wrapper_get_token_text_from_state(ctx_, nullptr, 0, 0), "");
    EXPECT_EQ(wrapper_get_token_t0_from_state(nullptr, 0, 0), 0);
    EXPECT_EQ(wrapper_get_token_t1_from_state(nullptr, 0, 0), 0);
    EXPECT_EQ(wrapper_get_token_p_from_state(nullptr, 0, 0), 0.0f);
    // Freeing nothing does nothing and says nothing.
    testing::internal::CaptureStderr();
    wrapper_free(nullptr);
    wrapper_free_state(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::CaptureStderr();
    // Unlike the two free calls, a null context here is reported. The comparison is exact, so any
    // further output on stderr would fail it too.
    EXPECT_EQ(wrapper_init_state(nullptr), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[heron] ОШИБКА: wrapper_init_state ctx == NULL\n");
}

// Runs the same samples with the same arguments once into the context and once into a separate
// state, then compares the two read-outs field by field. Both runs finish before anything is read,
// so the context's result also has to survive the run into the state.
TEST_F(HeronBounds, StateReadOutEqualsTheContextsForTheSameTranscription) {
    whisper_state* state = wrapper_init_state(ctx_);
    ASSERT_NE(state, nullptr);
    ASSERT_EQ(wrapper_transcribe(ctx_, pcm(), n(), "en", 2), 0);
    ASSERT_EQ(wrapper_transcribe_with_state(ctx_, state, pcm(), n(), "en", 2), 0);
    const int32_t segments = wrapper_n_segments(ctx_);
    ASSERT_GT(segments, 0);
    // Has to be fatal: the loops below use the context's counts to index the state, and the token
    // count is checked the same way for each segment.
    ASSERT_EQ(wrapper_n_segments_from_state(state), segments);
    for (int32_t s = 0; s < segments; ++s) {
        EXPECT_STREQ(wrapper_get_segment_text_from_state(state, s), wrapper_get_segment_text(ctx_, s));
        EXPECT_EQ(wrapper_get_segment_t0_from_state(state, s), wrapper_get_segment_t0(ctx_, s));
        EXPECT_EQ(wrapper_get_segment_t1_from_state(state, s), wrapper_get_segment_t1(ctx_, s));
        const int32_t tokens = wrapper_n_tokens(ctx_, s);
        ASSERT_EQ(wrapper_n_tokens_from_state(state, s), tokens);
        for (int32_t t = 0; t < tokens; ++t) {
            EXPECT_STREQ(wrapper_get_token_text_from_state(ctx_, state, s, t), wrapper_get_token_text(ctx_, s, t));
            EXPECT_EQ(wrapper_get_token_t0_from_state(state, s, t), wrapper_get_token_t0(ctx_, s, t));
            EXPECT_EQ(wrapper_get_token_t1_from_state(state, s, t), wrapper_get_token_t1(ctx_, s, t));
            // Probabilities are compared with googletest's small float tolerance, while texts and
            // times must match exactly.
            EXPECT_FLOAT_EQ(wrapper_get_token_p_from_state(state, s, t), wrapper_get_token_p(ctx_, s, t));
        }
        // The state's token text needs the context too.
        EXPECT_STREQ(wrapper_get_token_text_from_state(nullptr, state, s, 0), "");
    }
    wrapper_free_state(state);
}

}  // namespace
