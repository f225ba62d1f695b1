#include "llm/DictationGuard.h"

#include "llm/LlmPrompt.h"
#include "stt/RescoringGuard.h"

#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <vector>

namespace varnel {

namespace {

QStringList wordsOf(const QString& text) {
    static const QRegularExpression split(QStringLiteral("[^\\p{L}\\p{N}]+"), QRegularExpression::UseUnicodePropertiesOption);
    return text.toLower().replace(u'ё', u'е').split(split, Qt::SkipEmptyParts);
}

QString runOf(const QStringList& words, qsizetype from, qsizetype n) {
    return words.mid(from, n).join(u' ');
}

constexpr qsizetype kEchoRun = 4;

// Words outside the first and last quote markers of the raw answer.
bool speaksOutsideQuotes(const QString& answer) {
    static const QString marker = QStringLiteral("\"\"\"");
    const qsizetype first = answer.indexOf(marker);
    if (first < 0) return false;
    const qsizetype last = answer.lastIndexOf(marker);
    const QString outside = answer.left(first) + u' ' + (last > first ? answer.mid(last + marker.size()) : QString());
    return wordsOf(outside).size() >= 2;
}

bool repeatsInstructions(const QString& answer, const QString& cleaned, const QString& raw, const QString& instructions) {
    if (answer.contains(QStringLiteral("<|im_start|>"))) return true;
    const QStringList said = wordsOf(cleaned);
    if (said.size() < kEchoRun) return false;
    const QStringList given = wordsOf(instructions);
    const QStringList heard = wordsOf(raw);
    QSet<QString> runs;
    for (qsizetype i = 0; i + kEchoRun <= given.size(); ++i) runs.insert(runOf(given, i, kEchoRun));
    QSet<QString> own;
    for (qsizetype i = 0; i + kEchoRun <= heard.size(); ++i) own.insert(runOf(heard, i, kEchoRun));
    for (qsizetype i = 0; i + kEchoRun <= said.size(); ++i) {
        const QString run = runOf(said, i, kEchoRun);
        if (runs.contains(run) && !own.contains(run)) return true;
    }
    return false;
}

bool hasChatter(const QString& cleaned, const QString& raw) {
    static const QRegularExpression sentences(QStringLiteral("(?<=[.!?…:])\\s+|\\n+"));
    const QStringList heard = wordsOf(raw);
    const QSet<QString> known(heard.begin(), heard.end());
    for (const QString& sentence : cleaned.split(sentences, Qt::SkipEmptyParts)) {
        const QStringList words = wordsOf(sentence);
        if (words.size() < 2) continue;
        qsizetype foreign = 0;
        for (const QString& w : words) foreign += known.contains(w) ? 0 : 1;
        if (foreign * 2 > words.size()) return true;
    }
    return false;
}

int editDistance(const QString& a, const QString& b) {
    std::vector<int> row(static_cast<size_t>(b.size()) + 1);
    for (size_t j = 0; j < row.size(); ++j) row[j] = static_cast<int>(j);
    for (qsizetype i = 1; i <= a.size(); ++i) {
        int diagonal = row[0];
        row[0] = static_cast<int>(i);
        for (qsizetype j = 1; j <= b.size(); ++j) {
            const int above = row[static_cast<size_t>(j)];
            const int cost = a[i - 1] == b[j - 1] ? 0 : 1;
            row[static_cast<size_t>(j)] = std::min({above + 1, row[static_cast<size_t>(j - 1)] + 1, diagonal + cost});
            diagonal = above;
        }
    }
    return row.back();
}

// A new word of the answer stands for a word of the dictation it dropped:
// spelt alike (a misheard word, a homophone) or a name the recognizer
// wrote in Cyrillic.
bool replacesDropped(const QString& word, const QSet<QString>& dropped) {
    for (const QString& d : dropped) {
        if (editDistance(word, d) * 2 <= std::max(word.size(), d.size())) return true;
        for (const auto& [spoken, name] : LlmPrompt::namePairs()) {
            if (d.startsWith(spoken) && word == name.toLower()) return true;
        }
    }
    return false;
}

// Words the answer brings that the dictation has no trace of: an answer
// to a dictated question, an explanation; or more numbers than it holds
// ("at 10" made "at 10:10").
bool addsWords(const QString& cleaned, const QString& raw) {
    static const QRegularExpression number(QStringLiteral("\\d+"));
    if (cleaned.count(number) > raw.count(number)) return true;
    const QStringList heardList = wordsOf(raw);
    const QStringList saidList = wordsOf(cleaned);
    const QSet<QString> heard(heardList.begin(), heardList.end());
    const QSet<QString> said(saidList.begin(), saidList.end());
    const QSet<QString> dropped = QSet<QString>(heard).subtract(said);
    for (const QString& w : said) {
        if (!heard.contains(w) && !replacesDropped(w, dropped)) return true;
    }
    return false;
}

}  // namespace

RescoringGuardResult DictationGuard::evaluate(const QString& raw, const QString& answer, const QString& cleaned,
                                              const QString& instructions) {
    RescoringGuardResult g = RescoringGuard::evaluate(raw, cleaned, 1.0, 1.0, {}, false);
    if (!g.accepted) return g;
    auto refused = [&](RescoringRejectReason reason) {
        RescoringGuardResult r = g;
        r.accepted = false;
        r.text = raw;
        r.reason = reason;
        return r;
    };
    if (speaksOutsideQuotes(answer) || repeatsInstructions(answer, cleaned, raw, instructions)) {
        return refused(RescoringRejectReason::echoedPrompt);
    }
    if (hasChatter(cleaned, raw)) return refused(RescoringRejectReason::appendedChatter);
    const qsizetype rawLength = raw.trimmed().size();
    const qsizetype growth = cleaned.trimmed().size() - rawLength;
    if (growth > kGrowthSlackChars && double(growth) > kMaxGrowth * double(rawLength)) {
        return refused(RescoringRejectReason::lengthDiffExceeded);
    }
    if (addsWords(cleaned, raw)) return refused(RescoringRejectReason::addedWords);
    return g;
}

}  // namespace varnel
