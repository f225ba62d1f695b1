// The vocabulary loader and the CTC decoders over hand-made log-probability
// matrices (the static library's internal functions).
#include "KestrelTestSupport.h"
#include "ctc_decoder.h"
#include "vocab.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace kestrel;
using namespace kestrel::test;

namespace {

const std::string kMarker = "\xE2\x96\x81";  // U+2581

// Frees the vocabulary even when a fatal assertion leaves the test early. unique_ptr does not call
// it for null, which is what a refused file gives.
struct VocabDeleter {
    void operator()(ctc_vocab* v) const { ctc_vocab_free(v); }
};
using VocabPtr = std::unique_ptr<ctc_vocab, VocabDeleter>;

// Writes the text into the caller's folder and loads it from there. Null means that the loader
// refused it; a failed write is reported but does not stop the test.
VocabPtr loadText(const TempDir& dir, const std::string& text) {
    const std::string path = dir.file("vocab.json");
    EXPECT_TRUE(writeText(path, text));
    return VocabPtr(ctc_vocab_load(path.c_str()));
}

// Copies the C strings, so that a whole vocabulary can be compared by value in one expectation.
// The pointer must not be null.
std::vector<std::string> tokens(const ctc_vocab* v) {
    std::vector<std::string> out;
    for (int i = 0; i < v->count; ++i) out.emplace_back(v->tokens[i]);
    return out;
}

// Takes ownership of a decoder's result: copies it, then releases it with free. A null result
// fails the test and becomes "<null>", which no expected text equals.
std::string take(char* text) {
    EXPECT_NE(text, nullptr);
    std::string s = text ? text : "<null>";
    std::free(text);
    return s;
}

TEST(CtcVocab, FileCases) {
    // blank and space are indices into tokens. Where nothing marks a blank, 0 is expected; where
    // there is no space token, -1.
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> tokens;
        int blank, space;
    };
    const std::vector<Case> cases = {
        {"blk first", R"(["<blk>", "a", "b"])", {"<blk>", "a", "b"}, 0, -1},
        {"blank third", R"(["a", "b", "<blank>"])", {"a", "b", "<blank>"}, 2, -1},
        {"a later name replaces an earlier one", R"(["<pad>", "a", "<blk>"])", {"<pad>", "a", "<blk>"}, 2, -1},
        {"the key wins over names", R"({"blank_id": 2, "vocab": ["<pad>", "a", "b"]})", {"<pad>", "a", "b"}, 2, -1},
        {"a key without colon gives 0 and no lookup by name", R"("blank_id" ["a", "<pad>"])", {"a", "<pad>"}, 0,
         -1},
        {"marker first is the space", "[\"" + kMarker + "\", \"a\"]", {kMarker, "a"}, 0, 0},
        {"a single space second", R"(["a", " ", "b"])", {"a", " ", "b"}, 0, 1},
        {"escapes", R"(["\u00e9", "\u0430", "\u2581", "q\"x", "\n\t\/\r"])",
         {"\xC3\xA9", "\xD0\xB0", kMarker, "q\"x", "\n\t/r"}, 0, 2},
        {"short unicode escape keeps the rest, a last backslash stays", R"(["\u12", "end\])", {"u12", "end\\"}, 0,
         -1},
        {"an unclosed string runs to the bracket", R"(["a", "b\"])", {"a", "b\""}, 0, -1},
        {"two quotes in a row are the empty string", R"(["", "a"])", {"", "a"}, 0, -1},
        {"text after the bracket is ignored, the key found there",
         R"(["a", "b"] "c" "blank_id": 1)", {"a", "b"}, 1, -1},
        {"numbers and commas between strings are skipped", R"([1, "a", 2.5, "b"])", {"a", "b"}, 0, -1},
    };
    for (const auto& c : cases) {
        // A new folder and a new capture for each case, so the count of 1 below covers this load
        // alone.
        const TempDir dir;
        StderrCapture err;
        const VocabPtr v = loadText(dir, c.text);
        ASSERT_NE(v, nullptr) << c.name << "\n" << err.text();
        EXPECT_EQ(tokens(v.get()), c.tokens) << c.name;
        EXPECT_EQ(v->count, static_cast<int>(c.tokens.size())) << c.name;
        EXPECT_EQ(v->blank_id, c.blank) << c.name;
        EXPECT_EQ(v->space_id, c.space) << c.name;
        // The closing newline is part of the match; without it "space=1" would also be found in
        // "space=10".
        EXPECT_EQ(err.count("[ctc_decoder] Словарь загружен: " + std::to_string(c.tokens.size()) +
                            " токенов, blank=" + std::to_string(c.blank) + ", space=" + std::to_string(c.space) +
                            "\n"),
                  1)
            << c.name << "\n"
            << err.text();
    }
}

