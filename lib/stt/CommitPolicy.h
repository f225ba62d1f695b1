#pragma once

#include "stt/CommitDecision.h"

#include <QList>
#include <chrono>
#include <optional>

namespace varnel {

// Local agreement for the long session: a fresh word (one that starts after
// the committed end less 100 ms) is committed when it lies in the prefix on
// which this and the previous decode agree, and either ends at least 2.5 s
// before the audio end or within 300 ms of a recorded end of speech.
// Low-confidence words (0 < c < 0.5) are committed and counted.
class CommitPolicy {
public:
    using Micros = std::chrono::microseconds;
    static constexpr Micros kRedecodeMargin{100000};
    static constexpr Micros kEdgeGuard{2500000};
    static constexpr double kLowConfidence = 0.5;
    static constexpr Micros kSpeechEndTolerance{300000};

    static CommitDecision evaluate(Micros committedEnd, const QList<TimedWord>& hypothesis,
                                   const QList<TimedWord>& previous, const QList<Micros>& speechEnds, Micros audioEnd,
                                   const QList<TimedWord>& committed = {});
    // Where the fresh words of a decode begin when its text picks up the
    // end of the committed words (the last 4, 3 or 2 of them, in a run that
    // starts no later than 1 s after the committed end): the index after
    // that run; 1 when it opens on the last committed word and its next word
    // is none of the committed words of the last kReheardSpan; 0 when its
    // first two words are none of the last six
    // committed ones and none of its first three words' pairs is a pair of
    // the committed words of the last kReheardSpan (the decode skipped the
    // re-heard audio); else the index after the last of its words (within
    // the reach) that is a committed word of the last kReheardSpan said
    // within kSameAudio of it. Otherwise none, and the times decide. All
    // of it compares folded tokens (SpokenNumbers), so an amount heard as
    // "$42.50" once and as "42 dollars and 50 cents" once is one. Whisper's word times drift by hundreds of milliseconds, so a
    // time cut alone drops words placed early and repeats words placed late.
    // How far past the committed end a run of the committed words may start
    // and still be their own audio heard again.
    static constexpr Micros kTextMatchReach{1000000};
    // The committed audio a window hears again: its 2.5 s before the
    // committed end, and a second of drift in whisper's word times.
    static constexpr Micros kReheardSpan{3500000};
    // How far apart whisper may place the same word of the same audio in
    // two decodes.
    static constexpr Micros kSameAudio{500000};
    static std::optional<int> freshFromText(const QList<TimedWord>& words, const QList<TimedWord>& committed,
                                            Micros committedEnd);
    // How many of the first fresh words (at least 2 tokens, at most 16;
    // one when it lies within kSameAudio of the last committed word) say
    // the committed words' last ones again: a decode whose times put the
    // re-heard audio past the committed end, far enough that neither the
    // text nor the time cut above knows it for committed. Speech hardly
    // ever says two words twice in a row; a seam does.
    static constexpr int kMaxRepeatedTail = 16;
    static int repeatedTail(const QList<TimedWord>& fresh, const QList<TimedWord>& committed);
    // A word as the agreement compares it: lower case, ё as е, punctuation,
    // quotes, dashes, brackets and apostrophes removed.
    static QString normalizedWord(const QString& word);
};

}  // namespace varnel
