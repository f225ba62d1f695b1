/*
 * Checks how tuning runs are scored and compared, and how measured metrics become recommendations.
 * Small builders turn a few numbers into a quality snapshot or a tuning run, which then goes
 * through scoring, selection of the best run and the Pareto front. The advisor half is
 * table-driven: a row pairs metrics and an engine with a check on the resulting diagnosis. Both
 * halves also compare exact log lines, so a log capture has to be alive before the call under
 * test. Expected strings fix the wording, the rounding and the JSON key order.
 */
#include "benchmark/DiagnosticAdvisor.h"
#include "benchmark/SttOptimizer.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace varnel;

namespace {

// Sets only the five fields that these scores read; the rest keep their defaults. The last two can
// be left out and are then zero, so they add nothing to a score.
StreamingQualitySnapshot snapshot(double ttftP95, int partials, int finals, double stability = 0, double wordDrop = 0) {
    StreamingQualitySnapshot s;
    s.ttftP95Ms = ttftP95;
    s.partialCount = partials;
    s.finalCount = finals;
    s.stabilityCorrPerMin = stability;
    s.wordDropRate = wordDrop;
    return s;
}

// The marker is stored as whisper.beam_size, so a test can tell which of several equal-looking
// runs was returned. It also shows up in the JSON of a Pareto point, as 0.0 when it is left out.
TuningRun run(double wer, double latencyMs, double score, double marker = 0) {
    TuningRun r;
    r.result.aggregate.wer = wer;
    r.result.aggregate.avgLatencyMs = latencyMs;
    r.score = score;
    r.config.set(QStringLiteral("whisper"), QStringLiteral("beam_size"), marker);
    return r;
}

}  // namespace

TEST(SttOptimizerTest, ScoreBestAndFront) {
    const OptimizerWeights w;
    {
        test::LogCapture log;
        // Without a snapshot the legacy formula applies. The 3000 ms enter as 2.00, so the terms
        // are 0.1 × 0.5 = 0.05, 2 × 0.15 = 0.30 and 0.05 × 0.2 = 0.01, together 0.36.
        EXPECT_NEAR(SttOptimizer::score(w, std::nullopt, std::nullopt, 3000, 0.05, 0.1), 0.36, 1e-12);
        EXPECT_TRUE(log.hasLine(QStringLiteral(
            "[SttOptimizer] score=0.3600 (legacy) (WER=10.0% × 0.5 + lat=2.00 × 0.15 + drop=5.0% × 0.2)")));
    }
    {
        // TTFT p95 without partials: the average latency counts.
        test::LogCapture log;
        EXPECT_NEAR(SttOptimizer::score(w, std::nullopt, snapshot(800, 0, 2), 400, 0, 0), 0.15 * 0.4, 1e-12);
        EXPECT_TRUE(log.hasLine(QStringLiteral(
            "[SttOptimizer] score=0.0600 (ADR-6) wer=0.0000 lat[avg]=0.0600 drop=0.0000 stab=0.0000 dup=0.0000")));
    }
    {
        // With partials the p95 counts; 25 corrections a minute are capped at 1 (0.1).
        test::LogCapture log;
        // The run's own drop rate is 0 here, so the 0.05 for drops comes from the snapshot's word
        // drop of 0.2. Passing the second argument also adds the ent field to the log line, which
        // the call without it does not print.
        EXPECT_NEAR(SttOptimizer::score(w, 0.5, snapshot(800, 3, 1, 25, 0.2), 400, 0, 0.1), 0.05 + 0.12 + 0.05 + 0.1, 1e-12);
        EXPECT_TRUE(log.hasLine(QStringLiteral(
            "[SttOptimizer] score=0.3200 (ADR-6) wer=0.0500 lat[ttft95]=0.1200 drop=0.0500 stab=0.1000 dup=0.0000 ent=0.0000")));
    }
    // A NaN WER has to carry through to the score instead of turning into a number that could win
    // a comparison.
    EXPECT_TRUE(std::isnan(SttOptimizer::score(w, std::nullopt, std::nullopt, 100, 0, std::nan(""))));

    EXPECT_FALSE(SttOptimizer::best(w, {}));
    // Markers 2 and 3 tie at 0.3 and the earlier run must win, so the order of the list matters.
    // The run with a NaN score must not displace it.
    const auto best = SttOptimizer::best(w, {run(0.2, 1, 0.5, 1), run(0.1, 1, 0.3, 2), run(0.1, 1, 0.3, 3),
                                             run(0.1, 1, std::nan(""), 4)});
    ASSERT_TRUE(best);
    EXPECT_EQ(best->config.value(QStringLiteral("whisper"), QStringLiteral("beam_size")), 2.0);

    test::LogCapture log;
    // 0.13/800 falls out because 0.12/700 is lower on both axes, and 0.11 falls out because its
    // latency is NaN. The other three trade WER against latency and come back by rising WER. The
    // log still counts all 5 runs.
    const QList<ParetoPoint> front = SttOptimizer::paretoFront(
        w, {run(0.13, 800, 1), run(0.10, 900, 1), run(0.15, 650, 1), run(0.12, 700, 1),
            run(0.11, std::numeric_limits<double>::quiet_NaN(), 1)});
    ASSERT_EQ(front.size(), 3);
    EXPECT_EQ(std::pair(front[0].wer, front[0].latencyMs), std::pair(0.10, 900.0));
    EXPECT_EQ(std::pair(front[1].wer, front[1].latencyMs), std::pair(0.12, 700.0));
    EXPECT_EQ(std::pair(front[2].wer, front[2].latencyMs), std::pair(0.15, 650.0));
    EXPECT_TRUE(log.hasLine(QStringLiteral("[SttOptimizer] Pareto frontier: 3 точек из 5 прогонов")));
    EXPECT_EQ(fromStd(front[0].toMap().dump()),
              QStringLiteral(R"({"wer":0.1,"latency_ms":900,"score":1.0,"config":{"whisper":{"beam_size":0.0}}})"));
    EXPECT_TRUE(SttOptimizer::paretoFront(w, {}).isEmpty());
}

