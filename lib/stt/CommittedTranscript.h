#pragma once

#include "stt/TimedWord.h"

#include <QList>
#include <QString>
#include <chrono>

namespace varnel {

// The committed words of a long session and the commit cursor after them.
// Every append moves the cursor to the end of the words it appends: a word
// whisper placed behind the cursor (crowded toward a window's start, where
// it passes for committed audio) is new speech, and is moved after the
// cursor with its own length (at least kMinWordSpan). So a commit can never
// leave the cursor where it was, and a stretch of audio holds one committed
// word. The cursor never moves back.
class CommittedTranscript {
public:
    using Micros = std::chrono::microseconds;
    static constexpr Micros kMinWordSpan{20000};

    // The words as placed; the cursor is the last one's end.
    QList<TimedWord> append(const QList<TimedWord>& words);
    // Words heard again in a gap the committed words left behind the
    // cursor, put in their place by time; the cursor stays.
    void fill(const QList<TimedWord>& words);
    // Over audio that holds nothing to commit; never back.
    void skipTo(Micros at);
    // The words of [from, to) decoded again on their own, in place of the
    // committed words there (those whose middle lies in it); the cursor
    // moves to `to` at least.
    void replace(Micros from, Micros to, const QList<TimedWord>& words);

    Micros cursor() const { return cursor_; }
    const QList<TimedWord>& words() const { return words_; }
    bool isEmpty() const { return words_.isEmpty(); }
    QString text() const;

private:
    QList<TimedWord> words_;
    Micros cursor_{0};
};

}  // namespace varnel
