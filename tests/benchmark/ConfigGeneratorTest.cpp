// The auto-tuning search over the real runner and real ffmpeg decodes, with
// scripted engines whose text and latency follow the configuration, and a
// clock the engines move; the three-tier regression over the same runner.
#include "audio/AudioTestSupport.h"
#include "benchmark/BenchmarkRunner.h"
#include "benchmark/Canon.h"
#include "benchmark/ConfigGenerator.h"
#include "benchmark/RegressionGuard.h"
#include "benchmark/StreamingQualityProbe.h"
#include "core/Async.h"
#include "meetings/FfmpegRunner.h"
#include "support/FixedAppPaths.h"
#include "support/LogCapture.h"
#include "support/ScriptedSttEngine.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;
using namespace Qt::StringLiterals;

namespace {

// Checks the search against numbers that can be worked out by hand. A parameter space goes in, the
// generator draws configurations, reduces them to canonical form and benchmarks the distinct ones,
// and the scripted engine turns each configuration into a known error rate and delay. Rig holds
// the state both sides share: the current tuning, the clock and the index of the stream. This text
// has ten words, so each replaced word adds 0.1 to the first file's WER.
const QString kFirstRef = u"one two three four five six seven eight nine ten"_s;

// The arguments are group then name, but the struct takes the name first. The last field repeats
// min, and min equal to max pins the parameter to one value.
TuningParameter param(const QString& group, const QString& name, double min, double max, double step = 1) {
    return TuningParameter{name, group, u"int"_s, min, max, step, min};
}

TuningConfig space(QList<TuningParameter> parameters) {
    TuningConfig c;
    c.parameters = std::move(parameters);
    return c;
}

// whisper.errors: words of the first file's text replaced; whisper.latency_ms:
// how far each file moves the clock.
struct Rig {
    QTemporaryDir dir;
    std::shared_ptr<ScriptedSttEngineScript> script = std::make_shared<ScriptedSttEngineScript>();
    // In milliseconds. Only the scripted engine moves it, so latency and elapsed time do not
    // depend on the machine.
    qint64 clock = 0;
    // The configuration of the current run, stored by configSource and read by the engine script
    // when a stream ends.
    QVariantMap tuning;
    QList<QVariantMap> runsSeen;
    // Index of the file within the current engine's run; 0 is the file that gets the errors.
    int stream = 0;
    int failRuns = 0;  // runs still to fail without a configuration
    // Declared last, so it is destroyed first, while the members its callbacks use through this
    // still exist.
    std::unique_ptr<BenchmarkRunner> runner;

    Rig() {
        BenchmarkRunner::Options options;
        options.clock = [this] { return clock; };
        // The runner asks here for a run's configuration, which makes runsSeen the record of runs
        // that got past the duplicate check, failed ones included.
        options.configSource = [this](SttEngineType, const QString&, const QVariantMap& t) {
            tuning = t;
            runsSeen << t;
            // The decrement is reached only above 0, so the counter stops there: with 1, this call
            // fails and the next one succeeds.
            if (failRuns > 0 && failRuns--) return std::optional<EngineConfig>();
            return std::optional<EngineConfig>(EngineConfig{});
        };
        // Answers at the end of a stream, after the runner has handed over the audio. What the
        // audio contains does not matter, only which file it is.
        script->actions[u"endStream"_s] = [this](ScriptedSttEngine* e) {
            QString text = stream == 0 ? kFirstRef : u"word "_s.repeated(40).trimmed();
            if (stream == 0) {
                QStringList words = text.split(u' ');
                // Replaces words from the front: errors = 3 gives three wrong words out of ten, a
                // WER of 0.3. The value must not exceed 10, the number of words.
                for (int i = 0; i < tuning.value(u"errors"_s).toInt(); ++i) words[i] = u"zzz"_s;
                text = words.join(u' ');
            }
            ++stream;
            // The clock moves before the final result is emitted, so the delay lies inside the
            // time measured for the file. Without the parameter a file takes 100 ms.
            clock += tuning.value(u"latency_ms"_s, 100).toLongLong();
            e->emitFinal(ScriptedSttEngine::finalResult(text));
            return readyFuture();
        };
        auto engines = [this](SttEngineType type, const EngineConfig&) {
            // A new engine starts the file numbering again; otherwise the second run's first file
            // would get the text of the long one.
            stream = 0;
            return readyFuture(std::shared_ptr<SttEngine>(std::make_shared<ScriptedSttEngine>(type, script)));
        };
        runner = std::make_unique<BenchmarkRunner>(
            engines, dir.path(), [] { return std::make_shared<StreamingQualityProbe>(); },
            std::make_shared<FfmpegRunner>(std::make_shared<FixedAppPaths>(QString(), dir.path() + u'/')), options);
    }

