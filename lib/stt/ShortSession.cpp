/*
 * Collects one utterance's samples together with a speech probability for each 10 ms, and hands
 * out copies once there is enough to decode. append grows both until close, after which it refuses
 * audio while lastSamples still works.
 */
#include "stt/ShortSession.h"

#include "audio/AudioChunk.h"

namespace varnel {

bool ShortSession::append(const AudioChunk& chunk) {
    if (closed_) return false;
    if (!chunk.metrics.isSilent) hasSpeech_ = true;
    const auto samples = chunk.withoutSuppression();
    const qsizetype granules = qsizetype(samples.size() / 160);
    // 1600 samples need exactly 10 probabilities. One mismatch drops them for the rest of the
    // session, since later values would no longer line up with their samples.
    if (probabilitiesWhole_ && chunk.speechProbabilities.size() == granules && samples.size() % 160 == 0) {
        probabilities_.append(chunk.speechProbabilities);
    } else if (granules > 0 || !chunk.speechProbabilities.isEmpty()) {
        probabilitiesWhole_ = false;
        probabilities_.clear();
    }
    buffer_.append(samples);
    if (buffer_.length() >= kMaxSamples) overflow_ = true;
    return true;
}

std::optional<std::vector<float>> ShortSession::close() {
    closed_ = true;
    if (!hasSpeech_ || buffer_.length() < kMinSamples) return std::nullopt;
    const auto v = buffer_.view();
    return std::vector<float>(v.begin(), v.end());
}

std::optional<std::vector<float>> ShortSession::lastSamples(int n) const {
    if (buffer_.length() < kMinSamples) return std::nullopt;
    const auto v = buffer_.view();
    const std::size_t take = std::min<std::size_t>(std::size_t(std::max(n, 0)), v.size());
    return std::vector<float>(v.end() - std::ptrdiff_t(take), v.end());
}

}  // namespace varnel
