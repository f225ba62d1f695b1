// The whisper.cpp parameters each transcription export sets, and the prompt
// log line.
#include "heron_internal.h"

#include <cmath>
#include <vector>
#include <gtest/gtest.h>
#include <string>

using heron::Request;
using heron::Variant;

namespace {

// One row: a request and what fullParams must make of it. The request is filled by position:
// variant, language, threads, temperature, beam size, best of, prompt. It holds plain pointers, so
// the strings in a row must outlive the test, as literals do.
struct ParamCase {
    const char* name;
    Request request;
    whisper_sampling_strategy strategy;
    const char* language;
    int threads;
    bool temperatureSet;  // else the library's default
    int beamSize;         // -1: the library's default
    int bestOf;           // -1: the library's default
    const char* prompt;   // nullptr: none
};

class FullParams : public ::testing::TestWithParam<ParamCase> {};

TEST_P(FullParams, FollowTheVariantsRules) {
    const ParamCase& c = GetParam();
    // The capture only keeps the prompt line of the withPrompt rows out of the test's output. Its
    // text is dropped, but it must still be taken back, since googletest allows one stderr capture
    // at a time.
    testing::internal::CaptureStderr();
    const whisper_full_params p = heron::fullParams(c.request);
    testing::internal::GetCapturedStderr();
    const whisper_full_params greedy = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    const whisper_full_params beam = whisper_full_default_params(WHISPER_SAMPLING_BEAM_SEARCH);
    // The two strategies have different library defaults for best_of and beam_size, so an
    // untouched field is compared with the defaults of the strategy the row expects.
    const whisper_full_params& defaults = c.strategy == WHISPER_SAMPLING_GREEDY ? greedy : beam;

    EXPECT_EQ(p.strategy, c.strategy);
    EXPECT_STREQ(p.language, c.language);
    EXPECT_EQ(p.n_threads, c.threads);
    EXPECT_FLOAT_EQ(p.temperature, c.temperatureSet ? c.request.temperature : defaults.temperature);
    EXPECT_EQ(p.beam_search.beam_size, c.beamSize >= 0 ? c.beamSize : defaults.beam_search.beam_size);
    EXPECT_EQ(p.greedy.best_of, c.bestOf >= 0 ? c.bestOf : defaults.greedy.best_of);
    if (c.prompt) {
        EXPECT_STREQ(p.initial_prompt, c.prompt);
    } else {
        // Compares pointers, not text. The library's default is null, so an empty prompt has to be
        // left out and not passed on as "".
        EXPECT_EQ(p.initial_prompt, defaults.initial_prompt);
    }
    // Common to every variant.
    EXPECT_FALSE(p.print_progress);
    EXPECT_FALSE(p.print_timestamps);
    EXPECT_FALSE(p.no_timestamps);
    EXPECT_FALSE(p.single_segment);
    // Off by default in whisper.cpp, which works out the start and end times of single tokens only
    // when this is set.
    EXPECT_TRUE(p.token_timestamps);
    // Untouched fields keep the library's defaults.
    EXPECT_EQ(p.translate, defaults.translate);
    EXPECT_EQ(p.n_max_text_ctx, defaults.n_max_text_ctx);
    // These variants keep whisper's retries at higher temperatures. The windowed variant can turn
    // them off, and the bounded one does.
    EXPECT_FLOAT_EQ(p.temperature_inc, defaults.temperature_inc);
}

const char* const kPrompt = "Varnel, dictation";

// The rows fix these rules: a null or empty language becomes "auto", and a thread count of zero or
// less becomes 4. The plain and withState variants ignore temperature, beam, best of and prompt.
// In the tuned ones any beam size above 0 selects beam search, even 1, while -2 stays greedy. A
// best of 1 or less keeps the library's default there, but 3 is passed on, and the last row shows
// best_of set under beam search too.
INSTANTIATE_TEST_SUITE_P(
    Heron, FullParams,
    ::testing::Values(
        ParamCase{"plain_null_language_zero_threads", {Variant::plain, nullptr, 0}, WHISPER_SAMPLING_GREEDY, "auto",
                  4, false, -1, -1, nullptr},
        ParamCase{"plain_empty_language_negative_threads", {Variant::plain, "", -1}, WHISPER_SAMPLING_GREEDY,
                  "auto", 4, false, -1, -1, nullptr},
        ParamCase{"plain_ru_kept_two_threads", {Variant::plain, "ru", 2}, WHISPER_SAMPLING_GREEDY, "ru", 2, false,
                  -1, -1, nullptr},
        ParamCase{"plain_ignores_tuning_fields", {Variant::plain, "en", 3, 0.7f, 5, 3, kPrompt},
                  WHISPER_SAMPLING_GREEDY, "en", 3, false, -1, -1, nullptr},
        ParamCase{"prompt_set", {Variant::withPrompt, "ru", 4, 0, 0, 0, kPrompt}, WHISPER_SAMPLING_GREEDY, "ru", 4,
                  false, -1, -1, kPrompt},
        ParamCase{"prompt_empty_sets_none", {Variant::withPrompt, "ru", 4, 0, 0, 0, ""}, WHISPER_SAMPLING_GREEDY,
                  "ru", 4, false, -1, -1, nullptr},
        ParamCase{"tuned_greedy_only_temperature", {Variant::tuned, "en", 4, 0.4f, 0, 1, nullptr},
                  WHISPER_SAMPLING_GREEDY, "en", 4, true, -1, -1, nullptr},
        ParamCase{"tuned_beam_five", {Variant::tuned, "en", 4, 0.0f, 5, 1, nullptr}, WHISPER_SAMPLING_BEAM_SEARCH,
                  "en", 4, true, 5, -1, nullptr},
        ParamCase{"tuned_beam_one", {Variant::tuned, "en", 4, 0.2f, 1, 0, nullptr}, WHISPER_SAMPLING_BEAM_SEARCH,
                  "en", 4, true, 1, -1, nullptr},
        ParamCase{"tuned_best_of_three_with_prompt", {Variant::tuned, nullptr, 0, 0.5f, 0, 3, kPrompt},
                  WHISPER_SAMPLING_GREEDY, "auto", 4, true, -1, 3, kPrompt},
        ParamCase{"tuned_negative_beam_is_greedy", {Variant::tuned, "en", 4, 0.1f, -2, -1, ""},
                  WHISPER_SAMPLING_GREEDY, "en", 4, true, -1, -1, nullptr},
        ParamCase{"with_state_greedy", {Variant::withState, "", 0, 0.9f, 5, 5, kPrompt}, WHISPER_SAMPLING_GREEDY,
                  "auto", 4, false, -1, -1, nullptr},
        ParamCase{"tuned_with_state_like_tuned", {Variant::tunedWithState, "ru", 8, 0.3f, 2, 4, kPrompt},
                  WHISPER_SAMPLING_BEAM_SEARCH, "ru", 8, true, 2, 4, kPrompt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WindowedParams, WindowFallbackBestOfAndAbortFlag) {
    // Unlike the tuned variant, this one takes a best of 1 literally, and only 0 keeps the
    // library's default, so each row gives the value asked for and the value expected.
    struct Row {
        const char* name;
        int32_t windowMs;
        bool fallback;
        int32_t bestOf;
        int32_t beamSize;
        int32_t audioCtx;     // expected
        int32_t greedyBestOf;  // expected; -1: the library's default
    };
    // The greedy defaults also serve the beam search row: it sets best_of itself, and
    // temperature_inc has the same default under both strategies.
    const whisper_full_params greedy = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    // The window is rounded up to blocks of 256 encoder positions, 20 ms each, so 5120 ms a block.
    // 10240 ms is two blocks, 512, and 10241 ms is three, 768. 25601 ms would need six, 1536,
    // which is more than the model's 1500, so audio_ctx becomes 0 and the model uses its full
    // window. Zero and negative windows give 0 as well.
    const Row rows[] = {
        {"ten_seconds_is_two_blocks", 10000, true, 1, 0, 512, 1},
        {"two_whole_blocks", 10240, true, 1, 0, 512, 1},
        {"a_frame_past_two_blocks_is_three", 10241, true, 1, 0, 768, 1},
        {"a_sliver_is_one_block", 1, true, 1, 0, 256, 1},
        {"five_blocks", 25600, true, 1, 0, 1280, 1},
        {"six_blocks_pass_the_model_its_own", 25601, true, 1, 0, 0, 1},
        {"none_is_the_models_own", 0, false, 1, 0, 0, 1},
        {"negative_is_the_models_own", -5, true, 3, 0, 0, 3},
        {"whole_model_window_is_the_models_own", 30000, true, 1, 0, 0, 1},
        {"beyond_the_model_is_the_models_own", 45000, true, 1, 0, 0, 1},
        {"best_of_zero_keeps_the_default", 12000, false, 0, 0, 768, -1},
        {"beam_search", 12000, true, 1, 5, 768, 1},
    };
    for (const Row& row : rows) {
        Request r{Variant::windowed, "en", 2, 0.0f, row.beamSize, row.bestOf, nullptr};
        r.windowMs = row.windowMs;
        // The limit the rounded window is held against; 1500 positions of 20 ms are the model's 30
        // s.
        r.modelAudioCtx = 1500;
        r.fallback = row.fallback;
        const whisper_full_params p = heron::fullParams(r);
        EXPECT_EQ(p.audio_ctx, row.audioCtx) << row.name;
        EXPECT_EQ(p.greedy.best_of, row.greedyBestOf >= 0 ? row.greedyBestOf : greedy.greedy.best_of) << row.name;
        EXPECT_EQ(p.strategy, row.beamSize > 0 ? WHISPER_SAMPLING_BEAM_SEARCH : WHISPER_SAMPLING_GREEDY) << row.name;
        if (row.fallback) {
            EXPECT_FLOAT_EQ(p.temperature_inc, greedy.temperature_inc) << row.name;
        } else {
            // With an increment of 0 whisper.cpp tries the first temperature only, which is how
            // the fallback is turned off.
            EXPECT_FLOAT_EQ(p.temperature_inc, 0.0f) << row.name;
        }
        // No flag was given, so no callback is installed and whisper has nothing to ask during the
        // decode.
        EXPECT_EQ(p.abort_callback, nullptr) << row.name;
        EXPECT_EQ(p.n_threads, 2) << row.name;
        // Text from an earlier decode is not fed to this one as its prompt.
        EXPECT_TRUE(p.no_context) << row.name;
    }

    // The abort flag is read each time whisper asks, not copied at the start.
    int32_t flag = 0;
    Request r{Variant::windowed, "en", 2};
    // The request passes the flag's address on to the callback, so the flag must live as long as p
    // is in use. Below, the same p answers false and then true without being built again.
    r.abortFlag = &flag;
    const whisper_full_params p = heron::fullParams(r);
    ASSERT_NE(p.abort_callback, nullptr);
    EXPECT_FALSE(p.abort_callback(p.abort_callback_user_data));
    flag = 1;
    EXPECT_TRUE(p.abort_callback(p.abort_callback_user_data));
}

// The limit is 60 bytes of prompt, and the dots go after the closing quote, outside the quoted
// text. Null and empty both give an empty string, which stands for no line at all. The result has
// no line break; fullParams adds it when it prints.
TEST(PromptLine, SixtyBytesWholeSixtyOneCutWithDotsEmptyNone) {
    const std::string sixty(60, 'a');
    EXPECT_EQ(heron::promptLogLine(sixty.c_str()), "[heron] prompt: \"" + sixty + "\"");
    const std::string sixtyOne = sixty + "b";
    EXPECT_EQ(heron::promptLogLine(sixtyOne.c_str()), "[heron] prompt: \"" + sixty + "\"...");
    EXPECT_EQ(heron::promptLogLine(""), "");
    EXPECT_EQ(heron::promptLogLine(nullptr), "");
    // Bytes, not characters: a cut may fall inside a UTF-8 sequence.
    const std::string cyrillic = "ж" + std::string(59, 'x');  // 61 bytes
    // The first letter takes two bytes, so the string is 61 bytes but 60 characters. A limit
    // counted in characters would leave it whole, while the byte limit drops the last x.
    EXPECT_EQ(heron::promptLogLine(cyrillic.c_str()), "[heron] prompt: \"" + cyrillic.substr(0, 60) + "\"...");
}

TEST(PromptLine, OnlyThePromptedVariantLogsIt) {
    const std::string prompt(61, 'p');
    struct Row {
        Variant variant;
        const char* prompt;
        std::string expected;
    };
    // The rows point into the string above, which therefore has to outlive them. The tuned
    // variants use their prompt as well, yet must print nothing about it.
    const Row rows[] = {
        {Variant::withPrompt, prompt.c_str(), "[heron] prompt: \"" + prompt.substr(0, 60) + "\"...\n"},
        {Variant::withPrompt, "", ""},
        {Variant::withPrompt, nullptr, ""},
        {Variant::tuned, prompt.c_str(), ""},
        {Variant::tunedWithState, prompt.c_str(), ""},
    };
    for (const Row& row : rows) {
        Request r;
        r.variant = row.variant;
        r.prompt = row.prompt;
        testing::internal::CaptureStderr();
        // Called for what it prints; the returned parameters are not needed.
        heron::fullParams(r);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), row.expected) << static_cast<int>(row.variant);
    }
}

// Debug and info are dropped. The other levels are written exactly as they come, with no prefix or
// added line break, so three calls join into one line. The last call shows that a null text prints
// nothing.
TEST(QuietGgmlLog, PassesWarningsErrorsAndContinuationsAsTheyAre) {
    testing::internal::CaptureStderr();
    heron::quietGgmlLog(GGML_LOG_LEVEL_DEBUG, "debug\n", nullptr);
    heron::quietGgmlLog(GGML_LOG_LEVEL_INFO, "info\n", nullptr);
    heron::quietGgmlLog(GGML_LOG_LEVEL_WARN, "warn ", nullptr);
    heron::quietGgmlLog(GGML_LOG_LEVEL_ERROR, "error", nullptr);
    heron::quietGgmlLog(GGML_LOG_LEVEL_CONT, ".", nullptr);
    heron::quietGgmlLog(GGML_LOG_LEVEL_ERROR, nullptr, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "warn error.");
}

}  // namespace

