// The regression guard on real baseline files in a temporary project root.
#include "benchmark/RegressionGuard.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;
using namespace Qt::StringLiterals;

namespace {

// The outcome depends on the arguments alone: cer follows as half of wer, while rtf and score are
// fixed. Entity accuracy, raw WER and streaming quality are left at their defaults, so a test that
// wants those checks sets them itself.
BenchmarkRunResult run(double wer, double latencyMs = 1000, const QString& engine = u"whisper"_s) {
    BenchmarkRunResult r;
    r.engine = engine;
    r.aggregate.wer = wer;
    r.aggregate.cer = wer / 2;
    r.aggregate.rtf = 0.2;
    r.aggregate.avgLatencyMs = latencyMs;
    r.aggregate.score = 0.3;
    return r;
}

// The accuracy is stored as given, not computed from the counts. The recalled count is cut to a
// whole number out of 100, so 0.75 becomes 75 of 100.
EntityAccuracy entity(double accuracy) {
    EntityAccuracy e;
    e.total = 100;
    e.recalled = int(accuracy * 100);
    e.accuracy = accuracy;
    return e;
}

// The finals decide whether the guard sees any coverage: with 0 of them it leaves the streaming
// figures out, although three partials are present.
StreamingQualitySnapshot snapshot(int finals, double wordDrop = 0) {
    StreamingQualitySnapshot s;
    s.partialCount = 3;
    s.finalCount = finals;
    s.wordDropRate = wordDrop;
    return s;
}

// The guard receives the folder's path while it is being constructed, so dir must stay declared
// before it. The temporary folder goes away with the object, which keeps the baselines of one Root
// from reaching the next.
struct Root {
    QTemporaryDir dir;
    RegressionGuard guard{dir.path()};
    Root() { QDir(dir.path()).mkdir(u"configs"_s); }
    QString path(const QString& name) const { return dir.path() + u"/configs/"_s + name; }
    void write(const QString& name, const QByteArray& text) const { EXPECT_TRUE(writeFile(path(name), text)); }
    // A missing or unreadable file gives an empty array, so a caller cannot tell it from an empty
    // file.
    QByteArray read(const QString& name) const {
        QFile f(path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    Json baseline(const QString& name) const { return Json::parse(read(name).toStdString()); }
};

// The extra text lands just before the closing brace, so it has to start with a comma to keep the
// JSON valid. Neither cer nor rtf is written, which makes these baselines rely on the guard
// accepting their absence.
QByteArray baselineText(double wer, double latencyMs, const char* extra = "") {
    return QByteArray(R"({"engine": "whisper", "wer": )") + QByteArray::number(wer) + R"(, "avg_latency_ms": )" +
           QByteArray::number(latencyMs) + R"(, "score": 0.5, "created_at": "2026-01-02T03:04:05.006")" + extra + "}";
}

}  // namespace

// The steps share one root and build on each other: the flat file created first serves as the
// fallback for the smoke tier and is then overwritten with damaged content. Reordering them
// changes what each check finds.
TEST(RegressionGuardTest, FirstCheckCorruptFilesAndTheFlatFallback) {
    Root root;
    LogCapture log;
    // With nothing to compare against, the run becomes its own baseline, hence a baseline WER of
    // 0.1 and a delta of 0.
    const RegressionCheckResult first = root.guard.check(run(0.1));
    EXPECT_EQ(first.verdict, RegressionVerdict::pass);
    EXPECT_EQ(first.details, QStringList{u"Начальный baseline создан"_s});
    EXPECT_EQ(root.baseline(u"baseline_whisper.json"_s)["wer"], 0.1);
    EXPECT_EQ(first.baselineWer, 0.1);
    EXPECT_EQ(first.werDelta, 0);
    EXPECT_TRUE(log.hasLine(u"[RegressionGuard] Baseline не найден — создаю начальный baseline"_s));

    // Per-tier missing, flat present: the flat one is compared, the save
    // goes to the per-tier file and the flat one stays.
    const QByteArray flat = root.read(u"baseline_whisper.json"_s);
    // The flat 0.1 against the current 0.05 is an improvement of 5 percentage points, enough to
    // save a new baseline.
    const RegressionCheckResult smoke = root.guard.check(run(0.05), BenchmarkTier::smoke);
    EXPECT_TRUE(log.hasLine(u"[RegressionGuard] WARN: per-tier baseline не найден ("_s +
                            root.path(u"baseline_whisper_smoke.json"_s) + u"), fallback на flat ("_s +
                            root.path(u"baseline_whisper.json"_s) +
                            u"). После успешного прогона baseline сохранится в per-tier файл."_s));
    EXPECT_EQ(smoke.baselineWer, 0.1);
    EXPECT_EQ(smoke.details, (QStringList{u"WER улучшился на 5.0%"_s, u"Baseline обновлён (WER −5.00%)"_s}));
    EXPECT_EQ(root.baseline(u"baseline_whisper_smoke.json"_s)["wer"], 0.05);
    // The whole content is compared, so even a rewrite with the same WER but a new creation time
    // would show here.
    EXPECT_EQ(root.read(u"baseline_whisper.json"_s), flat);
    // The path depends on which files exist. Smoke now has a file of its own; frozen has none and
    // falls back to the flat one; the engine "other" has neither, so the per-tier name is returned
    // as the place for a new file.
    EXPECT_EQ(root.guard.baselinePath(u"whisper"_s, BenchmarkTier::smoke), root.path(u"baseline_whisper_smoke.json"_s));
    EXPECT_EQ(root.guard.baselinePath(u"whisper"_s, BenchmarkTier::frozen), root.path(u"baseline_whisper.json"_s));
    EXPECT_EQ(root.guard.baselinePath(u"other"_s, BenchmarkTier::frozen), root.path(u"baseline_other_frozen.json"_s));
    EXPECT_EQ(QDir(root.dir.path() + u"/configs"_s).entryList(QDir::Files).size(), 2);  // no temporary left

    // Content that is no JSON object, or no JSON at all, counts as damage: the guard passes the
    // run and writes it as the new baseline. The file is damaged anew on both rounds, because the
    // check before has just repaired it.
    for (const QByteArray& bad : {QByteArray("[]"), QByteArray("{broken")}) {
        root.write(u"baseline_whisper.json"_s, bad);
        const RegressionCheckResult r = root.guard.check(run(0.3));
        EXPECT_EQ(r.verdict, RegressionVerdict::pass);
        EXPECT_EQ(r.details, QStringList{u"Baseline был повреждён и пересоздан"_s});
        EXPECT_EQ(root.baseline(u"baseline_whisper.json"_s)["wer"], 0.3);
    }
    EXPECT_TRUE(log.has(u"[RegressionGuard] JSON в "_s + root.path(u"baseline_whisper.json"_s) + u" — не объект (array)"_s));
    // The line goes on with the parser's own wording, so the expected text stops after the colon.
    EXPECT_TRUE(log.has(u"[RegressionGuard] JSON parse error в "_s + root.path(u"baseline_whisper.json"_s) + u": "_s));

    // A readable object with a missing wer, or with text where rtf should be a number, is treated
    // differently from damage: the check throws instead of recreating the baseline.
    root.write(u"baseline_whisper.json"_s, R"({"engine": "whisper", "cer": 0.1})");
    EXPECT_THROW(root.guard.check(run(0.3)), ArgumentError);
    root.write(u"baseline_whisper.json"_s, R"({"engine": "whisper", "wer": 0.1, "rtf": "fast"})");
    EXPECT_THROW(root.guard.check(run(0.3)), ArgumentError);

    // A folder that cannot be written: the error reaches the caller.
    RegressionGuard nowhere(root.dir.path() + u"/missing"_s);
    EXPECT_THROW(nowhere.check(run(0.1)), VarnelError);
}

// WER limits are differences in percentage points, the latency limit is relative to the baseline.
// A WER worse by exactly 2 points warns and anything above fails; a gain must exceed 1 point to
// replace the baseline; latency may grow by 50% inclusive.
TEST(RegressionGuardTest, ThresholdsAndReplacement) {
    // The rows sit in pairs on both sides of a limit. The messages round to one decimal, so 0.12
    // and 0.1201 both read 2.0% while their verdicts differ. In doubles 0.1 - 0.09 comes out
    // slightly above 0.01, so the 0.09 row also demands that such rounding noise does not trigger
    // a replacement.
    const struct {
        double wer;
        double latency;
        RegressionVerdict verdict;
        QStringList details;
        bool replaced;
    } cases[] = {
        {0.1, 1000, RegressionVerdict::pass, {u"WER без изменений"_s}, false},
        {0.12, 1000, RegressionVerdict::warn, {u"WER ухудшился на 2.0% (в пределах порога)"_s}, false},
        {0.1201, 1000, RegressionVerdict::fail, {u"WER ухудшился на 2.0% (порог: 2%)"_s}, false},
        {0.09, 1000, RegressionVerdict::pass, {u"WER улучшился на 1.0%"_s}, false},
        {0.0899, 1000, RegressionVerdict::pass, {u"WER улучшился на 1.0%"_s, u"Baseline обновлён (WER −1.01%)"_s}, true},
        {0.1, 1500, RegressionVerdict::pass, {u"WER без изменений"_s}, false},
        {0.1, 1501, RegressionVerdict::fail, {u"WER без изменений"_s, u"Latency ухудшилась на 50.1% (порог: 50%)"_s}, false},
        // A worse latency keeps an improved WER from replacing the baseline.
        {0.05, 1600, RegressionVerdict::fail, {u"WER улучшился на 5.0%"_s, u"Latency ухудшилась на 60.0% (порог: 50%)"_s}, false},
    };
    for (const auto& c : cases) {
        // A fresh root for every row, since a replaced baseline would shift the comparison of the
        // rows after it.
        Root root;
        root.write(u"baseline_whisper.json"_s, baselineText(0.1, 1000));
        const RegressionCheckResult r = root.guard.check(run(c.wer, c.latency));
        EXPECT_EQ(r.verdict, c.verdict) << c.wer << " " << c.latency;
        EXPECT_EQ(r.details, c.details) << c.wer << " " << c.latency;
        // The file itself is read back, because the message alone would not prove that the
        // baseline was or was not rewritten.
        EXPECT_EQ(root.baseline(u"baseline_whisper.json"_s)["wer"], c.replaced ? c.wer : 0.1) << c.wer;
    }
    // A baseline latency of 0 allows no relative change. The guard reports 0 percent, so even
    // 999999 ms passes.
    Root zero;
    zero.write(u"baseline_whisper.json"_s, baselineText(0.1, 0));
    const RegressionCheckResult r = zero.guard.check(run(0.1, 999999));
    EXPECT_EQ(r.verdict, RegressionVerdict::pass);
    EXPECT_EQ(r.latencyChangePercent, 0);
    const OrderedJson map = r.toMap();
    // The dump pins the key order and the upper-case verdict as well as the values. The run has no
    // entity accuracy, and the map has no key for it.
    EXPECT_EQ(map.dump(), R"({"verdict":"PASS","engine":"whisper","wer":{"current":0.1,"baseline":0.1,"delta":0.0},)"
                          R"("latency_ms":{"current":999999,"baseline":0,"delta_percent":0.0},)"
                          R"("score":{"current":0.3,"baseline":0.5},"details":["WER без изменений"]})");
}

// Each block has its own root, but the log capture spans all three, so a message found in a later
// block could also stem from an earlier one.
TEST(RegressionGuardTest, StreamingAndEntityChecks) {
    LogCapture log;
    {
        // Finals 0: no streaming checks, and no streaming keys saved.
        Root root;
        BenchmarkRunResult current = run(0.1);
        // The word drop of 0.5 would be far over the limit if it were counted, so the pass below
        // shows that the missing finals switch the comparison off.
        current.aggregate.streamingQuality = snapshot(0, 0.5);
        root.guard.check(current);
        const Json saved = root.baseline(u"baseline_whisper.json"_s);
        EXPECT_FALSE(saved.contains("word_drop_rate"));
        EXPECT_FALSE(saved.contains("duplication_rate"));
        EXPECT_TRUE(log.has(u"[RegressionGuard] WARN: snapshot без покрытия (partial=3, final=0) — streaming metrics не пишем в baseline"_s));
        // The baseline now does hold a streaming key, so it is the current run's lack of coverage
        // that makes the guard skip the check.
        root.write(u"baseline_whisper.json"_s, baselineText(0.1, 1000, R"(, "word_drop_rate": 0.0)"));
        const RegressionCheckResult r = root.guard.check(current);
        EXPECT_EQ(r.verdict, RegressionVerdict::pass);
        EXPECT_EQ(r.details, QStringList{u"WER без изменений"_s});
        EXPECT_TRUE(log.hasLine(u"[RegressionGuard] current snapshot без покрытия — streaming проверки пропущены"_s));
    }
    {
        Root root;
        root.write(u"baseline_whisper.json"_s,
                   baselineText(0.1, 1000, R"(, "word_drop_rate": 0.01, "stability_corr_per_min": 1.0, "duplication_rate": 0.0)"));
        BenchmarkRunResult current = run(0.1);
        // Against the stored values the word drop rises from 0.01 to 0.03 (+2.00%, limit 1.0%),
        // the corrections from 1.0 to 3.5 per minute (+2.50, limit 2.0) and the duplication from 0
        // to 0.03. WER and latency equal the baseline, so the failure comes from the streaming
        // figures.
        current.aggregate.streamingQuality = snapshot(2, 0.03);
        current.aggregate.streamingQuality->stabilityCorrPerMin = 3.5;
        current.aggregate.streamingQuality->duplicationRate = 0.03;
        current.aggregate.hasRawWer = true;
        // Raw 0.35 against normalized 0.1 gives the divergence of 25.0%, which is reported as a
        // warning after the regressions.
        current.aggregate.rawWer = 0.35;
        const RegressionCheckResult r = root.guard.check(current);
        EXPECT_EQ(r.verdict, RegressionVerdict::fail);
        EXPECT_EQ(r.details, (QStringList{u"WER без изменений"_s, u"word_drop regression +2.00% (порог 1.0%)"_s,
                                          u"stability regression +2.50/min (порог 2.0)"_s,
                                          u"duplication regression +3.00%"_s,
                                          u"WARN: raw/normalized WER divergence=25.0% (normalizer may mask real errors — check capitalization, ё/е)"_s}));
        EXPECT_EQ(r.currentRawWer, 0.35);
    }
    {
        // No baseline accuracy: the note, and an improvement still replaces.
        Root root;
        root.write(u"baseline_whisper.json"_s, baselineText(0.1, 1000));
        // Besides the better WER this replacement stores the accuracy of 0.8, which the two later
        // checks are measured against.
        BenchmarkRunResult current = run(0.05);
        current.aggregate.entityAccuracy = entity(0.8);
        const RegressionCheckResult r = root.guard.check(current);
        EXPECT_EQ(r.details, (QStringList{u"WER улучшился на 5.0%"_s, u"Baseline обновлён (WER −5.00%)"_s}));
        EXPECT_TRUE(log.hasLine(u"[RegressionGuard] baseline без entity_accuracy — skip check (backward compat)"_s));
        EXPECT_EQ(root.baseline(u"baseline_whisper.json"_s)["entity_accuracy"], 0.8);
        // There was no accuracy to compare with, so the map carries the current value without a
        // baseline or a delta.
        EXPECT_EQ(r.toMap()["entity_accuracy"].dump(), R"({"current":0.8})");

        // A fall within the limit keeps the improvement out of the baseline.
        current.aggregate.wer = 0.02;
        // A loss of 4 points from 0.8 stays under the limit of 5. The WER gain from 0.05 to 0.02
        // would be enough for a replacement on its own.
        current.aggregate.entityAccuracy = entity(0.76);
        const RegressionCheckResult fell = root.guard.check(current);
        EXPECT_EQ(fell.verdict, RegressionVerdict::pass);
        EXPECT_EQ(fell.details, (QStringList{u"WER улучшился на 3.0%"_s, u"entity_accuracy Δ=-4.00%"_s}));
        // The loss is 10 points because the baseline still holds 0.8; had the previous check saved
        // 0.76, it would read 6.
        current.aggregate.entityAccuracy = entity(0.7);
        const RegressionCheckResult failed = root.guard.check(current);
        EXPECT_EQ(failed.verdict, RegressionVerdict::fail);
        EXPECT_EQ(failed.details.last(), u"entity_accuracy regression −10.00% (порог 5.0%)"_s);
        EXPECT_EQ(root.baseline(u"baseline_whisper.json"_s)["wer"], 0.05);
    }
}

// Every optional group is filled in (raw WER, entity accuracy, streaming figures with finals above
// 0) so that their keys take part in the comparison. Saving is called directly, without a check
// before it.
TEST(RegressionGuardTest, SavedBaselineMatchesTheGoldenFile) {
    Root root;
    BenchmarkRunResult r = run(0.123456, 1234.6);
    r.aggregate.cer = 0.04567;
    r.aggregate.rtf = 0.2345;
    r.aggregate.score = 0.33333;
    r.aggregate.hasRawWer = true;
    r.aggregate.rawWer = 0.2;
    r.aggregate.entityAccuracy = entity(0.75);
    r.aggregate.streamingQuality = snapshot(4, 0.05);
    r.aggregate.streamingQuality->stabilityCorrPerMin = 1.5;
    r.aggregate.streamingQuality->duplicationRate = 0.01;
    root.guard.saveBaseline(u"whisper"_s, r, BenchmarkTier::smoke);
    QString saved = QString::fromUtf8(root.read(u"baseline_whisper_smoke.json"_s));
    // The creation time differs on each run. It is first checked to be a valid ISO time with
    // milliseconds and then replaced by a star, so the rest can be compared exactly.
    const QRegularExpression at(u"\"created_at\": \"([^\"]+)\""_s);
    const auto m = at.match(saved);
    ASSERT_TRUE(m.hasMatch()) << saved.toStdString();
    EXPECT_TRUE(QDateTime::fromString(m.captured(1), Qt::ISODateWithMs).isValid());
    saved.replace(at, u"\"created_at\": \"*\""_s);
    EXPECT_EQ(saved, readTextFile(sourcePath("tests/benchmark/golden/baseline_whisper_smoke.json")));
    // Saving for a tier writes the tier's own file and does not create the flat one.
    EXPECT_FALSE(QFile::exists(root.path(u"baseline_whisper.json"_s)));
}

TEST(RegressionGuardTest, CheckTiers) {
    LogCapture log;
    Root root;
    // An empty map is no error: all three tiers are reported as skipped, the verdict is a pass,
    // and the engine is unknown because no run names it.
    const MultiTierRegressionResult none = root.guard.checkTiers({});
    EXPECT_EQ(none.verdict, RegressionVerdict::pass);
    EXPECT_EQ(none.engine, u"unknown"_s);
    ASSERT_EQ(none.skippedReasons.size(), 3);
    EXPECT_EQ(none.skippedReasons[2],
              u"public_sanity: нет benchmark result (возможно пустой dataset — запустить scripts/download_public_datasets.sh)"_s);
    EXPECT_TRUE(log.hasLine(u"[RegressionGuard] Aggregate verdict: PASS (0 tier проверено, 3 skipped)"_s));

    // No flat baseline exists at this point, since the call above had no run to save. Frozen
    // therefore compares with its own file, while public_sanity finds nothing and creates its
    // baseline.
    root.write(u"baseline_whisper_frozen.json"_s, baselineText(0.1, 1000));
    // A tier given without a run is skipped just like one left out of the map. Frozen is 5 points
    // worse than 0.1 and fails, and that one failure decides the aggregate although public_sanity
    // passes.
    const MultiTierRegressionResult two =
        root.guard.checkTiers({{BenchmarkTier::smoke, std::nullopt}, {BenchmarkTier::frozen, run(0.15)},
                               {BenchmarkTier::publicSanity, run(0.2)}});
    EXPECT_EQ(two.verdict, RegressionVerdict::fail);
    EXPECT_EQ(two.engine, u"whisper"_s);
    EXPECT_TRUE(log.hasLine(u"[RegressionGuard] tier=smoke SKIPPED (current=null)"_s));
    EXPECT_TRUE(log.hasLine(u"[RegressionGuard] tier=frozen FAIL wer=15.0% (baseline=10.0%)"_s));
    // The baseline shown equals the current 20.0% because the run was just saved as its own
    // baseline.
    EXPECT_TRUE(log.hasLine(u"[RegressionGuard] tier=public_sanity PASS wer=20.0% (baseline=20.0%)"_s));
    EXPECT_TRUE(log.hasLine(u"[RegressionGuard] Aggregate verdict: FAIL (2 tier проверено, 1 skipped)"_s));
    const OrderedJson map = two.toMap();
    // A skipped tier stays in the map with its verdict as the sole key, so a reader must not
    // expect figures there.
    EXPECT_EQ(map["tiers"]["smoke"].dump(), R"({"verdict":"SKIPPED"})");
    EXPECT_EQ(map["tiers"]["frozen"]["tier"], "frozen");
    EXPECT_EQ(map["tiers"]["public_sanity"]["details"][0], "Начальный baseline создан");
    EXPECT_EQ(map["skipped_reasons"].size(), 1u);
    EXPECT_TRUE(QFile::exists(root.path(u"baseline_whisper_public_sanity.json"_s)));
}
