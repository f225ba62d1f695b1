#include "stt/CommitPolicy.h"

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

CommitDecision CommitPolicy::evaluate(Micros committedEnd, const QList<TimedWord>& hypothesis,
                                      const QList<TimedWord>& previous, const QList<Micros>& speechEnds,
                                      Micros audioEnd) {
    CommitDecision d;
    const Micros cutoff = committedEnd - kRedecodeMargin;
    QList<TimedWord> fresh;
    for (const TimedWord& w : hypothesis) {
        if (w.start > cutoff) {
            fresh << w;
        } else {
            d.reasons[CommitRejectReason::alreadyCommitted] += 1;
        }
    }
    QList<TimedWord> previousFresh;
    for (const TimedWord& w : previous) {
        if (w.start > cutoff) previousFresh << w;
    }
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
    d.lastCommittedEnd = lastEnd;
    return d;
}

}  // namespace varnel