TEST(CtcVocab, RefusedFilesLogTheirCause) {
    struct Case {
        const char* name;
        const char* text;
        const char* line;
    };
    // Two causes are told apart: brackets that hold no quoted string make an empty vocabulary,
    // while a missing opening bracket makes the format invalid, whatever strings there are.
    const std::vector<Case> cases = {
        {"empty array", "[]", "[ctc_decoder] Словарь пуст\n"},
        {"no quoted string", "[1, 2, 3]", "[ctc_decoder] Словарь пуст\n"},
        {"no brackets", R"("a", "b")", "[ctc_decoder] Невалидный формат словаря\n"},
        {"closing bracket only", R"("a"])", "[ctc_decoder] Невалидный формат словаря\n"},
    };
    for (const auto& c : cases) {
        const TempDir dir;
        StderrCapture err;
        EXPECT_EQ(loadText(dir, c.text), nullptr) << c.name;
        EXPECT_EQ(err.count(c.line), 1) << c.name << "\n" << err.text();
    }
    StderrCapture err;
    EXPECT_EQ(ctc_vocab_load("/nonexistent/vocab.json"), nullptr);
    EXPECT_TRUE(err.has("[ctc_decoder] Не удалось открыть словарь: /nonexistent/vocab.json\n")) << err.text();
    // Freeing null must do nothing; the check is that the test survives it.
    ctc_vocab_free(nullptr);
}

// A vocabulary made in memory: tokens in class order.
struct Vocab {
    // The pointers are taken only after the strings have reached their final place. Short strings
    // keep their characters inside the object, so moving or growing the vector later would leave
    // v.tokens pointing at old memory. v is therefore valid only while this object lives and its
    // strings stay untouched.
    Vocab(std::vector<std::string> t, int blank, int space = -1) : strings(std::move(t)) {
        for (auto& s : strings) pointers.push_back(s.data());
        v.tokens = pointers.data();
        v.count = static_cast<int32_t>(strings.size());
        v.blank_id = blank;
        v.space_id = space;
    }
    std::vector<std::string> strings;
    std::vector<char*> pointers;
    ctc_vocab v{};
};

// T x C log-probabilities from per-frame probabilities.
std::vector<float> logs(const std::vector<std::vector<double>>& p) {
    // Rows are laid end to end, so class c of frame t sits at t * C + c, the order the decoders
    // read. A probability of 0 would become minus infinity.
    std::vector<float> out;
    for (const auto& row : p)
        for (double x : row) out.push_back(static_cast<float>(std::log(x)));
    return out;
}

// Frames whose best class is the given one (the others far below).
std::vector<float> bestOf(const std::vector<int>& best, int C) {
    // For best {1, 0} and C = 3 this gives -5, -0.1, -5, then -0.1, -5, -5. The rows are not
    // normalised.
    std::vector<float> out;
    for (int k : best)
        for (int c = 0; c < C; ++c) out.push_back(c == k ? -0.1f : -5.0f);
    return out;
}

