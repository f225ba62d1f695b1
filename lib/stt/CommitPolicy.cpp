#include "stt/CommitPolicy.h"

#include "stt/SpokenNumbers.h"

#include <QStringList>

namespace varnel {

using namespace Qt::StringLiterals;

QString CommitPolicy::normalizedWord(const QString& word) { return SpokenNumbers::plainToken(word); }

namespace {

QStringList wordTexts(const QList<TimedWord>& words) {
    QStringList out;
    for (const TimedWord& w : words) out << w.text;
    return out;
}

}  // namespace

std::optional<int> CommitPolicy::freshFromText(const QList<TimedWord>& words, const QList<TimedWord>& committed,
                                               Micros committedEnd) {
    // Compared as folded tokens, so "$42.50" and "42 dollars and 50 cents"
    // are the same words; a match ends on a whole word.
    const SpokenNumbers::Folded heard = SpokenNumbers::fold(wordTexts(words));
    const SpokenNumbers::Folded said = SpokenNumbers::fold(wordTexts(committed));
    const int n = int(words.size());
    auto startOf = [&](int token) { return words[heard.words[token]].start; };
    for (int k = int(std::min<qsizetype>(4, said.tokens.size())); k >= 2; --k) {
        const QStringList tail = said.tokens.mid(said.tokens.size() - k);
        // The last run that could still be the committed words' own audio.
        for (int start = int(heard.tokens.size()) - k; start >= 0; --start) {
            if (startOf(start) > committedEnd + kTextMatchReach) continue;
            if (heard.tokens.mid(start, k) == tail) return heard.wordsIn(start + k, n);
        }
    }
    if (said.tokens.isEmpty() || heard.tokens.isEmpty()) return std::nullopt;
    QStringList reheard;
    QList<int> reheardAt;  // the committed token index of each
    for (qsizetype i = said.tokens.size() - 1; i >= 0 && committed[said.words[i]].end > committedEnd - kReheardSpan;
         --i) {
        reheard.prepend(said.tokens[i]);
        reheardAt.prepend(int(i));
    }
    // A decode that skipped the re-heard audio can still open on the
    // last committed word, and then crowd the new words after it into
    // the skipped seconds, before the committed end: they are new when
    // the next one is none of the re-heard words. A next word that is
    // one says the decode re-heard older audio that held the same word.
    // Said again well after the committed one, it is new speech.
    if (startOf(0) <= committedEnd + kTextMatchReach && startOf(0) <= committed.last().end + kSameAudio &&
        heard.tokens.first() == said.tokens.last() &&
        (heard.tokens.size() == 1 || !reheard.contains(heard.tokens[1]))) {
        return heard.wordsIn(1, n);
    }
    // A decode whose first words are none of the last committed ones
    // skipped the re-heard audio before the committed end (the prompt
    // already holds it) and put its own words at the window's start: all
    // of them are new.
    QStringList recent;
    for (qsizetype i = 0; i < said.tokens.size(); ++i) {
        if (said.words[i] >= committed.size() - 6) recent << said.tokens[i];
    }
    bool repeats = false;
    for (qsizetype i = 0; i < std::min<qsizetype>(2, heard.tokens.size()) && !repeats; ++i) {
        repeats = recent.contains(heard.tokens[i]);
    }
    // Quick speech puts more than six words in the re-heard seconds: a
    // decode that opens on the older of them hears them again too. Two
    // words in a row tell it, where one common word would not.
    for (qsizetype i = 0; i + 1 < std::min<qsizetype>(3, heard.tokens.size()) && !repeats; ++i) {
        for (qsizetype j = 0; j + 1 < reheard.size() && !repeats; ++j) {
            repeats = reheard[j] == heard.tokens[i] && reheard[j + 1] == heard.tokens[i + 1];
        }
    }
    if (!repeats) return 0;
    // The decode heard some committed words again, misheard others ("me a
    // report" for "me the report"): the last word it says where and as a
    // committed one was said ends the re-heard audio, and what follows is
    // new, however early whisper placed it.
    for (int t = int(heard.tokens.size()) - 1; t >= 0; --t) {
        if (startOf(t) > committedEnd + kTextMatchReach) continue;
        for (qsizetype j = 0; j < reheard.size(); ++j) {
            const TimedWord& c = committed[said.words[reheardAt[j]]];
            const Micros drift = startOf(t) > c.start ? startOf(t) - c.start : c.start - startOf(t);
            if (reheard[j] == heard.tokens[t] && drift <= kSameAudio) return heard.wordsIn(t + 1, n);
        }
    }
    return std::nullopt;
}

int CommitPolicy::repeatedTail(const QList<TimedWord>& fresh, const QList<TimedWord>& committed) {
    const SpokenNumbers::Folded heard = SpokenNumbers::fold(wordTexts(fresh));
    const SpokenNumbers::Folded said = SpokenNumbers::fold(wordTexts(committed));
    for (int k = int(std::min<qsizetype>({kMaxRepeatedTail, heard.tokens.size(), said.tokens.size()})); k >= 1; --k) {
        if (heard.tokens.mid(0, k) != said.tokens.mid(said.tokens.size() - k)) continue;
        // One word said again is speech unless it is the same audio.
        if (k == 1) {
            const TimedWord& again = fresh.first();
            const TimedWord& before = committed.last();
            if (again.start > before.end + kSameAudio || again.end + kSameAudio < before.start) return 0;
        }
        return heard.wordsIn(k, int(fresh.size()));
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
