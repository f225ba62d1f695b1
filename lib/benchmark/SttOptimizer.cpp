/*
 * Reduces measured figures to one weighted penalty and chooses among runs by figures they already
 * carry. The score has two formulas, a short one without a snapshot and a fuller one with it. The
 * selection functions read the score stored in each run and ignore the weights passed in, so runs
 * must be scored before they get here.
 */
#include "benchmark/SttOptimizer.h"

#include "core/AppLog.h"
#include "core/text/TextFormat.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace varnel {

namespace {
void optimizerLine(const QString& line) { AppLog::debugPrint(QStringLiteral("[SttOptimizer] ") + line); }
QString optimizerFixed(double v, int n) { return formatFixed(v, n); }
// std::clamp keeps a NaN, as the score must.
double clampedTerm(double v, double lo, double hi) { return std::isnan(v) ? v : std::clamp(v, lo, hi); }
}  // namespace

double SttOptimizer::score(const OptimizerWeights& w, std::optional<double> entityAccuracy,
                           const std::optional<StreamingQualitySnapshot>& snapshot, double avgLatencyMs,
                           double dropRate, double wer) {
    // Seconds, capped at 2 so that one very slow run cannot swamp the other terms: 3500 ms counts
    // as 2, 800 ms as 0.8.
    double latency = clampedTerm(avgLatencyMs / 1000.0, 0, 2);
    if (!snapshot) {
        // Without a snapshot the drop term comes from the dropRate argument under w.drop; the
        // fuller formula below ignores both and uses the snapshot's wordDropRate under w.wordDrop.
        const double s = w.wer * wer + w.latency * latency + w.drop * dropRate;
        optimizerLine(QStringLiteral("score=") + optimizerFixed(s, 4) + QStringLiteral(" (legacy) (WER=") + optimizerFixed(wer * 100, 1) +
            QStringLiteral("% × ") + QString::number(w.wer) +
            QStringLiteral(" + lat=") + optimizerFixed(latency, 2) + QStringLiteral(" × ") + QString::number(w.latency) +
            QStringLiteral(" + drop=") + optimizerFixed(dropRate * 100, 1) + QStringLiteral("% × ") + QString::number(w.drop) + u')');
        return s;
    }
    QString label = QStringLiteral("avg");
    // The TTFT percentile replaces the average latency only when it is positive and the session
    // gave both partials and finals. Otherwise a session without samples would score a latency of
    // 0 and look ideal.
    if (snapshot->ttftP95Ms > 0 && snapshot->partialCount > 0 && snapshot->finalCount > 0) {
        latency = clampedTerm(snapshot->ttftP95Ms / 1000.0, 0, 2);
        label = QStringLiteral("ttft95");
    }
    // Ten corrections per minute already give the full penalty of 1; 4 per minute give 0.4.
    const double stability = clampedTerm(snapshot->stabilityCorrPerMin / 10.0, 0, 1);
    const double werTerm = w.wer * wer;
    const double latTerm = w.latency * latency;
    const double dropTerm = w.wordDrop * snapshot->wordDropRate;
    const double stabTerm = w.stability * stability;
    const double dupTerm = w.duplication * snapshot->duplicationRate;
    // The entity weight is 0 in the only set; its term stays 0.
    const double entTerm = entityAccuracy ? w.entity * (1.0 - *entityAccuracy) : 0.0;
    const double s = werTerm + latTerm + dropTerm + stabTerm + dupTerm + entTerm;
    optimizerLine(QStringLiteral("score=") + optimizerFixed(s, 4) + QStringLiteral(" (ADR-6) wer=") + optimizerFixed(werTerm, 4) +
        QStringLiteral(" lat[") + label + QStringLiteral("]=") + optimizerFixed(latTerm, 4) + QStringLiteral(" drop=") +
        optimizerFixed(dropTerm, 4) + QStringLiteral(" stab=") + optimizerFixed(stabTerm, 4) + QStringLiteral(" dup=") + optimizerFixed(dupTerm, 4) +
        (entityAccuracy ? QStringLiteral(" ent=") + optimizerFixed(entTerm, 4) : QString()));
    return s;
}

std::optional<TuningRun> SttOptimizer::best(const OptimizerWeights&, const QList<TuningRun>& runs) {
    if (runs.isEmpty()) return std::nullopt;
    const TuningRun* best = &runs.first();
    // The strict comparison lets the earliest run win a tie. The pointer refers into the caller's
    // list, and the run is copied only on return.
    for (const TuningRun& run : runs)
        if (run.score < best->score) best = &run;
    optimizerLine(QStringLiteral("Best score: ") + optimizerFixed(best->score, 4) + QStringLiteral(" из ") + QString::number(runs.size()) +
        QStringLiteral(" прогонов"));
    return *best;
}

QList<ParetoPoint> SttOptimizer::paretoFront(const OptimizerWeights&, const QList<TuningRun>& runs) {
    if (runs.isEmpty()) return {};
    QList<ParetoPoint> points;
    for (const TuningRun& run : runs)
        points << ParetoPoint{run.config, run.result.aggregate.wer, run.result.aggregate.avgLatencyMs, run.score};
    // The scan below relies on ascending WER; the stable sort keeps runs of equal WER in their
    // given order.
    std::stable_sort(points.begin(), points.end(), [](const ParetoPoint& a, const ParetoPoint& b) { return a.wer < b.wer; });
    QList<ParetoPoint> front;
    double lowest = std::numeric_limits<double>::infinity();
    for (const ParetoPoint& p : points) {
        // Every earlier point has a WER no higher, so a point earns its place only by beating the
        // lowest latency so far. With (0.10, 900 ms), (0.12, 950 ms) and (0.15, 600 ms), the first
        // and third stay.
        if (p.latencyMs < lowest) {
            front << p;
            lowest = p.latencyMs;
        }
    }
    optimizerLine(QStringLiteral("Pareto frontier: ") + QString::number(front.size()) + QStringLiteral(" точек из ") +
        QString::number(runs.size()) + QStringLiteral(" прогонов"));
    return front;
}

}  // namespace varnel