// The bounded pass: one pass (no fallback), the callbacks on its bounds.
TEST(BoundedParams, OnePassWithTheBoundsCallbacks) {
    // fullParams stores this object's address as the user data of three callbacks, so the bounds
    // must stay in place and alive until the pass is over.
    heron::PassBounds bounds;
    Request r{Variant::bounded, "ru", 4, 0.4f, 0, 1, nullptr};
    r.windowMs = 10000;
    r.bounds = &bounds;
    const whisper_full_params p = heron::fullParams(r);
    EXPECT_FLOAT_EQ(p.temperature, 0.4f);
    // The increment of 0 makes it a single pass: whisper has no higher temperature to try again
    // at.
    EXPECT_FLOAT_EQ(p.temperature_inc, 0.0f);
    EXPECT_EQ(p.greedy.best_of, 1);
    // Rounded as in the windowed variant: 10000 ms needs two blocks of 5120 ms, and two blocks are
    // 512 positions.
    EXPECT_EQ(p.audio_ctx, 512);
    EXPECT_EQ(p.abort_callback_user_data, &bounds);
    EXPECT_EQ(p.encoder_begin_callback_user_data, &bounds);
    EXPECT_EQ(p.logits_filter_callback_user_data, &bounds);
    EXPECT_NE(p.logits_filter_callback, nullptr);
}