TEST(DiagnosticAdvisorTest, RulesSeveritiesAndTheEngineFilter) {
    const SlaTargets t;
    struct Case {
        const char* name;
        // The order of the numbers in a row is WER, CER, RTF, latency in ms, drop rate,
        // hallucination rate.
        DiagnosticMetrics metrics;
        SttEngineType engine;
        // The check also receives the log because the filter's work is visible only there. An
        // ASSERT inside it leaves just the lambda, so the remaining rows still run.
        std::function<void(const Diagnosis&, const test::LogCapture&)> check;
    };
    const Case cases[] = {
        {"WER 0.15 warns", {0.15, 0, 0, 0, 0, 0}, SttEngineType::gigaamRnnt,
         [](const Diagnosis& d, const test::LogCapture&) {
             ASSERT_EQ(d.recommendations.size(), 1);
             EXPECT_EQ(d.recommendations[0].severity, Severity::warning);
             EXPECT_EQ(d.recommendations[0].issue, QStringLiteral("WER 15.0% (target: 12%)"));
             EXPECT_EQ(d.summary, QStringLiteral("0 critical, 1 warning, 0 info рекомендаций"));
         }},
        {"WER 0.25 is critical", {0.25, 0, 0, 0, 0, 0}, SttEngineType::gigaamRnnt,
         [](const Diagnosis& d, const test::LogCapture&) {
             ASSERT_EQ(d.recommendations.size(), 1);
             EXPECT_EQ(d.recommendations[0].severity, Severity::critical);
             EXPECT_EQ(d.criticalCount, 1);
         }},
        {"WER exactly 0.12 passes", {0.12, 0.3, 2, 250, 0.03, 0.01}, SttEngineType::gigaamRnnt,
         [](const Diagnosis& d, const test::LogCapture& log) {
             // A value equal to its target raises nothing: WER 0.12, latency 250 and hallucination
             // rate 0.01 all sit exactly on the limit. CER 0.3 and RTF 2 appear in the log but
             // lead to no recommendation.
             EXPECT_TRUE(d.recommendations.isEmpty());
             EXPECT_EQ(d.summary, QStringLiteral("Все метрики в пределах target SLA"));
             EXPECT_TRUE(log.hasLine(QStringLiteral(
                 "[DiagnosticAdvisor] Диагностика: WER=12.0% CER=30.0% RTF=2.00 latency=250ms drops=3.0% halluc=1.0%")));
         }},
        {"a NaN metric warns", {std::nan(""), 0, 0, 0, 0, 0}, SttEngineType::gigaamRnnt,
         [](const Diagnosis& d, const test::LogCapture&) {
             // NaN compares false with any limit, so a plain "greater than target" test would let
             // it pass. It must give a warning, not a critical finding.
             ASSERT_EQ(d.recommendations.size(), 1);
             EXPECT_EQ(d.recommendations[0].severity, Severity::warning);
         }},
        {"without gigaam_rnnt a drop rule keeps the audio_engine changes", {0, 0, 0, 0, 0.04, 0}, SttEngineType::whisper,
         [](const Diagnosis& d, const test::LogCapture&) {
             ASSERT_EQ(d.recommendations.size(), 1);
             EXPECT_EQ(d.recommendations[0].suggestion,
                       QStringLiteral("Для whisper: increase audio_engine.soft_pause_ms; increase audio_engine.pre_roll_ms"));
             EXPECT_EQ(d.recommendations[0].parameterChanges.size(), 2);
         }},
        {"a lone latency rule an engine cannot act on is dropped", {0, 0, 0, 900, 0, 0}, SttEngineType::gigaamRnnt,
         [](const Diagnosis& d, const test::LogCapture& log) {
             EXPECT_TRUE(d.recommendations.isEmpty());
             // The summary is built from what is left after the filter, so with 1 of 1 dropped it
             // reads the same as a diagnosis without findings.
             EXPECT_EQ(d.summary, QStringLiteral("Все метрики в пределах target SLA"));
             EXPECT_TRUE(log.hasLine(QStringLiteral(
                 "[DiagnosticAdvisor] Фильтр engine=gigaamRnnt: отброшено 1/1 рекомендаций (нерелевантные группы)")));
             EXPECT_TRUE(log.hasLine(QStringLiteral("[DiagnosticAdvisor] Результат: Все метрики в пределах target SLA")));
         }},
        {"every rule, in order, for whisper", {0.3, 0, 0, 600, 0.1, 0.02}, SttEngineType::whisper,
         [](const Diagnosis& d, const test::LogCapture&) {
             // The order is WER, drops, hallucinations, latency. Only the hallucination rate of
             // 0.02 is a warning; the other three are critical, which gives the 3 and 1 of the
             // summary.
             ASSERT_EQ(d.recommendations.size(), 4);
             EXPECT_EQ(d.recommendations[2].issue, QStringLiteral("Hallucination rate 2.0% (target: 1%)"));
             EXPECT_EQ(d.recommendations[2].severity, Severity::warning);
             EXPECT_EQ(d.recommendations[3].issue, QStringLiteral("Latency 600ms (target: 250ms)"));
             EXPECT_EQ(d.recommendations[3].suggestion, QStringLiteral("Для whisper: decrease whisper.max_aggregation_s; increase whisper.n_threads"));
             // The raw string needs its own delimiter because the issue text contains a closing
             // parenthesis followed by a quote, which would end a plain R"( literal early.
             EXPECT_EQ(fromStd(d.toMap()["recommendations"][0].dump()),
                       QStringLiteral(R"j({"issue":"WER 30.0% (target: 12%)","severity":"critical","suggestion":"Проверить VAD threshold, проверить mel calibration","parameter_changes":[{"group":"audio_engine","name":"vad_threshold","direction":"decrease"}]})j"));
             EXPECT_EQ(d.summary, QStringLiteral("3 critical, 1 warning, 0 info рекомендаций"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh capture per row, created before diagnose() runs, keeps a line logged by an
        // earlier row from satisfying a later check.
        test::LogCapture log;
        c.check(DiagnosticAdvisor::diagnose(t, c.metrics, c.engine), log);
    }
}