    DatasetEntry file(const QString& name, int seconds, const QString& ref) {
        DatasetEntry e;
        e.name = name;
        e.audioPath = dir.filePath(name);
        // The tone's length is what counts: it is the audio duration that the latency is divided
        // by for the RTF.
        EXPECT_TRUE(writeFile(e.audioPath, toneWav(seconds)));
        e.refText = ref;
        return e;
    }
    QList<DatasetEntry> one(int seconds = 1) { return {file(u"first.wav"_s, seconds, kFirstRef)}; }
    // 10 and 40 reference words: errors in the first file are diluted in the aggregate but stand
    // out in the comparison between files.
    QList<DatasetEntry> two() { return {one().first(), file(u"long.wav"_s, 1, u"word "_s.repeated(40).trimmed())}; }

    AutoTuneResult tune(const TuningConfig& s, const QList<DatasetEntry>& samples, int n,
                        ConfigGenerator::CancelQuery cancel = {}, ConfigGenerator::Progress progress = {}) {
        // The generator is a local, so the future has to be awaited before this returns. It reads
        // the same clock as the runner, which makes the reported duration predictable.
        ConfigGenerator generator(s, *runner, {}, [this] { return clock; });
        return awaitFuture(generator.runAutoTune(SttEngineType::whisper, samples, n, progress, cancel), 60000);
    }
};

}  // namespace

TEST(CanonTest, CanonicalFormsAndKeys) {
    const Canon whisper(SttEngineType::whisper);
    TunedConfig c;
    c.set(u"whisper"_s, u"best_of"_s, 3);
    c.set(u"gigaam_rnnt"_s, u"long_threshold"_s, 5);
    c.set(u"whisper"_s, u"beam_size"_s, 1);
    c.set(u"whisper"_s, u"silence_rms"_s, 0.01);
    TunedConfig expected;
    // At beam size 1 best_of has no effect, so any value of it becomes 0 and 2 and 3 end up as the
    // same configuration. The gigaam_rnnt component is missing here because whisper does not use
    // it.
    expected.set(u"whisper"_s, u"best_of"_s, 0);
    expected.set(u"whisper"_s, u"beam_size"_s, 1);
    expected.set(u"whisper"_s, u"silence_rms"_s, 0.01);  // no realtime_whisper component
    EXPECT_EQ(whisper.canonical(c), expected);
    // The key is the canonical form as JSON with sorted names, and the integers set above appear
    // as doubles.
    EXPECT_EQ(whisper.key(c), uR"({"whisper":{"beam_size":1.0,"best_of":0.0,"silence_rms":0.01}})"_s);

    // The realtime engine: the batch aggregation settings are no-ops;
    // absent ones are not added.
    const Canon realtime(SttEngineType::realtimeWhisper);
    // Beam size 2 keeps best_of at 3, unlike the case above. Next to a realtime_whisper component
    // silence_rms is set to 0, so it cannot tell two configurations apart.
    TunedConfig r;
    r.set(u"realtime_whisper"_s, u"window_size_ms"_s, 6000);
    r.set(u"whisper"_s, u"beam_size"_s, 2);
    r.set(u"whisper"_s, u"best_of"_s, 3);
    r.set(u"whisper"_s, u"silence_rms"_s, 0.01);
    r.set(u"whisper"_s, u"flush_timeout_ms"_s, 0);
    EXPECT_EQ(realtime.key(r), uR"({"realtime_whisper":{"window_size_ms":6000.0},)"
                               uR"("whisper":{"beam_size":2.0,"best_of":3.0,"flush_timeout_ms":0.0,"silence_rms":0.0}})"_s);
    EXPECT_FALSE(realtime.canonical(r).value(u"whisper"_s, u"max_aggregation_s"_s));
    // Key order does not depend on insertion order.
    TunedConfig reversed;
    // Walks both levels backwards to set the same values in the opposite order; equal settings
    // must give equal keys, or duplicates would be benchmarked twice.
    for (auto c2 = r.components.crbegin(); c2 != r.components.crend(); ++c2)
        for (auto p = c2->second.crbegin(); p != c2->second.crend(); ++p) reversed.set(c2->first, p->first, p->second);
    EXPECT_EQ(realtime.key(reversed), realtime.key(r));
}

