// The whisper text filter, the hallucination guard and the rescoring guard
// on a 2,000-word dictation, the realistic worst case of one long final.
//
//   build/bench/stt/stt_guard_bench

#include "benchmark/TranscriptMetrics.h"
#include "core/AppLog.h"
#include "stt/HallucinationGuard.h"
#include "stt/RescoringGuard.h"
#include "stt/WhisperTextFilter.h"

#include <QStringList>
#include <benchmark/benchmark.h>
#include <random>

using namespace varnel;

namespace {

// Words are drawn by index with equal chance, so an entry listed twice, like "на", comes up twice
// as often as the others. The array can grow freely, since the picker takes its upper bound from
// std::size.
const char* kVocabulary[] = {
    "сегодня", "мы",      "обсудим", "бюджет",   "проекта", "на",      "следующий", "год",    "и",
    "план",    "работ",   "команда", "закончила", "первый", "этап",    "в",         "срок",   "но",
    "нужно",   "уточнить", "сроки",  "поставки", "серверов", "для",    "кластера",  "Иванов", "предложил",
    "перенести", "встречу", "на",    "пятницу",  "отчёт",   "готов",   "к",         "15",     "числу",
    "NASA",    "прислала", "данные", "модели",   "работают", "быстрее", "чем",      "раньше", "это",
};

// 2,000 words in sentences of 8 to 20 words, a fixed seed.
QString dictation(int wordCount, unsigned seed = 7) {
    std::mt19937 rng(seed);
    // Both bounds are inclusive, so the top index has to be the size minus one.
    std::uniform_int_distribution<int> pick(0, int(std::size(kVocabulary)) - 1);
    std::uniform_int_distribution<int> sentenceLength(8, 20);
    QStringList words;
    int inSentence = 0;
    int length = sentenceLength(rng);
    for (int i = 0; i < wordCount; ++i) {
        QString w = QString::fromUtf8(kVocabulary[pick(rng)]);
        if (inSentence == 0) w = w.left(1).toUpper() + w.mid(1);
        // The count goes up before it is compared, so it is the 1-based place of this word in its
        // sentence. The full stop is tested before the comma: a 14-word sentence gets a comma
        // after word 7 and only a full stop after word 14. The very last word closes its sentence
        // however short it is.
        if (++inSentence == length || i == wordCount - 1) {
            w += QLatin1Char('.');
            inSentence = 0;
            length = sentenceLength(rng);
        } else if (inSentence % 7 == 0) {
            w += QLatin1Char(',');
        }
        words.append(w);
    }
    return words.join(QLatin1Char(' '));
}

struct Quiet {
    Quiet() { AppLog::setDebugPrintFunction([](const QString&) {}); }
};
// Constructed during static initialisation, so debug printing is already silenced when the
// benchmarks run and console output does not enter the timings.
const Quiet quiet;

const QString& text2000() {
    // Built on the first call and then shared, so the benchmarks that use it measure the same
    // text.
    static const QString t = dictation(2000);
    return t;
}

// The same text with a looping tail (the classic whisper failure).
const QString& loopingText() {
    // 1,940 words plus 30 repeats of a two-word phrase make 2,000 words, the same count as the
    // clean text. The phrase starts with a blank, which separates it from the full stop before it
    // and from its own copies.
    static const QString t = dictation(1940) + QString(QStringLiteral(" и это")).repeated(30);
    return t;
}

void BM_FilterWhisperText(benchmark::State& state) {
    const HallucinationGuard guard;
    const QString& text = state.range(0) ? loopingText() : text2000();
    // DoNotOptimize keeps the compiler from dropping a call whose result is not used. The guard
    // and the text are set up before the loop, outside the measured time.
    for (auto _ : state) benchmark::DoNotOptimize(filterWhisperText(text, guard, 600'000, std::nullopt, true));
    state.SetLabel(state.range(0) ? "looping tail" : "clean");
}
BENCHMARK(BM_FilterWhisperText)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_HallucinationGuardCheck(benchmark::State& state) {
    const HallucinationGuard guard;
    FinalResult f;
    f.text = text2000();
    for (auto _ : state) benchmark::DoNotOptimize(guard.check(f, 600'000));
}
BENCHMARK(BM_HallucinationGuardCheck)->Unit(benchmark::kMillisecond);

void BM_DedupNgrams(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(dedupNgrams(text2000()));
}
BENCHMARK(BM_DedupNgrams)->Unit(benchmark::kMillisecond);

void BM_RescoringGuard(benchmark::State& state) {
    const QString raw = text2000();
    QString rescored = raw;
    // Only the case of a "мы" followed by a blank changes, so both texts have the same length and
    // word order.
    rescored.replace(QStringLiteral("мы "), QStringLiteral("Мы "));
    for (auto _ : state) benchmark::DoNotOptimize(RescoringGuard::evaluate(raw, rescored, 0.3, 0.25, {}, false));
}
BENCHMARK(BM_RescoringGuard)->Unit(benchmark::kMillisecond);

void BM_TranscriptMetrics(benchmark::State& state) {
    const QString ref = text2000();
    // Another seed over the same vocabulary gives a hypothesis of equal word count but a different
    // word sequence, so the comparison has many mismatches to work through.
    const QString hyp = dictation(2000, 8);
    for (auto _ : state) benchmark::DoNotOptimize(TranscriptMetrics::compute(ref, hyp));
}
BENCHMARK(BM_TranscriptMetrics)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
