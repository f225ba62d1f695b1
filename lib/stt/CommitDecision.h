#pragma once

#include "stt/TimedWord.h"

#include <QList>
#include <QMap>
#include <QString>
#include <chrono>

namespace varnel {

// What stopped or marked words in a long-session commit, with the short
// code the tick line prints: already committed "cur", not stable across
// decodes "ns", low confidence "lc", too close to the window edge "edge".
enum class CommitRejectReason { alreadyCommitted, notStableAcrossDecodes, lowConfidence, tooCloseToWindowEdge };

QString commitRejectCode(CommitRejectReason reason);

// One commit step: the words committed now, the rest of the fresh words,
// where the committed text ends, how many fresh words this and the previous
// decode agree on (of how many fresh previous words), and the counts.
struct CommitDecision {
    QList<TimedWord> committed;
    QList<TimedWord> pending;
    std::chrono::microseconds lastCommittedEnd{0};
    int agreed = 0;
    int previousFresh = 0;
    QMap<CommitRejectReason, int> reasons;

    // "{cur:2,ns:1}" in the order of the enumeration; "{}" when none.
    QString reasonsText() const;
    // CommitDecision(committed=3 words, untilMs=2100, la2=4/5, rejected={ns:1})
    QString toString() const;
};

}  // namespace varnel
