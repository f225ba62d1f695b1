/*
 * Cleans recognised text of the loops whisper falls into and rejects text that is mostly loop. The
 * whisper path strips bracketed tags, asks the hallucination guard, cuts a loop at the tail,
 * collapses repeated word groups, then drops repeated neighbouring sentences. Each step works on
 * the previous one's output, and an empty result at the checks between them ends the filter with
 * no text. Word groups are compared as integer ids of normalised forms, while the kept words
 * retain their original spelling. Transducer text takes a shorter path with only the group
 * collapsing.
 */
#include "stt/WhisperTextFilter.h"

#include "core/AppLog.h"
#include "stt/SttTextRules.h"

#include <QHash>
#include <QRegularExpression>

#include <vector>

namespace varnel {

using namespace stt_text;

namespace {

// From this many words a text that is mostly a loop is rejected whole; a
// shorter one only when it has more words per second than speech has.
constexpr qsizetype kLoopRejectMinWords = 8;
constexpr double kLoopRejectWordsPerSecond = 6.0;

void printTextFilter(const QString& line) { AppLog::debugPrint(QStringLiteral("[stt-utils] ") + line); }

// Lower case without . , ! ? ; : " - — – « » …
QString loopForm(const QString& word) {
    static const QRegularExpression marks(QString::fromUtf8("[.,!?;:\"\\-\u2014\u2013\u00AB\u00BB\u2026]"));
    QString s = word.toLower();
    s.remove(marks);
    return s;
}

QStringList ngramForms(const QStringList& words) {
    QStringList forms;
    forms.reserve(words.size());
    for (const QString& w : words) forms.append(wordForm(w));
    return forms;
}

// Both ranges must lie inside the list; the callers check the bounds.
bool sameRange(const QStringList& forms, qsizetype a, qsizetype b, qsizetype n) {
    for (qsizetype k = 0; k < n; ++k) {
        if (forms.at(a + k) != forms.at(b + k)) return false;
    }
    return true;
}

QString sentenceKey(const QString& sentence) { return phraseForm(sentence.trimmed()); }

// Removes a short word such as "но" or "ну" left hanging once the words after it were cut:
// "Пойдём, но" becomes "Пойдём,". The first pattern needs white space before the word, so a text
// that is nothing but that word stays. The second covers a word stuck directly to a sentence mark
// and puts the mark back.
QString dropDanglingWord(const QString& text) {
    static const QRegularExpression alone(QStringLiteral("\\s+(?:[ИАаНнТт][оаеу]?|[Нн]у)\\s*$"), kUnicodeNoCase);
    static const QRegularExpression afterEnd(QStringLiteral("([.!?])\\s*(?:[ИАаНнТт][оаеу]?|[Нн]у)\\s*$"),
                                             kUnicodeNoCase);
    QString s = text;
    s.replace(alone, QString());
    s.replace(afterEnd, QStringLiteral("\\1"));
    return trimRight(s);
}

// A word of one piece said four or more times with hyphens ("по-по-по-по-"):
// a loop inside one word, as whisper writes it when it hangs on a syllable.
bool hyphenLoopWord(const QString& word) {
    static const QRegularExpression notLetter(QStringLiteral("[^\\p{L}\\p{N}]"));
    // "по-по-по-по-" splits into four pieces and an empty one; empty pieces at the end are dropped
    // before counting. One in the middle stays, differs from the first piece and so rules out a
    // loop.
    QStringList pieces = word.split(u'-');
    while (!pieces.isEmpty() && QString(pieces.last()).remove(notLetter).isEmpty()) pieces.removeLast();
    if (pieces.size() < 4) return false;
    const QString first = QString(pieces.first()).remove(notLetter).toLower();
    if (first.isEmpty()) return false;
    for (const QString& p : pieces) {
        if (QString(p).remove(notLetter).toLower() != first) return false;
    }
    return true;
}

}  // namespace

QString stripTags(const QString& text) { return stripBracketSpans(text); }

// Looks for a group of four, three or two words said at least three times in a row at the very
// end, and keeps only what came before it. Words after the last copy mean there is no tail loop.
QString trimTailLoop(const QString& input) {
    if (input.isEmpty()) return input;
    QString text = input;
    {
        // Everything from a hyphen loop on is the loop.
        const QStringList all = words(input);
        for (qsizetype i = 0; i < all.size(); ++i) {
            if (!hyphenLoopWord(all[i])) continue;
            // Nothing precedes the loop, so no text is left.
            if (i == 0) return QString();
            text = dropDanglingWord(trimRight(all.mid(0, i).join(QLatin1Char(' '))));
            break;
        }
    }
    const QStringList list = words(text);
    // Six words are the least that can hold three copies of a two-word group.
    if (list.size() < 6) return text;
    QStringList forms;
    forms.reserve(list.size());
    for (const QString& w : list) forms.append(loopForm(w));
    const qsizetype count = list.size();

    for (qsizetype j : {4, 3, 2}) {
        if (count < 3 * j) continue;
        // Start of the last three copies, if the text ends in a loop of this size.
        qsizetype c = count - 3 * j;
        bool emptyForm = false;
        // Words made only of marks have empty forms that would all match each other, so such a
        // group is not tested.
        for (qsizetype k = 0; k < j; ++k) emptyForm = emptyForm || forms.at(c + k).isEmpty();
        if (emptyForm) continue;
        if (!sameRange(forms, c, c + j, j) || !sameRange(forms, c, c + 2 * j, j)) continue;
        // The three copies may be the end of a longer run, so c steps back one whole copy at a
        // time. In "Ладно. я иду я иду я иду я иду" the pair is found at c = 3, moves to 1, and
        // "Ладно." remains.
        const qsizetype ref = c;
        while (c >= j && sameRange(forms, c - j, ref, j)) c -= j;
        if (c == 0) return QString();
        QString kept = trimRight(list.mid(0, c).join(QLatin1Char(' ')));
        qsizetype lastEnd = -1;
        for (QChar mark : {QLatin1Char('.'), QLatin1Char('!'), QLatin1Char('?')}) {
            lastEnd = std::max(lastEnd, kept.lastIndexOf(mark));
        }
        // Words between the last sentence mark and the loop go too, as they belong to the sentence
        // that broke off. Without a mark they stay.
        if (lastEnd >= 0) kept = trimRight(kept.left(lastEnd + 1));
        return dropDanglingWord(kept);
    }
    return text;
}

namespace {

// Word forms as small integers, so group comparisons are integer compares.
std::vector<int> formIds(const QStringList& forms) {
    QHash<QString, int> ids;
    std::vector<int> out;
    out.reserve(forms.size());
    for (const QString& f : forms) {
        auto it = ids.constFind(f);
        // Ids are numbered by first appearance: "а б а" gives 0, 1, 0. Equal ids therefore mean
        // equal forms.
        if (it == ids.constEnd()) it = ids.insert(f, int(ids.size()));
        out.push_back(it.value());
    }
    return out;
}

bool sameIds(const std::vector<int>& ids, size_t a, size_t b, size_t n) {
    for (size_t k = 0; k < n; ++k) {
        if (ids[a + k] != ids[b + k]) return false;
    }
    return true;
}

// How many copies of the n-word group at d follow one another from d.
size_t copiesAt(const std::vector<int>& ids, size_t d, size_t n) {
    // The group at d counts as the first copy and must fit in the list. For ids 1 2 1 2 1 2 3 with
    // n = 2 and d = 0 the answer is 3.
    size_t copies = 1;
    while (d + (copies + 1) * n <= ids.size() && sameIds(ids, d, d + copies * n, n)) ++copies;
    return copies;
}

// Whether a collapsing pass of size n would change anything: some group of
// n words is a loop.
bool hasLoop(const std::vector<int>& ids, size_t n) {
    const size_t least = size_t(loopCopies(int(n)));
    for (size_t d = 0; d + least * n <= ids.size(); ++d) {
        // Comparing the first ids rules out most positions cheaply. The loop bound keeps d + n in
        // range because at least three copies must fit.
        if (ids[d] == ids[d + n] && copiesAt(ids, d, n) >= least) return true;
    }
    return false;
}

// One collapsing pass: the kept word positions. A loop keeps its first copy.
std::vector<size_t> collapseNgrams(const std::vector<int>& ids, size_t n) {
    std::vector<size_t> kept;
    kept.reserve(ids.size());
    const size_t least = size_t(loopCopies(int(n)));
    size_t d = 0;
    const size_t size = ids.size();
    while (d < size) {
        if (d + least * n <= size) {
            const size_t copies = copiesAt(ids, d, n);
            if (copies >= least) {
                for (size_t k = 0; k < n; ++k) kept.push_back(d + k);
                // Jumps over the whole run, however long. With n = 1, ids 5 5 5 5 7 keep positions
                // 0 and 4, while 5 5 5 7 stays whole.
                d += copies * n;
                continue;
            }
        }
        kept.push_back(d);
        ++d;
    }
    return kept;
}

}  // namespace

// A single word must come four times to count as a loop, a longer group three times.
int loopCopies(int n) { return n <= 1 ? 4 : 3; }

QStringList removeRepeatedNgrams(const QStringList& words, int n) {
    if (n < 1 || words.size() < qsizetype(loopCopies(n)) * n) return words;
    QStringList out;
    for (size_t i : collapseNgrams(formIds(ngramForms(words)), size_t(n))) out.append(words.at(qsizetype(i)));
    return out;
}

QString dedupNgrams(const QString& text) {
    QStringList list = words(text);
    // A text under two words comes back untouched; a longer one is rejoined with single spaces
    // even when nothing was removed.
    if (list.size() < 2) return text;
    std::vector<int> ids = formIds(ngramForms(list));
    // Each pass that shortens the list starts the search again on the
    // shorter text, from its longest possible group.
    for (;;) {
        bool shortened = false;
        // The search ends because each round either shortens the list or returns. Sizes for which
        // the needed copies do not fit are rejected by hasLoop's bound.
        for (size_t n = ids.size() / 2; n >= 1; --n) {
            if (!hasLoop(ids, n)) continue;
            const std::vector<size_t> kept = collapseNgrams(ids, n);
            QStringList shorter;
            std::vector<int> shorterIds;
            shorter.reserve(qsizetype(kept.size()));
            shorterIds.reserve(kept.size());
            for (size_t i : kept) {
                // The words and their ids must shrink together, since a position in one is used to
                // index the other.
                shorter.append(list.at(qsizetype(i)));
                shorterIds.push_back(ids[i]);
            }
            list = std::move(shorter);
            ids = std::move(shorterIds);
            shortened = true;
            break;
        }
        if (!shortened || list.size() < 2) return list.join(QLatin1Char(' '));
    }
}

QString dedupSentences(const QString& text) {
    const QStringList pieces = sentences(text);
    if (pieces.size() < 2) return text;
    QStringList kept{pieces.first()};
    QString previousKey = sentenceKey(pieces.first());
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        const QString key = sentenceKey(pieces.at(i));
        if (key != previousKey) kept.append(pieces.at(i));
        // Only neighbours are compared: "Да. Да. Нет. Да." loses the second sentence but keeps the
        // last.
        previousKey = key;
    }
    return kept.join(QLatin1Char(' '));
}