namespace {
// Token ids of the multilingual vocabulary's shape: text below end of text,
// timestamps from 50364.
constexpr whisper_token kEot = 50257;
// Timestamp ids rise from here in steps of 20 ms, so kBeg + 50 stands for 1 s and kBeg + 250 for 5
// s.
constexpr whisper_token kBeg = 50364;

// Bounds as the callbacks would find them at the start of a pass over 5 s of audio. A maxTokens of
// 0 means no budget. The flag, the deadline and the number of sequences keep their defaults until
// a test sets them.
heron::PassBounds boundsFor(int32_t maxTokens) {
    heron::PassBounds b;
    b.maxTokens = maxTokens;
    b.eot = kEot;
    b.timestampBegin = kBeg;
    b.audioEnd = kBeg + 250;  // 5 s of audio
    // One more than the highest id: the timestamps run from kBeg to kBeg + 1500, which is 30 s.
    // That makes 51865 ids, and every logits array passed to the filter must have that length.
    b.vocabulary = kBeg + 1501;
    return b;
}

// Only the ids are filled in and all other fields are zero, so the functions under test can go by
// nothing but the order of the ids.
std::vector<whisper_token_data> tokensOf(const std::vector<whisper_token>& ids) {
    std::vector<whisper_token_data> out;
    for (whisper_token id : ids) {
        whisper_token_data d{};
        d.id = id;
        out.push_back(d);
    }
    return out;
}
}  // namespace

