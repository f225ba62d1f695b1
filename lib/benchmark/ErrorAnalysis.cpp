/*
 * Derives the total, the main problem and the summary from the category map on each call, so no
 * stored figure can fall out of step with it.
 */
#include "benchmark/ErrorAnalysis.h"

#include <QStringList>

namespace varnel {

ErrorAnalysis::ErrorAnalysis() {
    // Indexing a map inserts the missing key with an empty list.
    for (ErrorCategory c : enumValues<ErrorCategory>()) categories[c];
}

int ErrorAnalysis::total() const {
    int n = 0;
    for (const auto& [category, steps] : categories) n += int(steps.size());
    return n;
}

std::optional<ErrorCategory> ErrorAnalysis::mainProblem() const {
    // Without this check the first category would win with no steps at all, since 0 is above the
    // starting value of -1.
    if (total() == 0) return std::nullopt;
    std::optional<ErrorCategory> best;
    qsizetype most = -1;
    for (const auto& [category, steps] : categories) {
        // The map runs in key order and the comparison is strict, so sizes 2, 0, 2 give the first
        // category.
        if (steps.size() > most) {
            best = category;
            most = steps.size();
        }
    }
    return best;
}

QString ErrorAnalysis::summary() const {
    if (total() == 0) return QStringLiteral("Ошибок не обнаружено");
    QStringList parts;
    for (const auto& [category, steps] : categories) {
        if (!steps.isEmpty()) parts << enumLabel(category) + QStringLiteral(": ") + QString::number(steps.size());
    }
    QString text = parts.join(QStringLiteral(", "));
    if (const auto main = mainProblem()) text += QStringLiteral(" | Основная проблема: ") + enumLabel(*main);
    return text;
}

}  // namespace varnel
