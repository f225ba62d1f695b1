/*
 * Scores a hypothesis transcript against a reference. compute() normalises both texts and settles
 * the cases where a side has no words, so the later divisions by reference size never meet zero.
 * It then aligns the normalised words for the edit counts and wer, and measures raw words and
 * normalised characters by edit distance alone. The formatting methods only read the stored
 * result, and mer() is worked out from the counts on each call.
 */
#include "benchmark/TranscriptMetrics.h"

#include "benchmark/MetricsNormalization.h"
#include "benchmark/TokenAlignment.h"
#include "core/text/TextFormat.h"

#include <QRegularExpression>

namespace varnel {

namespace {

QString ratePercent(double rate) { return formatFixed(rate * 100.0, 1) + QStringLiteral("%"); }

// Case and punctuation stay as they are. Blank text gives an empty list, not a list holding one
// empty word.
QStringList rawWords(const QString& text) {
    static const QRegularExpression spaces(QStringLiteral("\\s+"),
                                           QRegularExpression::UseUnicodePropertiesOption);
    return text.trimmed().split(spaces, Qt::SkipEmptyParts);
}

}  // namespace

TranscriptMetrics TranscriptMetrics::compute(const QString& reference, const QString& hypothesis) {
    const QString refNorm = normalizeForMetrics(reference);
    const QString hypNorm = normalizeForMetrics(hypothesis);
    const QStringList refWordList = refNorm.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QStringList hypWordList = hypNorm.split(QLatin1Char(' '), Qt::SkipEmptyParts);

    TranscriptMetrics m;
    if (refWordList.isEmpty() && hypWordList.isEmpty()) return m;
    // Each reference word becomes a deletion. rawEdits and rawRefWords keep their 0, so rawWer is
    // set here and not derived from them.
    if (hypWordList.isEmpty()) {
        m.wer = m.rawWer = m.cer = 1;
        m.deletions = m.refWords = int(refWordList.size());
        for (const QString& w : refWordList) m.alignment.append({w, std::nullopt, EditType::deletion});
        return m;
    }
    // There is no reference length to divide by, so the rates are set to 1 however many words were
    // inserted.
    if (refWordList.isEmpty()) {
        m.wer = m.rawWer = m.cer = 1;
        m.insertions = m.hypWords = int(hypWordList.size());
        for (const QString& w : hypWordList) m.alignment.append({std::nullopt, w, EditType::insertion});
        return m;
    }

    TokenAlignment words = alignTokens(refWordList, hypWordList);
    m.substitutions = words.substitutions;
    m.deletions = words.deletions;
    m.insertions = words.insertions;
    m.refWords = int(refWordList.size());
    m.hypWords = int(hypWordList.size());
    // Two reference words against five hypothesis words need at least three insertions, so wer is
    // then 1.5 or more.
    m.wer = double(words.edits()) / m.refWords;
    for (const AlignmentEntry& e : words.entries) {
        if (e.type == EditType::correct) ++m.correct;
    }
    // Moving empties words.entries, so the correct pairs have to be counted before this.
    m.alignment = std::move(words.entries);

    const QStringList rawRef = rawWords(reference);
    const QStringList rawHyp = rawWords(hypothesis);
    m.rawEdits = tokenEditDistance(rawRef, rawHyp);
    m.rawRefWords = int(rawRef.size());
    m.rawWer = m.rawRefWords > 0 ? double(m.rawEdits) / m.rawRefWords : 1.0;

    // The length counts UTF-16 units, spaces between words included.
    m.cer = double(charEditDistance(refNorm, hypNorm)) / refNorm.size();
    return m;
}

double TranscriptMetrics::mer() const {
    // Insertions are left out here but count as errors: S=1, D=0, I=2, C=3 gives 3 / 4 = 0.75.
    const int denominator = substitutions + deletions + correct;
    if (denominator == 0) return 0;
    return double(substitutions + deletions + insertions) / denominator;
}

QString TranscriptMetrics::werPercent() const { return ratePercent(wer); }
QString TranscriptMetrics::rawWerPercent() const { return ratePercent(rawWer); }
QString TranscriptMetrics::cerPercent() const { return ratePercent(cer); }
QString TranscriptMetrics::merPercent() const { return ratePercent(mer()); }

QString TranscriptMetrics::toString() const {
    // Each later arg() fills the lowest marker left, so the calls must stay in the order of %5 to
    // %9.
    return QStringLiteral("WER=%1 raw=%2 CER=%3 MER=%4 S=%5 D=%6 I=%7 C=%8 / N=%9")
        .arg(werPercent(), rawWerPercent(), cerPercent(), merPercent())
        .arg(substitutions)
        .arg(deletions)
        .arg(insertions)
        .arg(correct)
        .arg(refWords);
}

}  // namespace varnel