TEST(ConfigGeneratorTest, DeduplicatesBeforeAnyBenchmark) {
    Rig rig;
    LogCapture log;
    // best_of differs only at beam 1: one run.
    const AutoTuneResult noop = rig.tune(
        space({param(u"whisper"_s, u"beam_size"_s, 1, 1), param(u"whisper"_s, u"best_of"_s, 2, 3)}), rig.one(), 2);
    // Both draws have beam size 1 and differ at most in best_of, so the second is dropped whatever
    // the random values were.
    EXPECT_EQ(rig.runsSeen.size(), 1);
    ASSERT_EQ(noop.runs.size(), 1);
    EXPECT_EQ(noop.runs[0].config.value(u"whisper"_s, u"best_of"_s), 0.0);
    // One of two draws is skipped, 1 / 2 = 0.500. The effective size still counts the two best_of
    // values of the space.
    EXPECT_TRUE(log.hasLine(u"[Canon] kept=1 skipped_noop=1 dedup_ratio=0.500 effective=2"_s));

    // Components the engine does not use are dropped and make duplicates.
    rig.runsSeen.clear();
    const AutoTuneResult unused = rig.tune(
        space({param(u"whisper"_s, u"errors"_s, 0, 0), param(u"gigaam_rnnt"_s, u"long_threshold"_s, 1, 1000)}), rig.one(), 3);
    // Only the threshold of a foreign component can vary, and it is dropped before the comparison,
    // so three draws leave one run.
    EXPECT_EQ(rig.runsSeen.size(), 1);
    EXPECT_EQ(unused.runs[0].config.toMap().dump(), R"({"whisper":{"errors":0.0}})");
    // Two of three draws are skipped, 2 / 3 = 0.667. The 1000 thresholds do not count towards the
    // effective size, as the engine never sees them.
    EXPECT_TRUE(log.hasLine(u"[Canon] kept=1 skipped_noop=2 dedup_ratio=0.667 effective=1"_s));

    // Zero iterations are a valid request: nothing is best, the lists are empty and the ratio is
    // 0.000 despite there being no draws to divide by.
    const AutoTuneResult none = rig.tune(space({param(u"whisper"_s, u"errors"_s, 0, 0)}), rig.one(), 0);
    EXPECT_FALSE(none.best);
    EXPECT_TRUE(none.runs.isEmpty());
    EXPECT_TRUE(none.pareto.isEmpty());
    EXPECT_TRUE(log.hasLine(u"[Canon] kept=0 skipped_noop=0 dedup_ratio=0.000 effective=1"_s));
    EXPECT_TRUE(log.hasLine(u"[ConfigGenerator] Завершено: 0 успешных, 0 пропущено, best score=N/A, за 0с"_s));

    // An invalid space fails before any benchmark.
    rig.runsSeen.clear();
    // The minimum 3 lies above the maximum 1. The temporary generator lives until the end of the
    // whole expression, so it outlasts the wait on its future.
    EXPECT_THROW(awaitFuture(ConfigGenerator(space({param(u"whisper"_s, u"errors"_s, 3, 1)}), *rig.runner)
                                 .runAutoTune(SttEngineType::whisper, rig.one(), 2)),
                 TuningRangeError);
    EXPECT_TRUE(rig.runsSeen.isEmpty());
}