TEST(BoundedPass, TheBudgetClosesTheSegmentAtTheAudioEndAfterTextElseEndsTheText) {
    struct Case {
        const char* name;
        std::vector<whisper_token> tokens;
        whisper_token expected;
    };
    // After text the segment is closed with the timestamp of the audio end, 50614. If the last
    // token is a timestamp already, the end of text, 50257, follows. The third row ends in text
    // too, but has a timestamp at 6 s; closing at 5 s would run backwards, so it gets the end of
    // text. An empty sequence has nothing to close.
    const Case cases[] = {
        {"after_text_the_audio_end", {kBeg, 400, 401, 402}, kBeg + 250},
        {"after_a_timestamp_end_of_text", {kBeg, 400, kBeg + 50}, kEot},
        {"an_earlier_timestamp_past_the_end", {kBeg, 400, kBeg + 300, kBeg + 300, 401}, kEot},
        {"nothing_yet", {}, kEot},
    };
    const heron::PassBounds b = boundsFor(10);
    for (const Case& c : cases) {
        const auto data = tokensOf(c.tokens);
        EXPECT_EQ(heron::budgetEndToken(b, data.data(), int(data.size())), c.expected) << c.name;
    }
}

TEST(BoundedPass, TheLogitsFilterCountsAndForcesOnlyTheLastTokenOfTheBudget) {
    heron::PassBounds b = boundsFor(4);
    std::vector<float> logits(size_t(b.vocabulary), 0.5f);
    const auto seq = tokensOf({kBeg, 400, 401});
    // Tokens 1 to 3 of the budget of 4: untouched.
    for (int n = 0; n < 3; ++n) {
        // The filter runs before a token is chosen, so n tokens decoded means it is working on
        // token n + 1: n = 2 gives a windowTokens of 3. Context and state are null here, so it
        // must do its work from the tokens and the bounds alone.
        heron::passLogits(nullptr, nullptr, seq.data(), n, logits.data(), &b);
        EXPECT_EQ(b.windowTokens, n + 1);
        EXPECT_FALSE(b.budgetReached);
    }
    EXPECT_FLOAT_EQ(logits[400], 0.5f);
    // The fourth: only the audio end is left.
    heron::passLogits(nullptr, nullptr, seq.data(), 3, logits.data(), &b);
    EXPECT_TRUE(b.budgetReached);
    EXPECT_EQ(b.tokens(), 4);
    // The forced token keeps its own value and every other id gets minus infinity, which leaves
    // greedy choice and sampling alike just one candidate. The ASSERT stops at the first wrong id
    // instead of reporting thousands.
    for (int32_t i = 0; i < b.vocabulary; ++i) {
        if (i == kBeg + 250) EXPECT_FLOAT_EQ(logits[size_t(i)], 0.5f);
        else ASSERT_TRUE(std::isinf(logits[size_t(i)]) && logits[size_t(i)] < 0) << i;
    }
}

