/*
 * Gathers one probability per 160 samples (10 ms at 16 kHz); the first piece off this grid drops
 * all gathered so far, and later appends do nothing until clear.
 */
#include "stt/SegmentSpeechTrack.h"

#include "audio/AudioChunk.h"

namespace varnel {

void SegmentSpeechTrack::append(const AudioChunk& chunk) {
    if (!whole_) return;
    const qsizetype n = chunk.samples.size();
    // A chunk of 1600 samples must bring exactly 10 probabilities; an empty chunk with none passes
    // and adds nothing.
    if (n % 160 != 0 || chunk.speechProbabilities.size() != n / 160) {
        whole_ = false;
        probabilities_.clear();
        return;
    }
    probabilities_.append(chunk.speechProbabilities);
}

void SegmentSpeechTrack::appendSilence(std::ptrdiff_t samples) {
    if (!whole_) return;
    if (samples % 160 != 0) {
        whole_ = false;
        probabilities_.clear();
        return;
    }
    probabilities_.append(QList<float>(qsizetype(samples / 160), 0.0f));
}

void SegmentSpeechTrack::clear() {
    probabilities_.clear();
    whole_ = true;
}

SpeechEvidence SegmentSpeechTrack::evidence() const {
    SpeechEvidence e;
    if (whole_) e.probabilities = probabilities_;
    return e;
}

}  // namespace varnel
