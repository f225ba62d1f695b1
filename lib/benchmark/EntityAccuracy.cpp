/*
 * Folds the reference, the hypothesis and each term in the same way, then looks every term up in
 * both texts to get a recall.
 */
#include "benchmark/EntityAccuracy.h"

#include "benchmark/MetricsNormalization.h"
#include "core/text/TextFormat.h"

namespace varnel {

EntityAccuracy EntityAccuracy::compute(const QString& reference, const QString& hypothesis,
                                       const QStringList& terms) {
    EntityAccuracy result;
    if (terms.isEmpty()) return result;
    const QString ref = lowerWithYoAsYe(reference);
    const QString hyp = lowerWithYoAsYe(hypothesis);
    for (const QString& term : terms) {
        const QString prepared = lowerWithYoAsYe(term);
        // An empty term, or one the reference lacks, counts neither as found nor as missed. With
        // three terms, two of them in the reference and one of those in the hypothesis, the result
        // is 1/2 = 0.5. A term listed twice counts twice.
        if (prepared.isEmpty() || !containsTerm(ref, prepared)) continue;
        ++result.total;
        if (containsTerm(hyp, prepared)) {
            result.found.append(term);
        } else {
            result.missed.append(term);
        }
    }
    // With nothing to recall the accuracy stays at its default of 1.0, and the division below is
    // avoided.
    if (result.total == 0) return EntityAccuracy{};
    result.recalled = int(result.found.size());
    result.accuracy = double(result.recalled) / result.total;
    return result;
}

QString EntityAccuracy::accuracyPercent() const {
    return formatFixed(accuracy * 100.0, 1) + QStringLiteral("%");
}

QString EntityAccuracy::toString() const {
    return QStringLiteral("EntityAccuracy=%1 (%2/%3)").arg(accuracyPercent()).arg(recalled).arg(total);
}

}  // namespace varnel