namespace {
// ids repeated: {group} times n, with text before and a timestamp between the
// repetitions when asked.
std::vector<whisper_token> repeated(std::vector<whisper_token> lead, const std::vector<whisper_token>& group, int n,
                                    bool timestamps = false) {
    for (int i = 0; i < n; ++i) {
        // Each repetition gets new timestamps, kBeg and kBeg + 9, then kBeg + 10 and kBeg + 19.
        // The sequence with them never repeats exactly, so a loop is found only if timestamps are
        // left out of the comparison.
        if (timestamps) lead.push_back(kBeg + 10 * i);
        lead.insert(lead.end(), group.begin(), group.end());
        if (timestamps) lead.push_back(kBeg + 10 * i + 9);
    }
    return lead;
}
}  // namespace

TEST(BoundedPass, TextThatSaysOneGroupOverAndOverIsALoopSpeechThatRepeatsAWordIsNot) {
    struct Case {
        const char* name;
        std::vector<whisper_token> tokens;
        bool loop;
    };
    const std::vector<whisper_token> lead = {kBeg, 300, 301, 302};
    // The rows stand on both sides of each limit. A single token needs eight repetitions. Longer
    // groups need four, and at least twelve tokens in all: three tokens four times make 12 and
    // count, two tokens five times make 10 and do not. Only the end of the sequence is judged, so
    // eight equal tokens followed by three others are no loop.
    const Case cases[] = {
        {"one_token_eight_times", repeated(lead, {400}, 8), true},
        {"one_token_seven_times", repeated(lead, {400}, 7), false},
        {"three_tokens_four_times", repeated(lead, {400, 401, 402}, 4), true},
        {"three_tokens_three_times", repeated(lead, {400, 401, 402}, 3), false},
        {"two_tokens_six_times", repeated(lead, {400, 401}, 6), true},
        {"two_tokens_five_times_under_twelve_tokens", repeated(lead, {400, 401}, 5), false},
        {"sixteen_tokens_four_times", repeated(lead, std::vector<whisper_token>{500, 501, 502, 503, 504, 505, 506, 507,
                                                                               508, 509, 510, 511, 512, 513, 514, 515}, 4), true},
        {"a_segment_said_again_with_its_timestamps", repeated(lead, {400, 401, 402}, 4, true), true},
        {"a_loop_that_has_not_reached_the_end", {kBeg, 400, 400, 400, 400, 400, 400, 400, 400, 401, 402, 403}, false},
        {"speech", {kBeg, 300, 301, 302, 303, 301, 304, 305, 306, 302, 307, 308, 309, 310}, false},
        {"nothing", {}, false},
    };
    const heron::PassBounds b = boundsFor(100);
    for (const Case& c : cases) {
        const auto data = tokensOf(c.tokens);
        EXPECT_EQ(heron::endsInLoop(b, data.data(), int(data.size())), c.loop) << c.name;
    }
}

