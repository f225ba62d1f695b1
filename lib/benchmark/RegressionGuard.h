#pragma once

#include "benchmark/BaselineRecord.h"
#include "benchmark/BenchmarkRunResult.h"
#include "benchmark/MultiTierRegressionResult.h"
#include "benchmark/RegressionCheckResult.h"
#include "core/enums/Enums.h"
#include "stt/TunedConfig.h"

#include <QFuture>
#include <QSet>
#include <QString>
#include <functional>
#include <map>
#include <optional>

namespace varnel {

class BenchmarkRunner;

// Compares benchmark runs of an engine with its stored baselines (one per
// tier, or the flat one) and keeps the baselines: the first run of an
// engine and tier becomes its baseline, a corrupt file is rewritten, a
// clear improvement replaces it. Baselines are JSON files under
// "<root>/configs", written whole through a temporary file and a rename.
// One console line per step. Its file work is small and done in the call.
class RegressionGuard {
public:
    static constexpr double kWerFailDelta = 0.02;
    static constexpr double kLatencyFailPercent = 50;
    static constexpr double kWordDropFailDelta = 0.01;
    static constexpr double kStabilityFailDelta = 2.0;
    static constexpr double kDuplicationFailDelta = 0.02;
    static constexpr double kEntityFailDrop = 0.05;
    static constexpr double kDivergenceWarn = 0.2;
    static constexpr double kReplaceImprovement = 0.01;

    // Baselines under "<root>/configs".
    explicit RegressionGuard(const QString& root);

    const QString& folder() const { return folder_; }

    // Without a tier the flat "baseline_{engine}.json"; with one
    // "baseline_{engine}_{tier}.json" when it exists, else the flat file when
    // that exists (with a WARN line), else the per-tier path.
    QString baselinePath(const QString& engine, std::optional<BenchmarkTier> tier = std::nullopt) const;
    // Raises for a baseline object without engine or WER (or a key of the
    // wrong type) and for a save that fails.
    RegressionCheckResult check(const BenchmarkRunResult& run, std::optional<BenchmarkTier> tier = std::nullopt) const;
    // Every tier in order; a tier without a result is skipped with its
    // reason and never fails the aggregate.
    MultiTierRegressionResult checkTiers(const std::map<BenchmarkTier, std::optional<BenchmarkRunResult>>& runs) const;
    // To the per-tier path when a tier is given (never the flat one), else
    // the flat path. Raises when the file cannot be written.
    void saveBaseline(const QString& engine, const BenchmarkRunResult& run,
                      std::optional<BenchmarkTier> tier = std::nullopt) const;

    // The languages a type's regression datasets are limited to; none: every
    // language.
    static std::optional<QSet<QString>> supportedLanguages(SttEngineType type);

    using Log = std::function<void(const QString&)>;
    // The three-tier regression of one configuration: loads the datasets of
    // <root> by tier (the category, the type's languages), runs each tier
    // with samples as "multitier_{tier}" and checks them all against the
    // per-tier baselines under <root>/configs. Session lines go to log; a
    // failure is logged as "  ERROR: …" and fails the future.
    static QFuture<MultiTierRegressionResult> runTiers(BenchmarkRunner& runner, QString root, SttEngineType type,
                                                      TunedConfig config, std::optional<AudioCategory> category,
                                                      Log log);

private:
    QString flatPath(const QString& engine) const;
    QString tierPath(const QString& engine, BenchmarkTier tier) const;
    QString folder_;
};

}  // namespace varnel
