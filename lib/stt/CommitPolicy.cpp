#include "stt/CommitPolicy.h"

#include <QStringList>

namespace varnel {

using namespace Qt::StringLiterals;

QString CommitPolicy::normalizedWord(const QString& word) {
    static const QString dropped = u".,!?;:\"-\u2013\u2014\u2026()\u00ab\u00bb[]'"_s;
    QString out;
    out.reserve(word.size());
    for (QChar c : word.toLower()) {
        if (dropped.contains(c)) continue;
        out += c == u'ё' ? u'е' : c;
    }
    return out;
}

std::optional<int> CommitPolicy::freshFromText(const QList<TimedWord>& words, const QList<TimedWord>& committed,
                                               Micros committedEnd) {
    for (int k = int(std::min<qsizetype>(4, committed.size())); k >= 2; --k) {
        QStringList tail;
        for (qsizetype i = committed.size() - k; i < committed.size(); ++i) tail << normalizedWord(committed[i].text);
        // The last run that could still be the committed words' own audio.
        for (int start = int(words.size()) - k; start >= 0; --start) {
            if (words[start].start > committedEnd + kTextMatchReach) continue;
            bool same = true;
            for (int j = 0; j < k && same; ++j) same = normalizedWord(words[start + j].text) == tail[j];
            if (same) return start + k;
        }
    }
    if (!committed.isEmpty() && !words.isEmpty()) {
        QStringList reheard;
        for (qsizetype i = committed.size() - 1; i >= 0 && committed[i].end > committedEnd - kReheardSpan; --i) {
            reheard.prepend(normalizedWord(committed[i].text));
        }
        // A decode that skipped the re-heard audio can still open on the
        // last committed word, and then crowd the new words after it into
        // the skipped seconds, before the committed end: they are new when
        // the next one is none of the re-heard words. A next word that is
        // one says the decode re-heard older audio that held the same word.
        if (words.first().start <= committedEnd + kTextMatchReach &&
            normalizedWord(words.first().text) == normalizedWord(committed.last().text) &&
            (words.size() == 1 || !reheard.contains(normalizedWord(words[1].text)))) {
            return 1;
        }
        // A decode whose first words are none of the last committed ones
        // skipped the re-heard audio before the committed end (the prompt
        // already holds it) and put its own words at the window's start: all
        // of them are new.
        QStringList recent;
        for (qsizetype i = std::max<qsizetype>(0, committed.size() - 6); i < committed.size(); ++i) {
            recent << normalizedWord(committed[i].text);
        }
        bool repeats = false;
        for (qsizetype i = 0; i < std::min<qsizetype>(2, words.size()) && !repeats; ++i) {
            repeats = recent.contains(normalizedWord(words[i].text));
        }
        // Quick speech puts more than six words in the re-heard seconds: a
        // decode that opens on the older of them hears them again too. Two
        // words in a row tell it, where one common word would not.
        for (qsizetype i = 0; i + 1 < std::min<qsizetype>(3, words.size()) && !repeats; ++i) {
            const QString first = normalizedWord(words[i].text);
            const QString second = normalizedWord(words[i + 1].text);
            for (qsizetype j = 0; j + 1 < reheard.size() && !repeats; ++j) {
                repeats = reheard[j] == first && reheard[j + 1] == second;
            }
        }
        if (!repeats) return 0;
    }
    return std::nullopt;
}

int CommitPolicy::repeatedTail(const QList<TimedWord>& fresh, const QList<TimedWord>& committed) {
    for (int k = int(std::min<qsizetype>({kMaxRepeatedTail, fresh.size(), committed.size()})); k >= 2; --k) {
        bool same = true;
        for (int j = 0; j < k && same; ++j) {
            same = normalizedWord(fresh[j].text) == normalizedWord(committed[committed.size() - k + j].text);
        }
        if (same) return k;
    }
    return 0;
}

CommitDecision CommitPolicy::evaluate(Micros committedEnd, const QList<TimedWord>& hypothesis,
                                      const QList<TimedWord>& previous, const QList<Micros>& speechEnds,
                                      Micros audioEnd, const QList<TimedWord>& committed) {
    CommitDecision d;
    const Micros cutoff = committedEnd - kRedecodeMargin;
    auto split = [&](const QList<TimedWord>& words, int* older) {
        QList<TimedWord> out;
        const std::optional<int> from = freshFromText(words, committed, committedEnd);
        for (int i = 0; i < words.size(); ++i) {
            if (from ? i >= *from : words[i].start > cutoff) {
                out << words[i];
            } else if (older) {
                *older += 1;
            }
        }
        const int repeated = repeatedTail(out, committed);
        if (older) *older += repeated;
        return out.mid(repeated);
    };
    int older = 0;
    const QList<TimedWord> fresh = split(hypothesis, &older);
    if (older > 0) d.reasons[CommitRejectReason::alreadyCommitted] = older;
    const QList<TimedWord> previousFresh = split(previous, nullptr);
    d.previousFresh = int(previousFresh.size());
    int agreed = 0;
    while (agreed < fresh.size() && agreed < previousFresh.size() &&
           normalizedWord(fresh[agreed].text) == normalizedWord(previousFresh[agreed].text)) {
        ++agreed;
    }
    d.agreed = agreed;
    Micros lastEnd = committedEnd;
    int i = 0;
    for (; i < fresh.size(); ++i) {
        const TimedWord& w = fresh[i];
        if (i >= agreed) {
            d.reasons[CommitRejectReason::notStableAcrossDecodes] += 1;
            break;
        }
        if (w.confidence > 0 && w.confidence < kLowConfidence) d.reasons[CommitRejectReason::lowConfidence] += 1;
        bool nearSpeechEnd = false;
        for (Micros e : speechEnds) {
            const Micros gap = e > w.end ? e - w.end : w.end - e;
            if (gap <= kSpeechEndTolerance) {
                nearSpeechEnd = true;
                break;
            }
        }
        if (!nearSpeechEnd && audioEnd - w.end < kEdgeGuard) {
            d.reasons[CommitRejectReason::tooCloseToWindowEdge] += 1;
            break;
        }
        d.committed << w;
        lastEnd = w.end;
    }
    d.pending = fresh.mid(i);
    // Never back: a committed word whose time drifted before the end stays behind it.
    d.lastCommittedEnd = std::max(lastEnd, committedEnd);
    return d;
}

}  // namespace varnel