TEST(CtcGreedy, CollapsesRepeatsAndDropsBlanks) {
    const Vocab vocab({"<blk>", "a", "b"}, 0);
    struct Case {
        const char* name;
        std::vector<int> best;
        int C;
        std::string text;
    };
    // In the first row the second 1 repeats its predecessor and is dropped, the blank makes the
    // next 1 count as new, and the second 2 is dropped: "aab". In the fourth, class 3 lies past
    // the three tokens but still separates the two 1s, so both are written.
    const std::vector<Case> cases = {
        {"a a blank a b b", {1, 1, 0, 1, 2, 2}, 3, "aab"},
        {"a first blank writes nothing, then a token is written", {0, 1}, 3, "a"},
        {"a first token is always written", {1}, 3, "a"},
        {"a class past the vocabulary writes nothing but counts as previous", {1, 3, 1, 3, 3, 2}, 4, "aab"},
        {"only blanks", {0, 0, 0}, 3, ""},
    };
    for (const auto& c : cases) {
        const std::vector<float> lp = bestOf(c.best, c.C);
        EXPECT_EQ(take(ctc_decode_greedy(lp.data(), static_cast<int>(c.best.size()), c.C, &vocab.v)), c.text)
            << c.name;
    }
    // Equal values: the lowest class wins.
    const std::vector<float> tie = {-1.0f, -0.5f, -0.5f};
    EXPECT_EQ(take(ctc_decode_greedy(tie.data(), 1, 3, &vocab.v)), "a");
    // Null scores, no frames, no classes and a null vocabulary each give an allocated empty
    // string. A null result would fail inside take.
    EXPECT_EQ(take(ctc_decode_greedy(nullptr, 1, 3, &vocab.v)), "");
    EXPECT_EQ(take(ctc_decode_greedy(tie.data(), 0, 3, &vocab.v)), "");
    EXPECT_EQ(take(ctc_decode_greedy(tie.data(), 1, 0, &vocab.v)), "");
    EXPECT_EQ(take(ctc_decode_greedy(tie.data(), 1, 3, nullptr)), "");
}

TEST(CtcBeam, OneFrameGivesTheBestTokenOnlyWhenItBeatsTheBlank) {
    const Vocab vocab({"<blk>", "a", "b"}, 0);
    const std::vector<float> token = logs({{0.3, 0.2, 0.5}});
    // Even with a beam of one, the candidates are ranked before the cut: "b" at 0.5 beats the
    // blank at 0.3. In the next frame the blank's 0.6 beats 0.3, so the text stays empty.
    EXPECT_EQ(take(ctc_decode_beam(token.data(), 1, 3, &vocab.v, nullptr, 1, 0.0f, 0.0f)), "b");
    const std::vector<float> blank = logs({{0.6, 0.1, 0.3}});
    EXPECT_EQ(take(ctc_decode_beam(blank.data(), 1, 3, &vocab.v, nullptr, 1, 0.0f, 0.0f)), "");
    // The frame is renormalised: unnormalised scores give the same answer.
    const std::vector<float> shifted = {token[0] + 3.0f, token[1] + 3.0f, token[2] + 3.0f};
    // Adding 3 to every log score multiplies each probability by the same factor, which the
    // normalising cancels.
    EXPECT_EQ(take(ctc_decode_beam(shifted.data(), 1, 3, &vocab.v, nullptr, 1, 0.0f, 0.0f)), "b");
}

TEST(CtcBeam, AlphaChangesNothingAndBetaRewardsSeparators) {
    const std::string sp = kMarker;
    const Vocab vocab({"<blk>", "a", sp, "b"}, 0, 2);
    // "ab" is a little more likely than "a▁".
    const std::vector<float> lp = logs({{0.05, 0.9, 0.025, 0.025}, {0.1, 0.05, 0.4, 0.45}});
    // The language model is null, so alpha has nothing to weigh. Beta works without a model,
    // through space_id, which names class 2 as the separator.
    const auto beam = [&](float alpha, float beta) {
        return take(ctc_decode_beam(lp.data(), 2, 4, &vocab.v, nullptr, 4, alpha, beta));
    };
    EXPECT_EQ(beam(0.0f, 0.0f), "ab");
    EXPECT_EQ(beam(5.0f, 0.0f), "ab");
    EXPECT_EQ(beam(-5.0f, 0.0f), "ab");
    // "ab" has 0.9 * 0.45 = 0.405 and "a▁" has 0.9 * 0.4 = 0.36, a gap of about 0.12 in log terms.
    // A bonus of 1 for the separator outweighs it; a bonus of -1 only widens it.
    EXPECT_EQ(beam(0.0f, 1.0f), "a" + sp);
    EXPECT_EQ(beam(0.0f, -1.0f), "ab");
}

TEST(CtcBeam, AClassWithoutStringAddsToTheUnchangedText) {
    // Class 3 has no vocabulary string: its mass stays with "", which then
    // beats "a" although "a" alone is likelier than the blank.
    const Vocab vocab({"<blk>", "a", "b"}, 0);
    const std::vector<float> lp = logs({{0.3, 0.36, 0.0001, 0.3399}});
    // The empty text collects 0.3 from the blank and 0.3399 from class 3, 0.6399 in all, against
    // 0.36 for "a". Greedy looks at single classes, where 0.36 is the highest, so the two decoders
    // differ here.
    EXPECT_EQ(take(ctc_decode_beam(lp.data(), 1, 4, &vocab.v, nullptr, 2, 0.0f, 0.0f)), "");
    EXPECT_EQ(take(ctc_decode_greedy(lp.data(), 1, 4, &vocab.v)), "a");
}

