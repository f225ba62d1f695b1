#pragma once

#include "stt/CommitDecision.h"

#include <QList>
#include <chrono>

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
                                   const QList<TimedWord>& previous, const QList<Micros>& speechEnds, Micros audioEnd);
    // A word as the agreement compares it: lower case, ё as е, punctuation,
    // quotes, dashes, brackets and apostrophes removed.
    static QString normalizedWord(const QString& word);
};

}  // namespace varnel
