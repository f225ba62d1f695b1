#pragma once

#include "benchmark/AlignmentEntry.h"
#include "core/enums/BenchmarkEnums.h"

#include <QList>
#include <QString>
#include <map>
#include <optional>
#include <utility>

namespace varnel {

// The errors of one word alignment sorted by kind: every category, in
// declared order, with its steps in alignment order (possibly none), and
// the substitution pairs (reference word, hypothesis word).
struct ErrorAnalysis {
    std::map<ErrorCategory, QList<AlignmentEntry>> categories;
    QList<std::pair<QString, QString>> substitutionPairs;

    // Every category present, each empty.
    ErrorAnalysis();

    int total() const;
    // The category with the most steps, the earlier one on a tie; none
    // without errors.
    std::optional<ErrorCategory> mainProblem() const;
    // "Числа: 2, Вставки: 1 | Основная проблема: Числа", or
    // "Ошибок не обнаружено".
    QString summary() const;
    bool operator==(const ErrorAnalysis&) const = default;
};

}  // namespace varnel