TEST(ConfigGeneratorTest, HardLimitsSkipRuns) {
    Rig rig;
    LogCapture log;
    // Pins both parameters and draws once, so each call benchmarks exactly the given error count
    // and latency.
    const auto tuneWith = [&](int errors, int latencyMs, const QList<DatasetEntry>& samples) {
        return rig.tune(space({param(u"whisper"_s, u"errors"_s, errors, errors),
                               param(u"whisper"_s, u"latency_ms"_s, latencyMs, latencyMs)}),
                        samples, 1);
    };
    // The first file's WER 0.6 stops the run though the aggregate is 6/50.
    const AutoTuneResult early = tuneWith(6, 100, rig.two());
    EXPECT_EQ(early.skipped, 1);
    EXPECT_TRUE(early.runs.isEmpty());
    // Six of ten words are wrong in the first file, 60 % against a limit of 50 %. The aggregate of
    // 12 % would have passed, so the limit has to look at the file.
    EXPECT_TRUE(log.hasLine(u"[ConfigGenerator]   Early stop: WER=60.0% > 50%"_s));

    // One sample is never held to the spread; two are.
    const AutoTuneResult single = tuneWith(3, 100, rig.one());
    ASSERT_EQ(single.runs.size(), 1);
    EXPECT_NEAR(single.runs[0].result.aggregate.wer, 0.3, 1e-9);
    // The same three errors now give 0.3 on the first file and 0 on the long one, a spread of 30
    // %. The aggregate is just 3/50, so the spread alone rejects the configuration.
    EXPECT_EQ(tuneWith(3, 100, rig.two()).skipped, 1);
    EXPECT_TRUE(log.hasLine(u"[ConfigGenerator]   Worst-file spread guard: spread=30.0% > 15% (worst=30.0% best=0.0%) → config отброшен"_s));
    EXPECT_EQ(tuneWith(1, 100, rig.two()).runs.size(), 1);  // spread 10 %

    // RTF on a 10 s file: 0.8 is kept, 0.8001 is not.
    const QList<DatasetEntry> ten = rig.one(10);
    // 8000 ms for 10 s of audio is exactly 0.8, and the limit itself still passes.
    const AutoTuneResult at = tuneWith(0, 8000, ten);
    ASSERT_EQ(at.runs.size(), 1);
    EXPECT_EQ(at.seconds, 8);  // the stopwatch over the engine's clock
    const AutoTuneResult above = tuneWith(0, 8001, ten);
    EXPECT_EQ(above.skipped, 1);
    // 0.8001 is printed as 0.80 with two decimals, so the line seems to compare equal values; the
    // milliseconds show the difference.
    EXPECT_TRUE(log.hasLine(u"[ConfigGenerator]   RTF hard cap: 0.80 > 0.80 (8001ms avg) → config отброшен"_s));
}

TEST(ConfigGeneratorTest, CancelFailuresProgressAndTheBest) {
    Rig rig;
    LogCapture log;
    // A wide unused parameter makes every draw distinct.
    const auto wide = [](QList<TuningParameter> more) {
        // With pinned parameters alone, a second draw would be a duplicate and never reach the
        // runner. The engine script does not read seed, so it changes the key but not the result.
        more << param(u"whisper"_s, u"seed"_s, 0, 1e9);
        return space(more);
    };
    // The query is asked before the first benchmark. A cancelled search returns normally, and the
    // draws it did not run are not counted as skipped.
    const AutoTuneResult cancelled = rig.tune(wide({}), rig.one(), 3, [] { return true; });
    EXPECT_TRUE(cancelled.runs.isEmpty());
    EXPECT_EQ(cancelled.skipped, 0);
    EXPECT_TRUE(rig.runsSeen.isEmpty());
    EXPECT_TRUE(log.hasLine(u"[ConfigGenerator] Отменено пользователем на итерации 1"_s));

    // The first configuration fails; the loop goes on.
    QList<std::tuple<int, int, std::optional<double>>> progress;
    // The first run gets no configuration and fails; it has to count as skipped without ending the
    // search.
    rig.failRuns = 1;
    const AutoTuneResult r = rig.tune(wide({param(u"whisper"_s, u"errors"_s, 2, 2)}), rig.one(), 2, {},
                                      [&](int i, int n, std::optional<double> s) { progress << std::make_tuple(i, n, s); });
    EXPECT_EQ(r.skipped, 1);
    ASSERT_EQ(r.runs.size(), 1);
    EXPECT_TRUE(log.has(u"[ConfigGenerator]   ОШИБКА: "_s));
    // Each iteration reports once without a score when it begins, and a successful one reports
    // again with its score. One failure and one success therefore give 1 + 2 = 3 calls.
    ASSERT_EQ(progress.size(), 3);
    EXPECT_EQ(progress[0], std::make_tuple(1, 2, std::optional<double>()));
    EXPECT_EQ(progress[1], std::make_tuple(2, 2, std::optional<double>()));
    EXPECT_EQ(std::get<2>(progress[2]), r.runs[0].score);
    // The only successful run has to be both the best one and the whole Pareto set.
    ASSERT_TRUE(r.best);
    EXPECT_EQ(r.best->score, r.runs[0].score);
    EXPECT_EQ(r.pareto.size(), 1);
    EXPECT_TRUE(log.has(u"[ConfigGenerator] Завершено: 1 успешных, 1 пропущено, best score="_s));
    EXPECT_TRUE(log.has(u"[ConfigGenerator] Запуск auto-tune: engine=whisper, iterations=2, strategy=random, group=all, dataset=1 файлов"_s));
}

