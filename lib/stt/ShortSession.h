#pragma once

#include "audio/FloatBuffer.h"

#include <QList>
#include <QtGlobal>

#include <optional>
#include <vector>

namespace varnel {

struct AudioChunk;

// One utterance of the short dictation strategy: up to 15 s of samples in
// memory (more is kept, but the session counts as overflowed), decoded only
// when it holds speech and at least 0.3 s.
class ShortSession {
public:
    static constexpr int kMaxSamples = 240000;
    static constexpr int kMinSamples = 4800;

    // Refused (false) once closed. A chunk whose metrics are not silent marks
    // speech. The session keeps the chunk's samples before noise
    // suppression: the decodes hear the voice whole.
    bool append(const AudioChunk& chunk);
    // Closes the session: a copy of its samples when it has speech and at
    // least kMinSamples, else none.
    std::optional<std::vector<float>> close();
    // The last n samples (all when fewer); none below kMinSamples.
    std::optional<std::vector<float>> lastSamples(int n) const;
    qint64 audioMs() const { return qint64(buffer_.length()) * 1000 / 16000; }
    std::ptrdiff_t samples() const { return buffer_.length(); }
    bool hasSpeech() const { return hasSpeech_; }
    // The voice-activity speech probability per 10 ms of the samples, from
    // the first; empty when any chunk came without them.
    const QList<float>& speechProbabilities() const { return probabilities_; }
    bool overflowed() const { return overflow_; }
    bool isClosed() const { return closed_; }

private:
    FloatBuffer buffer_{kMaxSamples};
    bool hasSpeech_ = false;
    bool overflow_ = false;
    bool closed_ = false;
    QList<float> probabilities_;
    bool probabilitiesWhole_ = true;
};

}  // namespace varnel
