/*
 * Finds words that a long transcript lost or repeated, and loads the speech clips with their
 * reference texts. Reference and hypothesis go through the same folding into plain words and are
 * then aligned token by token. Seam faults are read from the order of the edits, while the two
 * sentence checks share one tally of edits per sentence and differ in what they count and in their
 * threshold. Apart from compiled patterns, nothing is kept between calls.
 */
#include "support/TranscriptSeams.h"

#include "benchmark/TokenAlignment.h"
#include "stt/SpokenNumbers.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace varnel::test {

using namespace Qt::StringLiterals;

QList<LibrivoxClip> librivoxClips(QString* error) {
    const QString folder = u"/usr/share/pocketsphinx/test/data/librivox"_s;
    QFile list(folder + u"/transcription"_s);
    if (!list.open(QIODevice::ReadOnly)) {
        *error = list.fileName() + u" is missing: install pocketsphinx-testdata (scripts/setup)"_s;
        return {};
    }
    // A line "<s> some words </s> (clip-1)" yields the text "some words" and the file clip-1.wav.
    // Lines of another shape are skipped below without an error.
    static const QRegularExpression line(u"^<s>\\s*(.*?)\\s*</s>\\s*\\((.+)\\)$"_s);
    QList<LibrivoxClip> clips;
    for (const QString& raw : QString::fromUtf8(list.readAll()).split(u'\n', Qt::SkipEmptyParts)) {
        const auto m = line.match(raw.trimmed());
        if (!m.hasMatch()) continue;
        LibrivoxClip c{folder + u'/' + m.captured(2) + u".wav"_s, m.captured(1)};
        if (!QFileInfo(c.wav).isReadable()) {
            *error = c.wav + u" is unreadable"_s;
            return {};
        }
        clips << c;
    }
    // A wrong count sets the error but still returns the clips found, so a caller must look at the
    // error and not just at an empty list. On success the error is left untouched.
    if (clips.size() != 5) *error = u"expected five LibriVox clips, found "_s + QString::number(clips.size());
    return clips;
}

namespace {

// Amounts folded as the long session compares them: "$42.50" and "42
// dollars and 50 cents" are the same five words.
QStringList seamWords(const QString& text) {
    static const QRegularExpression drop(u"[^\\p{L}\\p{N}'.]"_s);
    QStringList out;
    // Hyphens become blanks before folding, so "well-known" equals "well known"; left to the drop
    // pattern, they would glue the parts into "wellknown".
    for (QString token : SpokenNumbers::foldText(text.toLower().replace(u'ё', u'е').replace(u'-', u' '))) {
        token.remove(drop);
        if (!token.isEmpty()) out << token;
    }
    return out;
}

}  // namespace

QStringList transcriptSeamFaults(const QString& reference, const QString& hypothesis) {
    const TokenAlignment a = alignTokens(seamWords(reference), seamWords(hypothesis));
    QStringList faults;
    // The hypothesis words in order, and where each entry's word sits among them.
    QStringList said;
    // -1 stays for a deletion, which has no hypothesis word.
    QList<qsizetype> at(a.entries.size(), -1);
    for (qsizetype i = 0; i < a.entries.size(); ++i) {
        if (a.entries[i].hypothesis) {
            at[i] = said.size();
            said << *a.entries[i].hypothesis;
        }
    }
    for (qsizetype i = 0; i < a.entries.size(); ++i) {
        const AlignmentEntry& e = a.entries[i];
        // A run of inserted words that opens with the words said just
        // before it, or ends with the ones said just after: a phrase said
        // twice ("than he still more respectable than he").
        if (e.type == EditType::insertion && (i == 0 || a.entries[i - 1].type != EditType::insertion)) {
            qsizetype end = i;
            while (end < a.entries.size() && a.entries[end].type == EditType::insertion) ++end;
            const qsizetype from = at[i];
            const qsizetype n = end - i;
            // The longest repeat is tried first and one hit ends the search, so a run gives one
            // phrase fault. For "a b a b c" against "a b c", the inserted pair equals its
            // neighbouring pair at k = 2. Repeats of one word are left to the check below.
            for (qsizetype k = n; k >= 2; --k) {
                if ((from >= k && said.mid(from - k, k) == said.mid(from, k)) ||
                    (from + n + k <= said.size() && said.mid(from + n - k, k) == said.mid(from + n, k))) {
                    faults << u"doubled: "_s + said.mid(from, n).join(u' ');
                    break;
                }
            }
        }
        if (e.type == EditType::insertion) {
            // Past either end, and at a deletion, this gives nullopt, which never equals an
            // inserted word.
            auto word = [&](qsizetype j) { return j >= 0 && j < a.entries.size() ? a.entries[j].hypothesis : std::nullopt; };
            if (word(i - 1) == e.hypothesis || word(i + 1) == e.hypothesis) faults << u"doubled: "_s + *e.hypothesis;
        }
        // Three deletions in a row give two overlapping faults, "lost: a b" and "lost: b c"; a
        // single one gives none.
        if (e.type == EditType::deletion && i + 1 < a.entries.size() && a.entries[i + 1].type == EditType::deletion) {
            faults << u"lost: "_s + *e.reference + u' ' + *a.entries[i + 1].reference;
        }
    }
    return faults;
}

namespace {

// Per sentence: its words, those aligned as said, and those deleted.
struct SentenceTally {
    QList<int> total, matched, deleted;
};

SentenceTally tallySentences(const QStringList& sentences, const QString& hypothesis) {
    QStringList words;
    QList<qsizetype> sentenceOf;
    for (qsizetype i = 0; i < sentences.size(); ++i) {
        for (const QString& w : seamWords(sentences[i])) {
            words << w;
            sentenceOf << i;
        }
    }
    const TokenAlignment a = alignTokens(words, seamWords(hypothesis));
    SentenceTally t;
    t.total = t.matched = t.deleted = QList<int>(sentences.size(), 0);
    // Index of the current reference word. It holds only because the alignment lists every
    // reference word once and in order; insertions must not advance it.
    qsizetype r = 0;
    for (const AlignmentEntry& e : a.entries) {
        if (!e.reference) continue;
        t.total[sentenceOf[r]] += 1;
        if (e.type == EditType::correct) t.matched[sentenceOf[r]] += 1;
        if (e.type == EditType::deletion) t.deleted[sentenceOf[r]] += 1;
        ++r;
    }
    return t;
}

}  // namespace

QStringList missingSentences(const QStringList& sentences, const QString& hypothesis) {
    const SentenceTally t = tallySentences(sentences, hypothesis);
    QStringList out;
    for (qsizetype i = 0; i < sentences.size(); ++i) {
        // Doubling avoids integer division: 2 of 5 words matched is missing (4 < 5), 2 of 4 is
        // not. A sentence without words is never reported.
        if (2 * t.matched[i] < t.total[i]) out << sentences[i];
    }
    return out;
}

QStringList droppedSentences(const QStringList& sentences, const QString& hypothesis) {
    const SentenceTally t = tallySentences(sentences, hypothesis);
    QStringList out;
    for (qsizetype i = 0; i < sentences.size(); ++i) {
        // Substituted words do not count here: 3 of 5 deleted is dropped (6 > 5), exactly half is
        // not.
        if (2 * t.deleted[i] > t.total[i]) out << sentences[i];
    }
    return out;
}

}  // namespace varnel::test