TEST(BoundedPass, ALoopIsClosedWhereItIsFoundAndNoWindowFollowsIt) {
    const auto seq = tokensOf(repeated({kBeg, 300}, {400, 401, 402}, 4));
    // 14 tokens: two of lead and four times three. The first call below passes n - 1 and so leaves
    // out the last 402, which leaves only three complete groups.
    const int n = int(seq.size());
    heron::PassBounds b = boundsFor(100);
    std::vector<float> logits(size_t(b.vocabulary), 0.5f);
    // One repetition short of a loop: untouched.
    heron::passLogits(nullptr, nullptr, seq.data(), n - 1, logits.data(), &b);
    EXPECT_FALSE(b.loopCut);
    EXPECT_FLOAT_EQ(logits[400], 0.5f);
    heron::passLogits(nullptr, nullptr, seq.data(), n, logits.data(), &b);
    EXPECT_TRUE(b.loopCut);
    // The loop and the budget are reported apart, although both force the same token: the sequence
    // ends in text, so that is the audio end.
    EXPECT_FALSE(b.budgetReached);
    for (int32_t i = 0; i < b.vocabulary; ++i) {
        if (i == kBeg + 250) EXPECT_FLOAT_EQ(logits[size_t(i)], 0.5f);
        else ASSERT_TRUE(std::isinf(logits[size_t(i)]) && logits[size_t(i)] < 0) << i;
    }
    // The segment's closing timestamp follows; whisper's next choice is the
    // end of the text, still forced.
    std::vector<whisper_token_data> closed = seq;
    closed.push_back(tokensOf({kBeg + 250})[0]);
    // The filter overwrites the array in place, so it is filled again to stand for the fresh
    // logits of the next step.
    std::fill(logits.begin(), logits.end(), 0.5f);
    heron::passLogits(nullptr, nullptr, closed.data(), n + 1, logits.data(), &b);
    EXPECT_FLOAT_EQ(logits[size_t(kEot)], 0.5f);
    EXPECT_TRUE(std::isinf(logits[400]));
    // whisper.cpp asks this callback before it encodes a window, and false ends the run there.
    EXPECT_FALSE(heron::passWindowBegin(nullptr, nullptr, &b));

    // Without a budget the pass has no bounds: a loop runs on.
    heron::PassBounds unbounded = boundsFor(0);
    std::fill(logits.begin(), logits.end(), 0.5f);
    heron::passLogits(nullptr, nullptr, seq.data(), n, logits.data(), &unbounded);
    EXPECT_FALSE(unbounded.loopCut);
    EXPECT_FLOAT_EQ(logits[400], 0.5f);
}

