/*
 * Keeps the committed words in one list, with cursor_ as the time before which no appended word
 * may start. append and replace move the cursor on as they write, skipTo moves it alone, and fill
 * inserts words without touching it.
 */
#include "stt/CommittedTranscript.h"

#include <QStringList>
#include <algorithm>

namespace varnel {

QList<TimedWord> CommittedTranscript::append(const QList<TimedWord>& words) {
    QList<TimedWord> placed;
    placed.reserve(words.size());
    for (TimedWord w : words) {
        if (w.start < cursor_ || w.end <= cursor_) {
            // A word that starts too early is moved, not cut: with the cursor at 1000 ms, 800-1100
            // ms becomes 1000-1300 ms, provided its 300 ms are no less than kMinWordSpan.
            const Micros length = std::max(w.end - w.start, kMinWordSpan);
            w.start = std::max(w.start, cursor_);
            w.end = std::max(w.end, w.start + length);
        }
        if (w.end <= w.start) w.end = w.start + kMinWordSpan;
        cursor_ = w.end;
        words_ << w;
        placed << w;
    }
    return placed;
}

void CommittedTranscript::fill(const QList<TimedWord>& words) {
    for (const TimedWord& w : words) {
        // The binary search needs words_ sorted by start; a word with an equal start goes after
        // those already there.
        const auto at = std::upper_bound(words_.begin(), words_.end(), w.start,
                                         [](Micros t, const TimedWord& c) { return t < c.start; });
        words_.insert(at, w);
    }
}

void CommittedTranscript::skipTo(Micros at) { cursor_ = std::max(cursor_, at); }

void CommittedTranscript::replace(Micros from, Micros to, const QList<TimedWord>& words) {
    auto inside = [&](const TimedWord& w) {
        // The middle decides, from included and to excluded, so a word across a border falls on
        // one side only.
        const Micros middle = (w.start + w.end) / 2;
        return middle >= from && middle < to;
    };
    QList<TimedWord> before, after;
    for (const TimedWord& w : words_) {
        if (inside(w)) continue;
        ((w.start + w.end) / 2 < from ? before : after) << w;
    }
    words_ = before;
    for (const TimedWord& w : words) {
        if (inside(w)) words_ << w;
    }
    words_ += after;
    cursor_ = std::max(cursor_, to);
}

QString CommittedTranscript::text() const {
    QStringList out;
    for (const TimedWord& w : words_) out << w.text;
    return out.join(u' ');
}

}  // namespace varnel
