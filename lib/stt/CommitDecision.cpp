/*
 * Puts a commit step into one line of text, with commitRejectCode supplying the short names and
 * reasonsText the counts that toString embeds.
 */
#include "stt/CommitDecision.h"

#include <QStringList>

namespace varnel {

using namespace Qt::StringLiterals;

QString commitRejectCode(CommitRejectReason reason) {
    switch (reason) {
        case CommitRejectReason::alreadyCommitted: return u"cur"_s;
        case CommitRejectReason::notStableAcrossDecodes: return u"ns"_s;
        case CommitRejectReason::lowConfidence: return u"lc"_s;
        case CommitRejectReason::tooCloseToWindowEdge: return u"edge"_s;
    }
    // Reached only by a value outside the enumeration, since the switch covers its four reasons.
    return u"?"_s;
}

QString CommitDecision::reasonsText() const {
    QStringList parts;
    // QMap iterates in key order, so the order in which the reasons were counted does not show.
    for (auto it = reasons.cbegin(); it != reasons.cend(); ++it) {
        parts << commitRejectCode(it.key()) + u':' + QString::number(it.value());
    }
    return u'{' + parts.join(u',') + u'}';
}

QString CommitDecision::toString() const {
    return u"CommitDecision(committed="_s + QString::number(committed.size()) + u" words, untilMs="_s +
           QString::number(lastCommittedEnd.count() / 1000) + u", la2="_s + QString::number(agreed) + u'/' +
           QString::number(previousFresh) + u", rejected="_s + reasonsText() + u')';
}

}  // namespace varnel