TEST(BoundedPass, OfSeveralSequencesALoopEndsOnlyTheOneThatLoops) {
    // A beam search shows the filter each beam in turn, every step: a losing
    // beam that loops must not close the others, which hold the words.
    const auto looping = tokensOf(repeated({kBeg, 300}, {400, 401, 402}, 4));
    // 15 tokens, with no text token twice. It is as long as a real beam might be beside the
    // looping one, and id 314 is a next word it should stay free to choose.
    const auto speech = tokensOf({kBeg, 300, 301, 302, 303, 304, 305, 306, 307, 308, 309, 310, 311, 312, 313});
    heron::PassBounds b = boundsFor(100);
    // With more than one sequence the filter can close the one it is shown, but must not record a
    // loop for the pass, since that beam may yet be thrown away.
    b.sequences = 2;
    std::vector<float> logits(size_t(b.vocabulary), 0.5f);
    heron::passLogits(nullptr, nullptr, looping.data(), int(looping.size()), logits.data(), &b);
    EXPECT_TRUE(std::isinf(logits[400]));
    EXPECT_FLOAT_EQ(logits[size_t(kBeg + 250)], 0.5f);
    // Refilled because each beam brings its own logits; what was blocked for the looping beam must
    // not carry over.
    std::fill(logits.begin(), logits.end(), 0.5f);
    heron::passLogits(nullptr, nullptr, speech.data(), int(speech.size()), logits.data(), &b);
    EXPECT_FLOAT_EQ(logits[314], 0.5f);
    // The pass's verdict waits for the kept sequence.
    EXPECT_FALSE(b.loopCut);
    // The budget still ends every sequence at once.
    std::fill(logits.begin(), logits.end(), 0.5f);
    // A budget of 16 with 15 tokens decoded puts this call at the last token allowed.
    heron::PassBounds tight = boundsFor(int32_t(speech.size()) + 1);
    tight.sequences = 2;
    heron::passLogits(nullptr, nullptr, speech.data(), int(speech.size()), logits.data(), &tight);
    EXPECT_TRUE(tight.budgetReached);
    EXPECT_TRUE(std::isinf(logits[314]));
}

