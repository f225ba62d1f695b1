/*
 * Decides whether a model's cleaned answer may replace the dictated text, mostly by comparing
 * their word lists. evaluate first asks RescoringGuard, then runs the local tests in a fixed
 * order: echoed prompt, foreign sentences, length, added words or numbers, dropped words; the
 * first that fails gives the reason. The word tests share wordsOf, so in them case, punctuation
 * and ё against е make no difference. Nothing is kept between calls but constant patterns and
 * sets.
 */
#include "llm/DictationGuard.h"

#include "llm/LlmPrompt.h"
#include "stt/RescoringGuard.h"

#include <QRegularExpression>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <vector>

namespace varnel {

namespace {

// Lower-case runs of letters and digits, with ё folded into е. An apostrophe splits too, so
// "We're" gives "we" and "re".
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
    // With just one marker, first and last are the same, and what follows it is taken as the
    // answer itself, not as outside text.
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
    // A text of n words gives n - 3 overlapping runs: six words give three. Fewer than four give
    // none, so empty instructions match nothing.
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
    // The lookbehind leaves the mark with its sentence. The colon is in the set so that a lead-in
    // such as "Here is the text:" is judged apart from what follows it.
    static const QRegularExpression sentences(QStringLiteral("(?<=[.!?…:])\\s+|\\n+"));
    const QStringList heard = wordsOf(raw);
    const QSet<QString> known(heard.begin(), heard.end());
    for (const QString& sentence : cleaned.split(sentences, Qt::SkipEmptyParts)) {
        const QStringList words = wordsOf(sentence);
        if (words.size() < 2) continue;
        qsizetype foreign = 0;
        for (const QString& w : words) foreign += known.contains(w) ? 0 : 1;
        // More than half must be unknown: two foreign words of four pass, three of four do not.
        if (foreign * 2 > words.size()) return true;
    }
    return false;
}

// Levenshtein distance kept in a single row: before each inner step row[j] still holds the value
// for the previous letter of a, and diagonal the one to the left of that. Against an empty word
// the result is the other's length.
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

// Two words of which one may stand for the other: spelt alike (a
// misheard word, a homophone, "are" in "we're") or a name the recognizer
// wrote in Cyrillic and its own spelling.
bool standsFor(const QString& word, const QString& heard) {
    // Edits may reach half of the longer word: "there" for "their" takes 2, and 4 <= 5 passes;
    // "cat" for "dog" takes 3, and 6 > 3 fails.
    if (editDistance(word, heard) * 2 <= std::max(word.size(), heard.size())) return true;
    // Matched by prefix, so a spoken form with an ending added still finds its name. Both words
    // come from wordsOf in lower case, hence the lowered name.
    for (const auto& [spoken, name] : LlmPrompt::namePairs()) {
        if (heard.startsWith(spoken) && word == name.toLower()) return true;
    }
    return false;
}

// Sounds without a word in them, which the answer may drop.
bool isFiller(const QString& word) {
    static const QSet<QString> fillers = {QStringLiteral("uh"),  QStringLiteral("um"),  QStringLiteral("uhm"),
                                          QStringLiteral("er"),  QStringLiteral("erm"), QStringLiteral("hmm"),
                                          QStringLiteral("mm"),  QStringLiteral("э"),   QStringLiteral("ээ"),
                                          QStringLiteral("эээ"), QStringLiteral("эм"),  QStringLiteral("эмм"),
                                          QStringLiteral("м"),   QStringLiteral("мм"),  QStringLiteral("ммм")};
    return fillers.contains(word);
}

// How often each word occurs; a word repeated next to itself counts once
// and fillers not at all in the dictation (the answer may drop them).
QHash<QString, int> counted(const QStringList& words, bool heard) {
    QHash<QString, int> out;
    for (qsizetype i = 0; i < words.size(); ++i) {
        if (heard && (isFiller(words[i]) || (i > 0 && words[i] == words[i - 1]))) continue;
        ++out[words[i]];
    }
    return out;
}

struct WordChanges {
    QStringList added;    // words of the answer standing for none it dropped
    QStringList dropped;  // words of the dictation nothing of the answer stands for
};

// The words the answer has more of than the dictation, and those it has
// fewer of, paired off where one stands for the other.
WordChanges wordChanges(const QString& cleaned, const QString& raw) {
    const QHash<QString, int> heard = counted(wordsOf(raw), true);
    const QHash<QString, int> said = counted(wordsOf(cleaned), false);
    QStringList added;
    QStringList dropped;
    for (auto it = said.begin(); it != said.end(); ++it) {
        for (int n = it.value() - heard.value(it.key()); n > 0; --n) added << it.key();
    }
    for (auto it = heard.begin(); it != heard.end(); ++it) {
        for (int n = it.value() - said.value(it.key()); n > 0; --n) dropped << it.key();
    }
    WordChanges out;
    // From "see you their" to "See you there." the added "there" meets the dropped "their", and
    // both lists end up empty.
    for (const QString& word : added) {
        const auto match = std::find_if(dropped.begin(), dropped.end(), [&](const QString& d) { return standsFor(word, d); });
        if (match == dropped.end()) {
            out.added << word;
        } else {
            // A dropped word is used up by its match, so it cannot excuse a second added one.
            dropped.erase(match);
        }
    }
    out.dropped = dropped;
    return out;
}

bool addsNumbers(const QString& cleaned, const QString& raw) {
    static const QRegularExpression number(QStringLiteral("\\d+"));
    return cleaned.count(number) > raw.count(number);
}

}  // namespace

RescoringGuardResult DictationGuard::evaluate(const QString& raw, const QString& answer, const QString& cleaned,
                                              const QString& instructions) {
    // A refusal by this guard goes out as it stands, with its own reason. An acceptance is the
    // result returned at the end if no later test objects.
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
    // Both limits must be passed: on 20 characters a growth of 8 is let through and 9 is refused,
    // 30 % being only 6; on 100 characters a growth of 20 still passes.
    if (growth > kGrowthSlackChars && double(growth) > kMaxGrowth * double(rawLength)) {
        return refused(RescoringRejectReason::lengthDiffExceeded);
    }
    const WordChanges changes = wordChanges(cleaned, raw);
    if (!changes.added.isEmpty() || addsNumbers(cleaned, raw)) return refused(RescoringRejectReason::addedWords);
    if (!changes.dropped.isEmpty()) return refused(RescoringRejectReason::droppedWords);
    return g;
}

}  // namespace varnel
