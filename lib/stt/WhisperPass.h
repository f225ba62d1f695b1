#pragma once

#include "stt/WordTiming.h"

#include <QList>
#include <QString>
#include <optional>

namespace varnel {

// One pass of a bounded whisper decode at one temperature, and whisper's own
// test of whether it failed: a text that compresses too well (a loop), a pass
// stopped by its token budget or closed where its text began to loop, or one
// the model was unsure of while it heard speech.
struct WhisperPass {
    static constexpr double kCompressionRatioThreshold = 2.4;
    static constexpr double kLogprobThreshold = -1.0;
    static constexpr double kNoSpeechThreshold = 0.6;

    double temperature = 0.0;
    QString text;
    int tokens = 0;
    bool budgetReached = false;
    bool loopCut = false;
    double avgLogprob = 0.0;
    double noSpeechProb = 0.0;
    double compressionRatio = 0.0;
    qint64 ms = 0;
    // The words with their spans in the decoded samples, and their mean
    // token probability (none without token times).
    QList<WordTiming> words;
    std::optional<double> tokenConfidence;

    bool lowLogprob() const { return avgLogprob < kLogprobThreshold && noSpeechProb <= kNoSpeechThreshold; }
    bool failed() const { return budgetReached || loopCut || compressionRatio > kCompressionRatioThreshold || lowLogprob(); }
    // "T=0.20 tokens=57 cr=1.31 lp=-0.42 ms=180" (with " budget" when the
    // budget ended it, " loop" when a loop closed it).
    QString describe() const;
};

// The UTF-8 bytes of the text over their zlib-compressed size (0 for an
// empty text): about 1 to 2 for speech, far above 2.4 for a loop.
double textCompressionRatio(const QString& text);

// Which pass is the result when none succeeded: the lowest compression ratio
// among those above the log-probability threshold, else the first.
qsizetype bestFailedPass(const QList<WhisperPass>& passes);

}  // namespace varnel
