/*
 * Judges a rewrite against its raw text through a chain of checks that stops at the first failure.
 * evaluate trims both texts, compares their length, word edits and shared words, then looks in the
 * rewrite for the raw text's numbers, abbreviations, names and terms. The three extractors run on
 * the raw text alone, so what the rewrite adds weighs only in the length and edit figures. Nothing
 * lasts between calls but the compiled patterns.
 */
#include "stt/RescoringGuard.h"

#include "benchmark/EntityAccuracy.h"
#include "benchmark/MetricsNormalization.h"
#include "benchmark/TranscriptMetrics.h"
#include "core/AppLog.h"
#include "core/text/TextFormat.h"

#include <QRegularExpression>
#include <QSet>
#include <cmath>

namespace varnel {

namespace {

// A list searched before each append, not a set, keeps the order of first appearance, and with it
// which lost piece evaluate reports first.
QStringList distinctMatches(const QRegularExpression& pattern, const QString& text) {
    QStringList out;
    auto it = pattern.globalMatch(text);
    while (it.hasNext()) {
        const QString m = it.next().captured(0);
        if (!out.contains(m)) out.append(m);
    }
    return out;
}

// Splits at everything but letters and digits, so "well-known" gives two words and "3.5" gives 3
// and 5. A repeated word counts once, and punctuation alone gives an empty set.
QSet<QString> overlapWords(const QString& text) {
    static const QRegularExpression split(QStringLiteral("[^\\p{L}\\p{N}]+"),
                                          QRegularExpression::UseUnicodePropertiesOption);
    QSet<QString> set;
    for (const QString& w : lowerWithYoAsYe(text).split(split, Qt::SkipEmptyParts)) set.insert(w);
    return set;
}

bool isSentenceEnd(QChar c) {
    return c == QLatin1Char('.') || c == QLatin1Char('!') || c == QLatin1Char('?');
}

}  // namespace

QStringList RescoringGuard::numbersIn(const QString& text) {
    // Groups and decimals stay in one piece: "1 000,50" is a single match, as is "2020 15". "3, 4"
    // gives two, since a comma must touch the next digit, and the full stop of "5." is left out.
    static const QRegularExpression pattern(QStringLiteral("\\d+(?:[.,][\\d]+|[ ]\\d+)*"));
    return distinctMatches(pattern, text);
}

QStringList RescoringGuard::abbreviationsIn(const QString& text) {
    // A digit is a word character too, so "MP3" is no abbreviation here; its 3 is still found by
    // numbersIn.
    static const QRegularExpression pattern(QStringLiteral("\\b[A-Z]{2,}\\b"));
    return distinctMatches(pattern, text);
}

QStringList RescoringGuard::capitalizedNamesIn(const QString& text) {
    // The lookarounds keep a capital inside a word ("iPhone") from starting a name, and a name
    // needs at least two letters.
    static const QRegularExpression pattern(QStringLiteral("(?<!\\p{L})(\\p{Lu}\\p{L}+)(?!\\p{L})"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    QStringList out;
    bool first = true;
    auto it = pattern.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const qsizetype pos = match.capturedStart(1);
        const QString word = match.captured(1);
        const bool wasFirst = first;
        first = false;
        // A capital at the start of a sentence proves nothing, so such words are skipped. In "Ok.
        // Anna met Boris", Ok stands at 0 and Anna at 4, behind a full stop and one space; only
        // Boris is kept.
        if (wasFirst && pos == 0) continue;
        if (pos == 1 && isSentenceEnd(text.at(0))) continue;
        if (pos >= 2 && text.at(pos - 1) == QLatin1Char(' ') && isSentenceEnd(text.at(pos - 2))) continue;
        // Words in capitals throughout are not names here; the Latin ones are left to
        // abbreviationsIn.
        if (word == word.toUpper()) continue;
        if (!out.contains(word)) out.append(word);
    }
    return out;
}

// A figure equal to its limit passes, as both comparisons are strict. When several checks would
// fail, their order decides the reason reported. With log off the verdict is the same, only the
// debug line is missing.
RescoringGuardResult RescoringGuard::evaluate(const QString& raw, const QString& rescored, double maxEditDistance,
                                              double maxLengthDiff, const QStringList& terms, bool log) {
    auto say = [log](const QString& line) {
        if (log) AppLog::debugPrint(QStringLiteral("[rescoring_guard] ") + line);
    };
    const QString r = raw.trimmed();
    const QString s = rescored.trimmed();

    // Has to come before the length figure, which divides by the raw text's length.
    if (r.isEmpty()) {
        say(QStringLiteral("reject: emptyRaw (rawLen=%1, rescoredLen=%2)").arg(raw.size()).arg(rescored.size()));
        return {false, raw, RescoringRejectReason::emptyRaw, 0, 0, 1, {}};
    }
    if (s.isEmpty()) {
        say(QStringLiteral("reject: emptyRescored (rawLen=%1)").arg(raw.size()));
        return {false, raw, RescoringRejectReason::emptyRescored, 1, 1, 1, {}};
    }

    // Relative to the raw length and blind to direction: 40 characters turned into 50 or into 30
    // both give 0.25.
    const double lenDiff = std::abs(double(s.size()) - double(r.size())) / double(r.size());
    const TranscriptMetrics metrics = TranscriptMetrics::compute(r, s);
    // A word error rate counts insertions as well, so a rewrite with many added words can bring it
    // above 1.
    const double editDist = metrics.wer;
    // Captures the figures by reference, so it must follow them. overlap stays at 1 for every
    // rejection except the low overlap one, which passes its own.
    auto rejected = [&](RescoringRejectReason reason, QStringList lost = {}, double overlap = 1) {
        return RescoringGuardResult{false, raw, reason, editDist, lenDiff, overlap, std::move(lost)};
    };

    if (lenDiff > maxLengthDiff) {
        say(QStringLiteral("reject: lengthDiffExceeded (lenDiff=") + formatFixed(lenDiff, 3) + QStringLiteral(" > ") +
            formatReal(maxLengthDiff) + QStringLiteral(", rawLen=%1, rescoredLen=%2)").arg(r.size()).arg(s.size()));
        return rejected(RescoringRejectReason::lengthDiffExceeded);
    }
    if (editDist > maxEditDistance) {
        say(QStringLiteral("reject: editDistanceExceeded (editDist=") + formatFixed(editDist, 3) + QStringLiteral(" > ") +
            formatReal(maxEditDistance) +
            QStringLiteral(", S=%1, D=%2, I=%3, N=%4)")
                .arg(metrics.substitutions)
                .arg(metrics.deletions)
                .arg(metrics.insertions)
                .arg(metrics.refWords));
        return rejected(RescoringRejectReason::editDistanceExceeded);
    }

    const QSet<QString> rawWords = overlapWords(r);
    const QSet<QString> outWords = overlapWords(s);
    // intersect changes the set it is called on, hence the copy: the size of rawWords is still
    // needed as the divisor.
    const qsizetype shared = QSet<QString>(rawWords).intersect(outWords).size();
    // The share of the raw text's distinct words that survive: 2 of 4 give 0.5 and pass, 1 of 4
    // gives 0.25 and fails. A raw text without words counts as fully kept.
    const double overlap = rawWords.isEmpty() ? 1.0 : double(shared) / double(rawWords.size());
    if (overlap < 0.5) {
        say(QStringLiteral("reject: lowLexicalOverlap (overlap=") + formatFixed(overlap, 3) + QStringLiteral(" < ") +
            formatReal(0.5) + QStringLiteral(", rawWords=%1, shared=%2)").arg(rawWords.size()).arg(shared));
        return rejected(RescoringRejectReason::lowLexicalOverlap, {}, overlap);
    }

    const QStringList numbers = numbersIn(r);
    for (const QString& number : numbers) {
        // The search is literal, so a reformatted number counts as lost: "1 000" written as
        // "1000", or "3.5" as "3,5".
        if (!s.contains(number)) {
            say(QStringLiteral("reject: numericLost (type=numeric, lost=1, total_in_raw=%1)").arg(numbers.size()));
            return rejected(RescoringRejectReason::numericLost, {number});
        }
    }

    // Abbreviations and names are both looked up in lower case, so a rewrite may change their case
    // but not drop them.
    const QString lowerOut = s.toLower();
    const QStringList abbreviations = abbreviationsIn(r);
    for (const QString& abbreviation : abbreviations) {
        if (!lowerOut.contains(abbreviation.toLower())) {
            say(QStringLiteral("reject: abbreviationLost (type=abbreviation, lost=1, total_in_raw=%1)")
                    .arg(abbreviations.size()));
            return rejected(RescoringRejectReason::abbreviationLost, {abbreviation});
        }
    }

    const QStringList names = capitalizedNamesIn(r);
    for (const QString& name : names) {
        if (!lowerOut.contains(name.toLower())) {
            say(QStringLiteral("reject: capitalizedEntityLost (type=named_entity, lost=1, total_in_raw=%1)")
                    .arg(names.size()));
            return rejected(RescoringRejectReason::capitalizedEntityLost, {name});
        }
    }

    if (!terms.isEmpty()) {
        // The raw text compared with itself gives the terms it holds, the total for the log.
        // Unlike the checks above, this one returns all the missing terms, not just the first.
        const QStringList present = EntityAccuracy::compute(r, r, terms).found;
        const QStringList missing = EntityAccuracy::compute(r, s, terms).missed;
        if (!present.isEmpty() && !missing.isEmpty()) {
            say(QStringLiteral("reject: termEntityLost (type=term, lost=%1, total_in_raw=%2)")
                    .arg(missing.size())
                    .arg(present.size()));
            return rejected(RescoringRejectReason::termEntityLost, missing);
        }
    }

    say(QStringLiteral("accepted (editDist=") + formatFixed(editDist, 3) + QStringLiteral(", lenDiff=") +
        formatFixed(lenDiff, 3) + QStringLiteral(", overlap=") + formatFixed(overlap, 3) +
        QStringLiteral(", rawLen=%1, rescoredLen=%2)").arg(r.size()).arg(s.size()));
    return {true, s, RescoringRejectReason::accepted, editDist, lenDiff, overlap, {}};
}

}  // namespace varnel