TEST(BoundedPass, TheSequencesOfAPassAreItsBeamsOrItsSampledCandidates) {
    struct Row {
        const char* name;
        float temperature;
        int32_t beam, bestOf, sequences;
    };
    // A beam size above 0 is the number of sequences. Without beams, best of counts only above
    // temperature 0: at 0 the choice is always the likeliest token, so five candidates would be
    // the same one and a single sequence is decoded.
    const Row rows[] = {
        {"greedy", 0.0f, 0, 1, 1},
        {"greedy_best_of_5_at_zero", 0.0f, 0, 5, 1},
        {"sampled_best_of_5", 0.4f, 0, 5, 5},
        {"beam_3", 0.0f, 3, 1, 3},
        {"beam_1", 0.0f, 1, 1, 1},
    };
    for (const Row& row : rows) {
        heron::PassBounds bounds;
        Request r{Variant::bounded, "en", 4, row.temperature, row.beam, row.bestOf, nullptr};
        r.bounds = &bounds;
        EXPECT_EQ(heron::passSequences(r), row.sequences) << row.name;
    }
}

TEST(BoundedPass, NoWindowStartsPastTheBudgetTheFlagOrTheTime) {
    heron::PassBounds b = boundsFor(6);
    EXPECT_TRUE(heron::passWindowBegin(nullptr, nullptr, &b));
    // The tests write the count the filter would have left. The next call adds it to spent before
    // deciding: 4 of 6 is under the budget and the window may start, and with 2 more the budget is
    // used up and it may not.
    b.windowTokens = 4;  // the first window decoded four tokens
    EXPECT_TRUE(heron::passWindowBegin(nullptr, nullptr, &b));
    EXPECT_EQ(b.spent, 4);
    b.windowTokens = 2;
    EXPECT_FALSE(heron::passWindowBegin(nullptr, nullptr, &b));
    EXPECT_TRUE(b.budgetReached);
    // The refused window is not counted, so two have started after three calls.
    EXPECT_EQ(b.windows, 2);
    EXPECT_EQ(b.tokens(), 6);

    heron::PassBounds flagged = boundsFor(0);
    int32_t flag = 0;
    flagged.abortFlag = &flag;
    EXPECT_FALSE(heron::passAbort(&flagged));
    flag = 1;
    EXPECT_TRUE(heron::passAbort(&flagged));
    EXPECT_TRUE(flagged.flagRaised);
    // Once passAbort has seen the flag, no further window starts, even though these bounds have no
    // budget.
    EXPECT_FALSE(heron::passWindowBegin(nullptr, nullptr, &flagged));

    heron::PassBounds late = boundsFor(0);
    // A deadline one nanosecond in the past on the monotonic clock has run out at the first check,
    // so the test needs no waiting.
    late.deadlineNs = heron::monotonicNs() - 1;
    EXPECT_TRUE(heron::passAbort(&late));
    EXPECT_TRUE(late.timeUp);
    // Time and flag are recorded separately, which lets a bounded call return -3 for the one and
    // -2 for the other.
    EXPECT_FALSE(late.flagRaised);
}