std::optional<QString> cleanTransducerText(const QString& text) {
    QString s = text;
    // U+2581 is the SentencePiece word-start mark. It must become a space before trimming, or the
    // one at the front would leave a blank.
    s.replace(QChar(0x2581), QLatin1Char(' '));
    s = s.trimmed();
    if (s.isEmpty()) return std::nullopt;
    const QString r = dedupNgrams(s);
    if (r.isEmpty()) return std::nullopt;
    return r;
}

// guardReason is written only when the guard rejects; other empty outcomes leave it as it was.
// quiet silences the lines about trimming and collapsing, but rejections are still printed.
std::optional<QString> filterWhisperText(const QString& text, const HallucinationGuard& guard, int durationMs,
                                         std::optional<double> vadConfidence, bool quiet,
                                         const SpeechEvidence* evidence, QString* guardReason) {
    QString s = stripTags(text);
    if (s.isEmpty()) return std::nullopt;

    FinalResult probe;
    probe.text = s;
    // Widened to 64 bits before the conversion to microseconds.
    probe.end = std::chrono::microseconds(qint64(durationMs) * 1000);
    probe.decodeType = SttDecodeType::whisper;
    const GuardResult verdict = guard.check(probe, durationMs, vadConfidence, evidence);
    if (verdict.isRejected()) {
        printTextFilter(QStringLiteral("filterWhisperText REJECTED: ") + quoted(s) + QStringLiteral(" (dur=") +
              QString::number(durationMs) + QStringLiteral("ms) → ") + verdict.reason());
        if (guardReason) *guardReason = verdict.reason();
        return std::nullopt;
    }
    s = verdict.textOr(s);

    const QString t = trimTailLoop(s);
    if (t != s && !quiet) {
        printTextFilter(QStringLiteral("filterWhisperText tail-loop trim: ") + quoted(s) + QStringLiteral(" → ") + quoted(t));
    }
    if (t.isEmpty()) return std::nullopt;

    const QString g = dedupNgrams(t);
    // The baseline for judging the loss: measuring g against b instead of t keeps plain sentence
    // repeats from counting as an n-gram loop.
    const QString b = dedupSentences(t);
    // Only a long text, or one far faster than anyone speaks, is thrown away
    // whole as a loop; a short one keeps what the collapsing left.
    const qsizetype wordCount = words(t).size();
    // Four words in 500 ms are 8 per second and may be rejected; in 1000 ms they are 4 and may
    // not.
    const bool loopCanBeWhole =
        wordCount >= kLoopRejectMinWords || double(wordCount) * 1000.0 > kLoopRejectWordsPerSecond * double(durationMs);
    // With b at 100 characters, a g of 59 is rejected and one of 60 is kept.
    if (loopCanBeWhole && double(g.size()) < 0.6 * double(b.size())) {
        printTextFilter(QStringLiteral("filterWhisperText REJECTED (n-gram loop): ") + quoted(t) + QStringLiteral(" → ") +
              quoted(g) + QStringLiteral(" (dedup сократил >40% относительно sentence-baseline: ") +
              QString::number(b.size()) + QStringLiteral("→") + QString::number(g.size()) + QStringLiteral(")"));
        return std::nullopt;
    }
    if (g != t && !quiet) {
        printTextFilter(QStringLiteral("filterWhisperText n-gram dedup: ") + quoted(t) + QStringLiteral(" → ") + quoted(g));
    }

    // Runs again on the collapsed text, where shortened sentences may now equal their neighbours.
    QString f = dedupSentences(g);
    if (f.isEmpty()) return std::nullopt;
    static const QRegularExpression runs(QStringLiteral("\\s{2,}"), kUnicode);
    f.replace(runs, QStringLiteral(" "));
    f = f.trimmed();
    if (f.isEmpty()) return std::nullopt;
    return f;
}

}  // namespace varnel
