/*
 * Confirms text word by word: agree compares a new decode with the one kept from its last call,
 * and the words on which both begin alike join the confirmed text, less those anchorOverlap finds
 * at its end already. appendConfirmed uses the same overlap check but needs no second decode. Both
 * advance the text, the word count, the tokens and the next index together, so these stay in step
 * until reset clears them.
 */
#include "stt/AgreementState.h"

#include "core/text/TextFormat.h"
#include "stt/CommitPolicy.h"

#include <QRegularExpression>

namespace varnel {

using namespace Qt::StringLiterals;

QString ConfirmedToken::toString() const {
    QString out = u"ConfirmedToken(#"_s + QString::number(index) + u" \""_s + word + u'"';
    if (start) out += u" @"_s + QString::number(start->count() / 1000) + u"ms"_s;
    if (end) out += u"-"_s + QString::number(end->count() / 1000) + u"ms"_s;
    if (confidence) out += u" conf="_s + formatFixed(*confidence, 2);
    return out + u')';
}

QString AgreementState::normalizedWord(const QString& word) { return CommitPolicy::normalizedWord(word); }

QStringList AgreementState::splitWords(const QString& text) {
    static const QRegularExpression blanks(u"\\s+"_s);
    return text.split(blanks, Qt::SkipEmptyParts);
}

void AgreementState::reset() {
    previous_.clear();
    confirmedText_.clear();
    confirmedCount_ = 0;
    tokens_.clear();
    nextIndex_ = 0;
    mismatches_ = 0;
}

// With previous_ empty the next agree finds no common prefix and confirms nothing; the decode
// after it can confirm again.
void AgreementState::resetHypothesis() {
    previous_.clear();
    mismatches_ = 0;
}

QString AgreementState::confirmedTail(int n) const {
    const QStringList c = splitWords(confirmedText_);
    return c.mid(std::max<qsizetype>(0, c.size() - n)).join(u' ');
}

// Tries the longest overlap first. Confirmed "a b c" and words "b c d" give 2: at j = 3 "d" is not
// "c", at j = 2 both pairs match. Only as many confirmed words as there are new ones are looked
// at, so a repeat of an older word is no contradiction.
int AgreementState::anchorOverlap(const QStringList& words) const {
    if (words.isEmpty() || confirmedText_.isEmpty()) return 0;
    QStringList c = splitWords(confirmedText_);
    if (c.isEmpty()) return 0;
    if (c.size() > words.size()) c = c.mid(c.size() - words.size());
    const QString last = normalizedWord(c.last());
    for (qsizetype j = std::min(c.size(), words.size()); j >= 1; --j) {
        if (normalizedWord(words[j - 1]) != last) continue;
        bool same = true;
        for (qsizetype i = 0; i < j && same; ++i) {
            same = normalizedWord(c[c.size() - j + i]) == normalizedWord(words[i]);
        }
        if (same) return int(j);
    }
    QStringList normalizedConfirmed;
    for (const QString& w : c) normalizedConfirmed << normalizedWord(w);
    for (const QString& w : words) {
        if (normalizedConfirmed.contains(normalizedWord(w))) return -1;
    }
    return 0;
}

void AgreementState::appendConfirmed(const QString& text) {
    const QStringList words = splitWords(text);
    if (words.isEmpty()) return;
    const int k = anchorOverlap(words);
    // A contradiction (-1) drops nothing here: the text is appended whole and the mismatch count
    // stays as it was.
    const QStringList tail = words.mid(k < 0 ? 0 : k);
    if (tail.isEmpty()) return;
    confirmedText_ = confirmedText_.isEmpty() ? tail.join(u' ') : confirmedText_ + u' ' + tail.join(u' ');
    confirmedCount_ += int(tail.size());
    for (const QString& w : tail) tokens_ << ConfirmedToken{w, nextIndex_++, std::nullopt, std::nullopt, std::nullopt};
}

AgreementStep AgreementState::agree(const QString& hypothesis, const std::optional<QList<WordTiming>>& timings) {
    const QStringList a = splitWords(hypothesis);
    const QStringList b = splitWords(previous_);
    int j = 0;
    while (j < a.size() && j < b.size() && normalizedWord(a[j]) == normalizedWord(b[j])) ++j;
    AgreementStep step;
    step.matchedPrefix = j;
    if (j >= 1) {
        const int k = anchorOverlap(a.mid(0, j));
        if (k == -1) {
            mismatches_ += 1;
            step.anchorMismatch = true;
        } else {
            // Timings are read by word position, so when their count differs from the hypothesis's
            // words they are ignored and the tokens go without times.
            const bool timed = timings && timings->size() == a.size();
            QStringList added;
            for (int i = k; i < j; ++i) {
                added << a[i];
                ConfirmedToken t{a[i], nextIndex_++, std::nullopt, std::nullopt, std::nullopt};
                if (timed) {
                    const WordTiming& w = (*timings)[i];
                    t.start = w.start;
                    t.end = w.end;
                    t.confidence = w.probability;
                }
                tokens_ << t;
            }
            if (!added.isEmpty()) {
                confirmedText_ = confirmedText_.isEmpty() ? added.join(u' ') : confirmedText_ + u' ' + added.join(u' ');
                confirmedCount_ += int(added.size());
            }
            step.newlyConfirmed = int(added.size());
        }
    }
    // With "a" confirmed, "a b c" followed by "a b d" agrees on two words; the overlap is 1, so
    // "b" is confirmed and "d" remains.
    step.remainder = step.anchorMismatch ? a.join(u' ') : a.mid(j).join(u' ');
    previous_ = hypothesis;
    return step;
}

}  // namespace varnel
