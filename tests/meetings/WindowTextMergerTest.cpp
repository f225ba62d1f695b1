/*
 * Checks how overlapping window texts are joined and how many file transcriptions may run at once
 * for a given back end and core count. Both tests are tables: the first feeds windows in order to
 * one merger and compares what each call returns, the second compares the limit together with the
 * label naming what set it.
 */
#include "meetings/BackendSelection.h"
#include "meetings/WindowTextMerger.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace varnel;
using namespace Qt::StringLiterals;

TEST(WindowTextMergerTest, DropsTheRepeatedWordsOfTheOverlap) {
    // In "the smallest j wins" one and two words both match the end of the previous window; only
    // one is dropped, so "да да нет" leaves "да нет". In "a window wholly repeated" the "b" that
    // gave an empty text still counts as the overlap for "b c".
    const struct {
        const char* name;
        QStringList windows;
        QStringList merged;
    } cases[] = {
        {"punctuation and case", {u"привет мир"_s, u"Мир. как дела"_s}, {u"привет мир"_s, u"как дела"_s}},
        {"no match for j = 1..3 drops nothing", {u"один два три"_s, u"четыре пять"_s}, {u"один два три"_s, u"четыре пять"_s}},
        {"the smallest j wins", {u"да да да"_s, u"да да нет"_s}, {u"да да да"_s, u"да нет"_s}},
        {"ё is е", {u"всё ещё"_s, u"еще раз"_s}, {u"всё ещё"_s, u"раз"_s}},
        {"two words", {u"one two three"_s, u"two three four"_s}, {u"one two three"_s, u"four"_s}},
        {"a window wholly repeated", {u"a b"_s, u"b"_s, u"b c"_s}, {u"a b"_s, u""_s, u"c"_s}},
        {"the first window is never cut", {u"мир мир"_s}, {u"мир мир"_s}},
        {"empty and white space", {u""_s, u"  \n "_s, u"слово"_s}, {u""_s, u""_s, u"слово"_s}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A merger remembers earlier windows, so each case needs a new one.
        WindowTextMerger merger;
        QStringList merged;
        for (const QString& w : c.windows) merged << merger.merge(w);
        EXPECT_EQ(merged, c.merged);
    }
}

TEST(BackendSelectionTest, TheServiceSelectionRunsOnTheCoreBudget) {
    const BackendSelection cpu = BackendSelection::forBackend(GpuBackend::cpu, 0);
    EXPECT_EQ(cpu.textForm(), u"BackendSelection(ggml=cpu, onnx=cpu, gigaam=int8, profile=lowEnd)"_s);
    const struct {
        int cores;
        // The expected numbers are half the cores rounded down, at least 1 and at most 8: 3 gives
        // 1, 15 gives 7, and 64 stops at 8.
        int n;
    } cases[] = {{1, 1}, {2, 1}, {3, 1}, {5, 2}, {15, 7}, {17, 8}, {64, 8}};
    for (const auto& c : cases) {
        EXPECT_EQ(cpu.fileTranscriptionConcurrency(c.cores), std::make_pair(c.n, u"core-budget=VRAM-budget"_s)) << c.cores;
    }
    EXPECT_EQ(BackendSelection::forBackend(GpuBackend::metal, 8192).textForm(),
              u"BackendSelection(ggml=metal, onnx=cpu, gigaam=fp32, profile=midRange)"_s);
    BackendSelection cuda;
    cuda.onnx = OnnxProvider::cuda;
    // Fifteen cores would allow 7, so the limit of 1 is put down to VRAM; with 2 cores both
    // budgets are 1 and the label names both.
    EXPECT_EQ(cuda.fileTranscriptionConcurrency(15), std::make_pair(1, u"VRAM-budget"_s));
    EXPECT_EQ(cuda.fileTranscriptionConcurrency(2), std::make_pair(1, u"core-budget=VRAM-budget"_s));
    BackendSelection directml;
    directml.onnx = OnnxProvider::directml;
    EXPECT_EQ(directml.fileTranscriptionConcurrency(15), std::make_pair(1, u"DirectML-forced-sequential"_s));
}
