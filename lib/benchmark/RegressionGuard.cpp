/*
 * Judges a benchmark run against a JSON baseline on disk and keeps that baseline up to date. A
 * check picks the file, creates it when it is absent or unparsable, and otherwise compares WER,
 * latency, streaming quality and entity accuracy in turn, gathering details and one verdict. A
 * clean pass with a clear WER gain then overwrites the baseline. The tier check repeats this per
 * tier and keeps the worst verdict, and the asynchronous entry point first produces the runs that
 * it needs. The object holds just the folder path, so state between calls lives in the files.
 */
#include "benchmark/RegressionGuard.h"

#include "benchmark/BenchmarkRunner.h"
#include "benchmark/DatasetManager.h"
#include "benchmark/FileBenchmarkResult.h"
#include "core/AppLog.h"
#include "core/AtomicFile.h"
#include "core/Errors.h"
#include "core/startup/CoTask.h"
#include "core/text/TextFormat.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>

namespace varnel {

namespace {

void console(const QString& line) { AppLog::debugPrint(QStringLiteral("[RegressionGuard] ") + line); }

// Rates are fractions, so 0.0213 with one decimal prints as "2.1".
QString pct(double rate, int decimals) { return formatFixed(rate * 100, decimals); }

// Without a final the streaming rates measure nothing: the probe reports a word drop of 1.0 if
// there were partial words and 0 if there were none. Such figures must neither be stored nor
// compared.
bool hasCoverage(const StreamingQualitySnapshot& s) { return s.finalCount > 0; }

// Differences are taken at the baseline file's precision (4 decimals): a
// run read back from its own baseline is unchanged, and a threshold is not
// crossed by floating-point noise.
double atFilePrecision(double delta) { return roundedTo(delta, 4); }

}  // namespace

RegressionGuard::RegressionGuard(const QString& root) : folder_(QDir(root).filePath(QStringLiteral("configs"))) {}

QString RegressionGuard::flatPath(const QString& engine) const {
    return QDir(folder_).filePath(QStringLiteral("baseline_") + engine + QStringLiteral(".json"));
}

QString RegressionGuard::tierPath(const QString& engine, BenchmarkTier tier) const {
    return QDir(folder_).filePath(QStringLiteral("baseline_") + engine + u'_' + enumId(tier) + QStringLiteral(".json"));
}

// Chooses the file to read. The result may be the flat file even for a tier, so saving does not
// use this method but builds its path from the tier itself.
QString RegressionGuard::baselinePath(const QString& engine, std::optional<BenchmarkTier> tier) const {
    if (!tier) return flatPath(engine);
    const QString perTier = tierPath(engine, *tier);
    if (QFileInfo::exists(perTier)) return perTier;
    const QString flat = flatPath(engine);
    if (QFileInfo::exists(flat)) {
        console(QStringLiteral("WARN: per-tier baseline не найден (") + perTier + QStringLiteral("), fallback на flat (") +
                flat + QStringLiteral("). После успешного прогона baseline сохранится в per-tier файл."));
        return flat;
    }
    // Neither file exists; returning the per-tier path lets check see a missing file and create
    // the baseline there.
    return perTier;
}

void RegressionGuard::saveBaseline(const QString& engine, const BenchmarkRunResult& run,
                                   std::optional<BenchmarkTier> tier) const {
    const BenchmarkAggregate& a = run.aggregate;
    BaselineRecord r;
    r.engine = engine;
    r.wer = a.wer;
    r.cer = a.cer;
    r.rtf = a.rtf;
    r.avgLatencyMs = a.avgLatencyMs;
    r.score = a.score;
    r.createdAt = QDateTime::currentDateTime();
    // Streaming fields stay unset when there is no snapshot or no final, and check later skips a
    // comparison whose baseline field is unset.
    if (const auto& s = a.streamingQuality) {
        if (hasCoverage(*s)) {
            r.wordDropRate = s->wordDropRate;
            r.stabilityCorrPerMin = s->stabilityCorrPerMin;
            r.duplicationRate = s->duplicationRate;
        } else {
            console(QStringLiteral("WARN: snapshot без покрытия (partial=") + QString::number(s->partialCount) +
                    QStringLiteral(", final=") + QString::number(s->finalCount) +
                    QStringLiteral(") — streaming metrics не пишем в baseline"));
        }
    }
    if (a.hasRawWer) r.rawWer = a.rawWer;
    if (a.entityAccuracy) r.entityAccuracy = a.entityAccuracy->accuracy;
    // A run compared with the flat fallback is still saved under its tier. The flat file stays as
    // it was for the other tiers, and the next lookup for this tier finds the new file first.
    const QString path = tier ? tierPath(engine, *tier) : flatPath(engine);
    QString error;
    if (!AtomicFile::write(path, QByteArray::fromStdString(r.toJson().dump(2)) + '\n', 0644, &error))
        throw VarnelError(QStringLiteral("Не удалось сохранить baseline ") + path + QStringLiteral(": ") + error);
    console(QStringLiteral("Baseline сохранён: ") + path);
}

// Fills the current figures first, because every exit returns them. A missing or unparsable
// baseline ends early with a pass; otherwise each comparison adds its details and may raise the
// verdict. The file may be rewritten, so a second check of the same run can meet a different
// baseline.
RegressionCheckResult RegressionGuard::check(const BenchmarkRunResult& run, std::optional<BenchmarkTier> tier) const {
    const BenchmarkAggregate& a = run.aggregate;
    const QString path = baselinePath(run.engine, tier);
    console(QStringLiteral("Проверка: engine=") + run.engine + QStringLiteral(", tier=") +
            (tier ? enumId(*tier) : QStringLiteral("flat")) + QStringLiteral(", baseline=") + path);

    RegressionCheckResult result;
    result.engine = run.engine;
    result.tier = tier;
    result.currentWer = a.wer;
    result.currentLatencyMs = a.avgLatencyMs;
    result.currentScore = a.score;
    if (a.entityAccuracy) result.currentEntityAccuracy = a.entityAccuracy->accuracy;
    // Makes the run its own baseline: both sides carry the same figures, the delta stays 0 and the
    // verdict stays pass. Saving comes first, so a failed write raises instead of returning a
    // result that claims a new baseline.
    const auto fresh = [&](const QString& detail) {
        saveBaseline(run.engine, run, tier);
        result.baselineWer = a.wer;
        result.baselineLatencyMs = a.avgLatencyMs;
        result.baselineScore = a.score;
        if (a.hasRawWer && a.rawWer > 0) result.currentRawWer = a.rawWer;
        result.details << detail;
        return result;
    };

    QFile file(path);
    if (!file.exists()) {
        console(QStringLiteral("Baseline не найден — создаю начальный baseline"));
        return fresh(QStringLiteral("Начальный baseline создан"));
    }
    // A file that exists but cannot be opened raises rather than counting as corrupt, so a passing
    // access problem does not replace a stored baseline.
    if (!file.open(QIODevice::ReadOnly))
        throw VarnelError(QStringLiteral("Не удалось прочитать baseline ") + path + QStringLiteral(": ") + file.errorString());
    const QByteArray bytes = file.readAll();
    OrderedJson json;
    bool corrupt = false;
    try {
        json = OrderedJson::parse(bytes.constData(), bytes.constData() + bytes.size());
        // Valid JSON such as an array or a number parses without an exception, so the type needs
        // its own test.
        if (!json.is_object()) {
            console(QStringLiteral("JSON в ") + path + QStringLiteral(" — не объект (") + jsonTypeName(json) + u')');
            corrupt = true;
        }
    } catch (const std::exception& e) {
        console(QStringLiteral("JSON parse error в ") + path + QStringLiteral(": ") + errorText(e));
        corrupt = true;
    }
    if (corrupt) {
        console(QStringLiteral("Baseline JSON повреждён — пересоздаю начальный baseline"));
        return fresh(QStringLiteral("Baseline был повреждён и пересоздан"));
    }

    // This stands outside the try block on purpose of effect: an object with missing or mistyped
    // keys raises to the caller and its file is kept, unlike text that does not parse.
    const BaselineRecord base = BaselineRecord::fromJson(json);
    result.baselineWer = base.wer;
    result.baselineLatencyMs = base.avgLatencyMs;
    result.baselineScore = base.score;
    result.baselineEntityAccuracy = base.entityAccuracy;
    if (a.hasRawWer) result.currentRawWer = a.rawWer;
    // With 0.1235 stored and a current WER of 0.12346, the raw difference of -0.00004 rounds to 0
    // and counts as unchanged. The exact comparison with 0 below depends on this rounding.
    const double delta = atFilePrecision(a.wer - base.wer);
    result.werDelta = delta;
    // A baseline latency of 0 gives no ratio, so the change is taken as 0 and the latency check
    // cannot fail.
    result.latencyChangePercent =
        base.avgLatencyMs > 0 ? (a.avgLatencyMs - base.avgLatencyMs) / base.avgLatencyMs * 100 : 0;

    RegressionVerdict verdict = RegressionVerdict::pass;
    // Raises the verdict to fail; no later step lowers it. The warn below is a plain assignment,
    // so the WER comparison has to stay ahead of the other checks or it could turn a fail into a
    // warn.
    const auto failWith = [&](const QString& detail) {
        result.details << detail;
        verdict = RegressionVerdict::fail;
    };
    // The limit itself is still allowed: from 0.10 to 0.12 the delta is 0.02 and warns, while
    // 0.1201 gives 0.0201 and fails.
    if (delta > kWerFailDelta) {
        failWith(QStringLiteral("WER ухудшился на ") + pct(delta, 1) + QStringLiteral("% (порог: 2%)"));
    } else if (delta > 0) {
        result.details << QStringLiteral("WER ухудшился на ") + pct(delta, 1) + QStringLiteral("% (в пределах порога)");
        verdict = RegressionVerdict::warn;
    } else if (delta == 0) {
        result.details << QStringLiteral("WER без изменений");
    } else {
        result.details << QStringLiteral("WER улучшился на ") + pct(-delta, 1) + u'%';
    }

    // From 200 ms to 300 ms is exactly 50 percent and passes; 301 ms gives 50.5 and fails.
    if (result.latencyChangePercent > kLatencyFailPercent)
        failWith(QStringLiteral("Latency ухудшилась на ") + formatFixed(result.latencyChangePercent, 1) +
                 QStringLiteral("% (порог: 50%)"));

    if (const auto& s = a.streamingQuality) {
        const bool covered = hasCoverage(*s);
        if (!covered) console(QStringLiteral("current snapshot без покрытия — streaming проверки пропущены"));
        // The streaming comparisons need both a covered run and a stored figure, since reading an
        // empty optional would be undefined.
        if (covered && base.wordDropRate) {
            const double d = s->wordDropRate - *base.wordDropRate;
            if (d > kWordDropFailDelta)
                failWith(QStringLiteral("word_drop regression +") + pct(d, 2) + QStringLiteral("% (порог 1.0%)"));
            else
                result.details << QStringLiteral("word_drop Δ=") + pct(d, 2) + u'%';
        } else {
            console(QStringLiteral("baseline без word_drop — skip check"));
        }
        // Unlike word drop, stability and duplication add a detail only when they fail.
        if (covered && base.stabilityCorrPerMin) {
            const double d = s->stabilityCorrPerMin - *base.stabilityCorrPerMin;
            if (d > kStabilityFailDelta)
                failWith(QStringLiteral("stability regression +") + formatFixed(d, 2) + QStringLiteral("/min (порог 2.0)"));
        }
        if (covered && base.duplicationRate) {
            const double d = s->duplicationRate - *base.duplicationRate;
            if (d > kDuplicationFailDelta) failWith(QStringLiteral("duplication regression +") + pct(d, 2) + u'%');
        }
    }

    // This compares the run with itself, not with the baseline, and leaves the verdict alone. A
    // raw WER of 0.35 against 0.10 differs by 0.25, above 0.2, and adds the note.
    if (a.hasRawWer && a.wer > 0) {
        const double d = a.rawWer - a.wer;
        if (d > kDivergenceWarn)
            result.details << QStringLiteral("WARN: raw/normalized WER divergence=") + pct(d, 1) +
                                  QStringLiteral("% (normalizer may mask real errors — check capitalization, ё/е)");
    }

    if (result.currentEntityAccuracy && base.entityAccuracy) {
        // Accuracy is better when higher, so the subtraction is reversed to make a loss positive.
        // From 0.90 to 0.87 the drop is 0.03, within the limit, and the detail shows the negated
        // value, -3.00%.
        const double drop = *base.entityAccuracy - *result.currentEntityAccuracy;
        if (drop > kEntityFailDrop)
            failWith(QStringLiteral("entity_accuracy regression −") + pct(drop, 2) + QStringLiteral("% (порог 5.0%)"));
        else
            result.details << QStringLiteral("entity_accuracy Δ=") + pct(-drop, 2) + u'%';
    } else if (result.currentEntityAccuracy) {
        console(QStringLiteral("baseline без entity_accuracy — skip check (backward compat)"));
    }

    console(QStringLiteral("Verdict: ") + verdictText(verdict) + QStringLiteral(" WER: ") + pct(base.wer, 1) +
            QStringLiteral("% → ") + pct(a.wer, 1) + QStringLiteral("% (Δ=") + pct(delta, 1) + QStringLiteral("%)"));

    // A missing accuracy on either side does not block the replacement; with both present, even a
    // small loss does, although it is within the failure limit.
    const bool entityHeld = !result.currentEntityAccuracy || !base.entityAccuracy ||
                            *result.currentEntityAccuracy >= *base.entityAccuracy;
    // Requiring a pass keeps a run with better WER but a failed latency or streaming check from
    // becoming the new reference. The gain must exceed 0.01, so small swings do not move the
    // baseline.
    if (verdict == RegressionVerdict::pass && delta < -kReplaceImprovement && entityHeld) {
        // The baseline fields of the result were filled before this save, so the caller still sees
        // the old figures it was compared with.
        saveBaseline(run.engine, run, tier);
        result.details << QStringLiteral("Baseline обновлён (WER −") + pct(-delta, 2) + QStringLiteral("%)");
    }
    result.verdict = verdict;
    return result;
}

// Works through the tiers in enum order, and a missing entry and an empty optional both count as
// skipped. The aggregate starts at pass, so skipped tiers leave it unchanged, and with none
// checked the engine stays "unknown". An exception from one check ends the whole call, while
// baselines already saved for earlier tiers remain.
MultiTierRegressionResult RegressionGuard::checkTiers(
    const std::map<BenchmarkTier, std::optional<BenchmarkRunResult>>& runs) const {
    MultiTierRegressionResult out;
    bool engineSet = false;
    int checked = 0;
    for (BenchmarkTier tier : enumValues<BenchmarkTier>()) {
        const QString name = enumId(tier);
        const auto it = runs.find(tier);
        if (it == runs.end() || !it->second) {
            out.skippedReasons << name + QStringLiteral(
                                             ": нет benchmark result (возможно пустой dataset — запустить "
                                             "scripts/download_public_datasets.sh)");
            console(QStringLiteral("tier=") + name + QStringLiteral(" SKIPPED (current=null)"));
            continue;
        }
        // The engine name comes from the first tier that has a run; later tiers are not compared
        // with it.
        if (!engineSet) {
            out.engine = it->second->engine;
            engineSet = true;
        }
        const RegressionCheckResult r = check(*it->second, tier);
        out.verdict = combineVerdicts(out.verdict, r.verdict);
        ++checked;
        console(QStringLiteral("tier=") + name + u' ' + verdictText(r.verdict) + QStringLiteral(" wer=") +
                pct(r.currentWer, 1) + QStringLiteral("% (baseline=") + pct(r.baselineWer, 1) + QStringLiteral("%)"));
        out.tiers.emplace(tier, r);
    }
    console(QStringLiteral("Aggregate verdict: ") + verdictText(out.verdict) + QStringLiteral(" (") +
            QString::number(checked) + QStringLiteral(" tier проверено, ") +
            QString::number(out.skippedReasons.size()) + QStringLiteral(" skipped)"));
    return out;
}

std::optional<QSet<QString>> RegressionGuard::supportedLanguages(SttEngineType type) {
    switch (type) {
        case SttEngineType::gigaamRnnt:
        case SttEngineType::dualStream:
        case SttEngineType::whisperZedoravuLarge:
        case SttEngineType::gigaamRealtime:
        case SttEngineType::realtimeZedoravu:
            return QSet<QString>{QStringLiteral("ru")};
        case SttEngineType::canary180mFlash:
            return QSet<QString>{QStringLiteral("en"), QStringLiteral("de"), QStringLiteral("es"), QStringLiteral("fr")};
        default:
            // No value means no language limit, which differs from an empty set.
            return std::nullopt;
    }
}

QFuture<MultiTierRegressionResult> RegressionGuard::runTiers(BenchmarkRunner& runner, QString root, SttEngineType type,
                                                             TunedConfig config, std::optional<AudioCategory> category,
                                                             Log log) {
    // The lambda captures nothing and takes its data as parameters, because a coroutine keeps its
    // parameters in its own frame while captures would vanish with the lambda object when runTiers
    // returns. The runner travels as a plain pointer, so it must outlive the returned future.
    auto body = [](BenchmarkRunner* runner, QString root, SttEngineType type, TunedConfig config,
                   std::optional<AudioCategory> category, Log log) -> CoResult<MultiTierRegressionResult> {
        log(QStringLiteral("=== 3-tier regression ==="));
        std::exception_ptr failure;
        MultiTierRegressionResult result;
        try {
            const auto tiers = DatasetManager(root).loadByTiers(category, supportedLanguages(type));
            std::map<BenchmarkTier, std::optional<BenchmarkRunResult>> runs;
            for (BenchmarkTier tier : enumValues<BenchmarkTier>()) {
                const QString name = enumId(tier);
                const auto it = tiers.find(tier);
                if (it == tiers.end() || it->second.isEmpty()) {
                    log(QStringLiteral("  tier=") + name + QStringLiteral(": empty dataset — skip"));
                    // The empty entry makes checkTiers record the tier as skipped.
                    runs.emplace(tier, std::nullopt);
                    continue;
                }
                log(QStringLiteral("  tier=") + name + QStringLiteral(": ") + QString::number(it->second.size()) +
                    QStringLiteral(" файлов"));
                QFuture<BenchmarkRunResult> running =
                    runner->run(config.toMap(), QStringLiteral("multitier_") + name, type, it->second);
                // Waiting here runs the tiers one after another on the shared runner.
                BenchmarkRunResult run = co_await running;
                runs.emplace(tier, std::move(run));
            }
            // Baselines are touched only after the last tier has run, so a failure in any run
            // leaves them unchanged.
            result = RegressionGuard(root).checkTiers(runs);
            log(QStringLiteral("  Aggregate: ") + verdictText(result.verdict));
        } catch (...) {
            failure = std::current_exception();
            log(QStringLiteral("  ERROR: ") + currentErrorText());
        }
        // The error is logged in the handler and raised again here, so the future fails with the
        // original exception.
        if (failure) std::rethrow_exception(failure);
        co_return result;
    };
    return body(&runner, std::move(root), type, std::move(config), category, std::move(log));
}

}  // namespace varnel