TEST(TierRegressionTest, RunsEachTierWithSamplesAndReportsFailures) {
    Rig rig;
    QTemporaryDir root;
    // The tiers are collected from a dataset folder below the given root, so the test lays out
    // that path inside its own temporary folder.
    const QString folder = root.path() + u"/test/datasets/set/"_s;
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(writeFile(folder + u"first.wav"_s, toneWav(1)));
    ASSERT_TRUE(writeFile(folder + u"first.txt"_s, kFirstRef.toUtf8()));
    // The manifest assigns the only file to the smoke tier, which leaves the other two tiers
    // empty.
    ASSERT_TRUE(writeFile(folder + u"manifest.json"_s,
                          R"({"files": [{"audio": "first.wav", "lang": "ru", "category": "clean", "tier": "smoke"}]})"));
    // The folder in which the baseline file is expected after the first run.
    ASSERT_TRUE(QDir().mkpath(root.path() + u"/configs"_s));
    TunedConfig config;
    // One wrong word of ten, so the smoke tier must report a WER of 0.1.
    config.set(u"whisper"_s, u"errors"_s, 1);
    config.set(u"gigaam_rnnt"_s, u"long_threshold"_s, 5);  // not whisper's
    QStringList session;
    LogCapture log;
    // Called twice on the same root, so the second call already finds the baseline that the first
    // one wrote.
    const auto regress = [&] {
        return RegressionGuard::runTiers(*rig.runner, root.path(), SttEngineType::whisper, config, std::nullopt,
                                         [&](const QString& line) { session << line; });
    };
    const MultiTierRegressionResult r = awaitFuture(regress(), 60000);
    // The exact list also fixes the order of the tiers. An empty tier is named and skipped, and it
    // does not keep the aggregate from passing.
    EXPECT_EQ(session, (QStringList{u"=== 3-tier regression ==="_s, u"  tier=smoke: 1 файлов"_s,
                                    u"  tier=frozen: empty dataset — skip"_s,
                                    u"  tier=public_sanity: empty dataset — skip"_s, u"  Aggregate: PASS"_s}));
    EXPECT_TRUE(log.has(u"[BenchmarkRunner] Запуск: engine=whisper, dataset=multitier_smoke, files=1"_s));
    // The engine gets its own component as a flat map of doubles; the gigaam_rnnt value must not
    // leak into it.
    EXPECT_EQ(rig.tuning.value(u"errors"_s), 1.0);
    EXPECT_FALSE(rig.tuning.contains(u"long_threshold"_s));
    EXPECT_EQ(r.engine, u"whisper"_s);
    // The two empty tiers, each with a reason, so a caller can tell a skipped tier from one that
    // passed.
    EXPECT_EQ(r.skippedReasons.size(), 2);
    EXPECT_NEAR(r.tiers.at(BenchmarkTier::smoke).currentWer, 0.1, 1e-9);
    EXPECT_TRUE(QFile::exists(root.path() + u"/configs/baseline_whisper_smoke.json"_s));

    session.clear();
    // The smoke tier's run now gets no configuration. The failure is written to the session and
    // also passed on through the future, so a caller cannot take it for a pass.
    rig.failRuns = 1;
    EXPECT_THROW(awaitFuture(regress(), 60000), StateError);
    // Heading, tier line and error: after a failure neither the remaining tiers nor the aggregate
    // line follow.
    ASSERT_EQ(session.size(), 3);
    EXPECT_TRUE(session[2].startsWith(u"  ERROR: Конфигурация для whisper недоступна"_s)) << session[2].toStdString();
}
