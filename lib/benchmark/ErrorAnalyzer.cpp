/*
 * Gives each wrong step of a word alignment one category and gathers the substituted word pairs on
 * the side. analyze walks the alignment in order, skips the correct steps and asks categorize
 * about the others, so the lists keep alignment order. The result is summed up in one log line at
 * the end.
 */
#include "benchmark/ErrorAnalyzer.h"

#include "benchmark/TranscriptMetrics.h"
#include "core/AppLog.h"
#include "core/FileLogger.h"

#include <algorithm>

namespace varnel {

namespace {

bool hasAsciiDigit(const QString& word) {
    return std::any_of(word.begin(), word.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

bool hasLatinLetter(const QString& word) {
    return std::any_of(word.begin(), word.end(),
                       [](QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); });
}

// The sign stands for a side without a word, such as the reference of an insertion.
QString shown(const std::optional<QString>& word) { return word.value_or(QStringLiteral("∅")); }

}  // namespace

ErrorCategory ErrorAnalyzer::categorize(const AlignmentEntry& step) {
    // Insertions are settled first because they have no reference word to inspect. A correct step
    // has no error kind; it gets phonetic as a fallback, and analyze never passes one in.
    if (step.type == EditType::insertion) return ErrorCategory::added;
    if (step.type == EditType::correct) return ErrorCategory::phonetic;
    const QString reference = step.reference.value_or(QString());
    // The order of the two tests matters for mixed words: "mp3" has both a digit and Latin letters
    // and counts as digits.
    if (hasAsciiDigit(reference)) return ErrorCategory::digits;
    if (hasLatinLetter(reference)) return ErrorCategory::foreignWords;
    return step.type == EditType::deletion ? ErrorCategory::missing : ErrorCategory::phonetic;
}

ErrorAnalysis ErrorAnalyzer::analyze(const TranscriptMetrics& metrics) {
    // Read once, so the setting holds for the whole walk.
    const bool debug = isSttDebugEnabled();
    ErrorAnalysis analysis;
    for (const AlignmentEntry& step : metrics.alignment) {
        if (step.type == EditType::correct) continue;
        const ErrorCategory category = categorize(step);
        analysis.categories[category].append(step);
        if (debug) {
            AppLog::debugPrint(QStringLiteral("[ErrorAnalyzer] ") + enumName(step.type) + QStringLiteral(": ") +
                               shown(step.reference) + QStringLiteral(" → ") + shown(step.hypothesis) +
                               QStringLiteral(" → ") + enumName(category));
        }
        // A pair needs both words, so deletions and insertions add none.
        if (step.type == EditType::substitution && step.reference && step.hypothesis) {
            analysis.substitutionPairs.append({*step.reference, *step.hypothesis});
        }
    }
    // Unlike the lines for single steps, this call does not depend on the debug flag.
    AppLog::debugPrint(QStringLiteral("[ErrorAnalyzer] Итого: ") + QString::number(analysis.total()) +
                       QStringLiteral(" ошибок | ") + analysis.summary());
    return analysis;
}

}  // namespace varnel