TEST(CtcBeam, AHeldTokenKeepsItsOwnPath) {
    // "a" held over both frames (0.45) plus a-blank and blank-a makes "a"
    // (0.52) likelier than "ac" (0.405); without the held path "a" would
    // only have 0.07.
    const Vocab vocab({"<blk>", "a", "c"}, 0);
    // The sums behind this: a-a gives 0.9 * 0.5 = 0.45, a-blank 0.045 and blank-a 0.025, together
    // 0.52. "ac" has the single path 0.9 * 0.45 = 0.405.
    const std::vector<float> lp = logs({{0.05, 0.9, 0.05}, {0.05, 0.5, 0.45}});
    EXPECT_EQ(take(ctc_decode_beam(lp.data(), 2, 3, &vocab.v, nullptr, 4, 0.0f, 0.0f)), "a");
    // Separated by a blank frame, the same token is written twice.
    const std::vector<float> twice = logs({{0.05, 0.9, 0.05}, {0.9, 0.05, 0.05}, {0.05, 0.9, 0.05}});
    // The path a-blank-a alone holds 0.9 * 0.9 * 0.9 = 0.729, more than half of the total, so no
    // other text can win.
    EXPECT_EQ(take(ctc_decode_beam(twice.data(), 3, 3, &vocab.v, nullptr, 4, 0.0f, 0.0f)), "aa");
}

TEST(CtcBeam, BlankOutsideTheClassesAndBadWidthsGiveEmptyText) {
    const std::vector<float> lp = bestOf({1, 2, 3}, 10);
    // With 10 classes the valid blanks are 0 to 9, so 10 is the first index past the end. -1
    // checks the lower side.
    for (int blank : {5000, -1, 10}) {
        const Vocab vocab({"<blk>", "a", "b", "c", "d", "e", "f", "g", "h", "i"}, blank);
        StderrCapture err;
        EXPECT_EQ(take(ctc_decode_beam(lp.data(), 3, 10, &vocab.v, nullptr, 4, 0.0f, 0.0f)), "") << blank;
        EXPECT_EQ(err.count("[ctc_decoder] "), 1) << blank << "\n" << err.text();
        // Greedy never indexes by the blank and decodes as ever.
        EXPECT_EQ(take(ctc_decode_greedy(lp.data(), 3, 10, &vocab.v)), "abc") << blank;
    }
    const Vocab vocab({"<blk>", "a", "b", "c", "d", "e", "f", "g", "h", "i"}, 0);
    EXPECT_EQ(take(ctc_decode_beam(lp.data(), 3, 10, &vocab.v, nullptr, 4, 0.0f, 0.0f)), "abc");
    for (int width : {0, -1, -100}) {
        StderrCapture err;
        EXPECT_EQ(take(ctc_decode_beam(lp.data(), 3, 10, &vocab.v, nullptr, width, 0.0f, 0.0f)), "") << width;
        // Both kinds of width give empty text, but only a negative one is logged; 0 is answered
        // silently.
        EXPECT_EQ(err.count("[ctc_decoder] "), width < 0 ? 1 : 0) << width << "\n" << err.text();
    }
    EXPECT_EQ(take(ctc_decode_beam(nullptr, 3, 10, &vocab.v, nullptr, 4, 0.0f, 0.0f)), "");
    EXPECT_EQ(take(ctc_decode_beam(lp.data(), 3, 10, nullptr, nullptr, 4, 0.0f, 0.0f)), "");
}

TEST(CtcLanguageModel, NoModelIsCompiledIn) {
    StderrCapture err;
    // Loading fails whatever the path names, since the support is not built in. The null it
    // returns is also what the beam tests above pass as their model, and it can be freed.
    EXPECT_EQ(kenlm_load("/some/lm.bin"), nullptr);
    EXPECT_EQ(err.count("[ctc_decoder] KenLM не скомпилирован (USE_KENLM не определён)\n"), 1);
    kenlm_free(nullptr);
}

}  // namespace
