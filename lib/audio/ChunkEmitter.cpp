/*
 * Cuts a stream of audio frames, each with a speech probability, into chunks for a sink, and
 * reports speech start and end to an event sink. start() opens a capture, onFrame() drives the
 * listening, active and ending states or the fixed window, and finalize() sends what is left and
 * goes idle. Audio moves from the pre-roll into the open segment, and sendChunk() builds chunks
 * from there or from the window. Each of these buffers has two companions, the sound before noise
 * suppression and a probability per sample; all three must be appended to, trimmed and cleared
 * alike to stay aligned.
 */
#include "audio/ChunkEmitter.h"

#include "core/text/TextFormat.h"
#include "core/AppLog.h"

#include <algorithm>

#include <cmath>
#include <vector>

namespace varnel {

namespace {
// n samples of probability p.
void chunkEmitterAppendProbability(FloatBuffer& to, std::size_t n, double p) {
    // The probability is stored once per sample, so that one sample count cuts it at the same
    // point as the audio.
    const std::vector<float> run(n, float(p));
    to.append(run);
}
}  // namespace

ChunkEmitter::ChunkEmitter(AudioEngineConfig config, ChunkSink chunkSink, EventSink eventSink, LogSink log)
    : config_(std::move(config)),
      chunkSink_(std::move(chunkSink)),
      eventSink_(std::move(eventSink)),
      log_(std::move(log)) {}

// Rounds up, so that a pause is not judged over too early: were a frame 32 ms, 100 ms would need
// (100 + 31) / 32 = 4 frames, not 3.
int ChunkEmitter::pauseFrames(int ms) { return (ms + kFrameMs - 1) / kFrameMs; }

// Multiplies before dividing, to keep the part below a second: 160 samples at 16 kHz are 160000000
// / 16000 = 10000 us.
std::chrono::microseconds ChunkEmitter::samplesToUs(qint64 samples) {
    return std::chrono::microseconds(samples * 1000000 / kSampleRate);
}

void ChunkEmitter::log(const QString& line) const {
    if (log_) {
        log_(line);
    } else {
        AppLog::debugPrint(line);
    }
}

// totalSamples_ is not zeroed here or in reset(), so chunk and event times run on from one capture
// to the next.
void ChunkEmitter::start() {
    state_ = EmitterState::listening;
    carriesUnsuppressed_ = false;
    speechSeen_ = false;
    judged_ = false;
    reset();
}

// keepHeld spares the pre-roll and its companions: after a hard pause in whole-utterance mode it
// has just been given the end of the segment, which must lead the next one. The state, chunkStart_
// and totalSamples_ are left alone.
void ChunkEmitter::reset(bool keepHeld) {
    segment_.clear();
    window_.clear();
    unsuppressedSegment_.clear();
    unsuppressedWindow_.clear();
    probabilitySegment_.clear();
    probabilityWindow_.clear();
    if (!keepHeld) {
        preRoll_.clear();
        unsuppressedPreRoll_.clear();
        probabilityPreRoll_.clear();
    }
    samplesSinceChunk_ = 0;
    silenceFrames_ = 0;
    softEmitted_ = false;
    quietSamples_ = 0;
    quietFrames_ = 0;
    pauseSent_ = false;
}

double ChunkEmitter::threshold() const { return thresholdOverride_.value_or(config_.vadThreshold); }

// Stays in force over config_.vadThreshold until setConfig() drops it, so an override meant to
// hold under a new config has to be set after it.
void ChunkEmitter::setThresholdOverride(double value) { thresholdOverride_ = std::clamp(value, 0.1, 0.95); }

void ChunkEmitter::setConfig(const AudioEngineConfig& config) {
    config_ = config;
    thresholdOverride_.reset();
}

void ChunkEmitter::setFixedWindow(bool enabled, int windowMs) {
    fixedWindow_ = enabled;
    windowSamples_ = windowMs * kSamplesPerMs;
    log(QStringLiteral("[chunk_emitter] Fixed window mode: %1, window=%2ms (%3 samples)")
            .arg(enabled ? QStringLiteral("ON") : QStringLiteral("OFF"))
            .arg(windowMs)
            .arg(windowSamples_));
}

// probability is the smoothed judgement and moves the states; raw, when not negative, decides how
// long the end has been quiet. Frames that come while idle or finalizing are dropped without being
// counted.
void ChunkEmitter::onFrame(std::span<const float> frame, double probability, const FrameMetrics& metrics,
                           std::span<const float> unsuppressed, double raw) {
    if (state_ == EmitterState::idle || state_ == EmitterState::finalizing) return;
    const auto frameLength = static_cast<qint64>(frame.size());
    const bool paired = !unsuppressed.empty() && unsuppressed.size() == frame.size();
    if (paired) carriesUnsuppressed_ = true;
    // A missing copy, or one of another length, is replaced by the frame itself, so both buffers
    // keep the same length and can be cut at the same points.
    const std::span<const float> whole = paired ? unsuppressed : frame;
    lastProbability_ = probability;
    lastMetrics_ = metrics;
    totalSamples_ += frameLength;

    const bool speech = probability >= threshold();
    if (raw >= 0.0) judged_ = true;
    // With no raw value the smoothed one stands in, and voiced then equals speech.
    const bool voiced = (raw >= 0.0 ? raw : probability) >= threshold();
    lastQuiet_ = !voiced;
    if (fixedWindow_) {
        fixedWindowStep(frame, whole, speech);
        return;
    }

    switch (state_) {
    case EmitterState::listening:
        if (!speech) {
            hold(frame, whole, probability);
            return;
        }
        speechSeen_ = true;
        state_ = EmitterState::speechActive;
        chunkStart_ = samplesToUs(totalSamples_ - frameLength);  // where this frame begins
        silenceFrames_ = 0;
        softEmitted_ = false;
        samplesSinceChunk_ = 0;
        if (!preRoll_.isEmpty()) {
            const qint64 n = preRoll_.length();
            segment_.appendBuffer(preRoll_);
            unsuppressedSegment_.appendBuffer(unsuppressedPreRoll_);
            probabilitySegment_.appendBuffer(probabilityPreRoll_);
            samplesSinceChunk_ += n;
            // The pre-roll came before this frame, so the start moves back by its length: 3200
            // samples shift it by 200 ms.
            chunkStart_ -= samplesToUs(n);
            log(QStringLiteral("[chunk_emitter] Pre-roll: prepended %1 samples (%2ms)").arg(n).arg(n / kSamplesPerMs));
            preRoll_.clear();
            unsuppressedPreRoll_.clear();
            probabilityPreRoll_.clear();
        }
        segment_.append(frame);
        unsuppressedSegment_.append(whole);
        chunkEmitterAppendProbability(probabilitySegment_, frame.size(), probability);
        samplesSinceChunk_ += frameLength;
        // The smoothed probability can say speech while the raw one does not; then everything in
        // the segment so far, pre-roll included, counts as quiet.
        quietSamples_ = voiced ? 0 : segment_.length();
        quietFrames_ = 0;
        pauseSent_ = false;
        if (eventSink_) eventSink_(VadEvent{VadEventType::speechStart, chunkStart_, lastProbability_});
        return;

    case EmitterState::speechActive:
        segment_.append(frame);
        unsuppressedSegment_.append(whole);
        chunkEmitterAppendProbability(probabilitySegment_, frame.size(), probability);
        samplesSinceChunk_ += frameLength;
        quietSamples_ = voiced ? 0 : quietSamples_ + frameLength;
        // Runs after the frame is appended, so a chunk it sends includes this frame. It then
        // zeroes samplesSinceChunk_, which keeps the greedy test below from sending a second chunk
        // at once.
        pauseStep(voiced);
        if (speech) {
            silenceFrames_ = 0;
            softEmitted_ = false;
            // Long speech goes out in parts without waiting for a pause.
            if (samplesSinceChunk_ >= static_cast<qint64>(config_.greedyThresholdMs) * kSamplesPerMs) {
                emitChunk(false);
                samplesSinceChunk_ = 0;
            }
        } else {
            silenceFrames_ += 1;
            state_ = EmitterState::speechEnding;
        }
        return;

    case EmitterState::speechEnding:
        segment_.append(frame);
        unsuppressedSegment_.append(whole);
        chunkEmitterAppendProbability(probabilitySegment_, frame.size(), probability);
        quietSamples_ = voiced ? 0 : quietSamples_ + frameLength;
        pauseStep(voiced);
        if (speech) {
            state_ = EmitterState::speechActive;
            silenceFrames_ = 0;
            softEmitted_ = false;
            return;
        }
        silenceFrames_ += 1;
        // Once per pause: softEmitted_ holds until speech returns or reset() runs. A segment still
        // too short is tried again on each further silent frame, since the silence itself
        // lengthens it.
        if (silenceFrames_ >= pauseFrames(config_.softPauseMs) && !softEmitted_ &&
            segment_.length() >= kMinSegmentSamples) {
            softEmitted_ = true;
            emitChunk(false);
            samplesSinceChunk_ = 0;
        }
        if (silenceFrames_ >= pauseFrames(config_.hardPauseMs)) {
            const bool held = config_.wholeUtterance;
            if (held) {
                // The final chunk in whole granules; what is short of one, or
                // a segment too short to stand alone (maybe a word), is held
                // with the silence after it and leads whatever comes next.
                if (segment_.length() >= kMinSegmentSamples) {
                    // Padding is off, so the count returned cannot exceed the segment and can be
                    // removed from its front: of 1000 samples 960 go out and 40 are held.
                    const qint64 a =
                        sendChunk(segment_, unsuppressedSegment_, probabilitySegment_, true, false, segmentQuiet());
                    segment_.removeFirst(a);
                    unsuppressedSegment_.removeFirst(a);
                    probabilitySegment_.removeFirst(a);
                }
                // Must come before reset(held), which clears the segment but keeps the pre-roll.
                preRoll_.appendBuffer(segment_);
                unsuppressedPreRoll_.appendBuffer(unsuppressedSegment_);
                probabilityPreRoll_.appendBuffer(probabilitySegment_);
            } else if (segment_.length() >= kMinSegmentSamples) {
                emitChunk(true);
            } else {
                log(QStringLiteral("[chunk_emitter] WARN: dropped short segment %1ms < %2ms")
                        .arg(segment_.length() / kSamplesPerMs)
                        .arg(kMinSegmentMs));
            }
            // The time is the moment the hard pause was reached, so it lies after the silence and
            // not at the last speech. A final chunk, if there was one, has already gone to the
            // sink.
            if (eventSink_) eventSink_(VadEvent{VadEventType::speechEnd, samplesToUs(totalSamples_), lastProbability_});
            state_ = EmitterState::listening;
            reset(held);
        }
        return;

    case EmitterState::idle:
    case EmitterState::finalizing:
        return;
    }
}

// Counts quiet frames by the raw judgement to send a chunk ahead of the soft pause, which counts
// smoothed silence. Were a frame 32 ms, a pauseChunkMs of 200 would send on the 7th quiet frame,
// against the 16th for a softPauseMs of 500; with both at 200 nothing is sent here for the pause.
void ChunkEmitter::pauseStep(bool voiced) {
    if (voiced) {
        quietFrames_ = 0;
        // Speech is back after the pause chunk: whoever started work on
        // that pause hears of it now, not a greedy chunk later.
        if (pauseSent_) {
            pauseSent_ = false;
            log(QStringLiteral("[chunk_emitter] speech after the pause chunk at streamMs=%1")
                    .arg(totalSamples_ / kSamplesPerMs));
            emitChunk(false);
            samplesSinceChunk_ = 0;
        }
        return;
    }
    quietFrames_ += 1;
    // Once per pause, and only ahead of the soft pause, which sends its own
    // chunk.
    if (config_.pauseChunkMs <= 0 || pauseSent_) return;
    const int due = pauseFrames(config_.pauseChunkMs);
    if (quietFrames_ < due || due >= pauseFrames(config_.softPauseMs)) return;
    pauseSent_ = true;
    // How far behind the voice each judgement is: the quiet end by the
    // probability judged on, and by the smoothed one.
    log(QStringLiteral("[chunk_emitter] pause chunk: quietMs=%1 smoothedQuietMs=%2 judged=%3 streamMs=%4")
            .arg(quietSamples_ / kSamplesPerMs)
            .arg(silenceFrames_ * kFrameMs)
            .arg(judged_ ? QStringLiteral("raw") : QStringLiteral("smoothed"))
            .arg(totalSamples_ / kSamplesPerMs));
    emitChunk(false);
    samplesSinceChunk_ = 0;
}

// Keeps the audio that precedes speech, cutting all three buffers to the same length. Normally a
// frame that takes it past kPreRollSamples trims it at once; in whole-utterance mode it may pass
// kMaxHeldSamples by a second before it is cut back to that limit.
void ChunkEmitter::hold(std::span<const float> frame, std::span<const float> whole, double probability) {
    preRoll_.append(frame);
    unsuppressedPreRoll_.append(whole);
    chunkEmitterAppendProbability(probabilityPreRoll_, frame.size(), probability);
    // Trimmed a second at a time when held whole, not moved on every frame.
    const qint64 keep = config_.wholeUtterance ? kMaxHeldSamples : kPreRollSamples;
    const qint64 over = config_.wholeUtterance ? kSampleRate : 0;
    if (preRoll_.length() > keep + over) {
        preRoll_.keepLast(keep);
        unsuppressedPreRoll_.keepLast(keep);
        probabilityPreRoll_.keepLast(keep);
    }
}

// These are the last frame's figures, not the chunk's; sendChunk() overwrites isSilent with a
// judgement of the samples it sends.
AudioMetricsV3 ChunkEmitter::chunkMetrics() const {
    AudioMetricsV3 m;
    m.rms = lastMetrics_.rms;
    m.peak = lastMetrics_.peak;
    m.db = lastMetrics_.db;
    m.snr = lastMetrics_.snr;
    m.clippingRatio = lastMetrics_.clippingRatio;
    m.isSilent = lastMetrics_.rms < 0.005;
    m.speechRate = 0.0;
    return m;
}

// Sends whole granules from the front and returns the samples sent, 0 for none. 1000 samples give
// 960, or 1120 with pad; that can pass the source's length, so after padding the callers clear
// their buffers instead of removing the count. A quiet end of 400 samples loses the 40 left behind
// and gives 360 / 16 = 22 ms; with 120 zeros of padding it gives 520 / 16 = 32 ms. A negative
// quiet leaves rawQuietMs untouched.
qint64 ChunkEmitter::sendChunk(const FloatBuffer& source, const FloatBuffer& unsuppressed,
                               const FloatBuffer& probabilities, bool isFinal, bool pad, qint64 quiet) {
    const qint64 n = source.length();
    qint64 a = n - n % kChunkGranule;
    const bool padded = pad && a < n;
    if (padded) {
        a += kChunkGranule;
    } else if (a == 0) {
        return 0;
    }
    // The first a samples, the part past the source in zeros.
    auto front = [a](const FloatBuffer& from) {
        const auto v = from.view();
        QList<float> out(a, 0.0f);
        std::copy_n(v.data(), std::min<qint64>(a, qint64(v.size())), out.begin());
        return out;
    };
    AudioChunk chunk;
    chunk.samples = front(source);
    // Without a paired copy in this capture the buffer only repeats the source, so it is not sent.
    if (carriesUnsuppressed_ && unsuppressed.length() == n) chunk.unsuppressed = front(unsuppressed);
    chunk.frameCount = static_cast<int>(a / kChunkGranule);
    // What stays behind (short of a granule) is the quiet end's last part;
    // padding is silence.
    if (quiet >= 0) chunk.rawQuietMs = int(std::clamp<qint64>(quiet - (n - a), 0, a) / kSamplesPerMs);
    if (probabilities.length() == n) {
        // The mean per 10 ms; the padding past the source is silence.
        const auto v = probabilities.view();
        chunk.speechProbabilities.reserve(chunk.frameCount);
        for (qint64 g = 0; g < a; g += kChunkGranule) {
            double sum = 0.0;
            // The sum stops at the source's end but is divided by a full granule: 40 samples at
            // 0.8 in a padded granule give 32 / 160 = 0.2.
            for (qint64 k = g; k < std::min(g + kChunkGranule, n); ++k) sum += v[std::size_t(k)];
            chunk.speechProbabilities.append(float(sum / double(kChunkGranule)));
        }
    }
    chunk.timestamp = chunkStart_;
    chunk.vadConfidence = lastProbability_;
    chunk.metrics = chunkMetrics();
    // Silent is what the chunk holds, not its last frame: a short dictation
    // released after a breath is one chunk that ends in silence, and a
    // recogniser that took it for silence would drop the words before it.
    // Its loudest 320 ms, not its mean: a chunk that starts with seconds of
    // held silence and ends on a short word holds speech all the same.
    constexpr qint64 kLoudestWindow = 5120;
    const qint64 total = chunk.samples.size();
    const qint64 window = std::min(kLoudestWindow, total);
    double energy = 0.0;
    double loudest = 0.0;
    // A running sum: each step adds the new square and drops the one that leaves the window; a
    // chunk shorter than 5120 samples is its own window. In a 10 s chunk with 320 ms at level 0.02
    // and zeros elsewhere the loudest window gives 0.02, while the mean over all of it, about
    // 0.0036, would pass for silence.
    for (qint64 i = 0; i < total; ++i) {
        energy += double(chunk.samples[i]) * chunk.samples[i];
        if (i >= window) energy -= double(chunk.samples[i - window]) * chunk.samples[i - window];
        if (i + 1 >= window) loudest = std::max(loudest, energy);
    }
    const double chunkRms = window > 0 ? std::sqrt(std::max(loudest, 0.0) / double(window)) : 0.0;
    chunk.metrics.isSilent = chunkRms < 0.005;
    chunk.isFinal = isFinal;
    chunk.hasGap = false;
    chunk.source = CaptureSource::mic;
    // The sink runs inside this call, before the callers trim their buffers and move chunkStart_,
    // so a sink that called back in would meet the emitter halfway through a step.
    if (chunkSink_) chunkSink_(chunk);
    return a;
}

void ChunkEmitter::emitChunk(bool isFinal, bool pad, bool judged) {
    if (segment_.isEmpty()) return;
    const qint64 a =
        sendChunk(segment_, unsuppressedSegment_, probabilitySegment_, isFinal, pad, judged ? segmentQuiet() : -1);
    // Less than a granule without padding: the segment stays as it is, even when the chunk was to
    // be final.
    if (a == 0) return;
    if (isFinal) {
        segment_.clear();  // a remainder below 160 samples goes with it
        unsuppressedSegment_.clear();
        probabilitySegment_.clear();
    } else {
        // The remainder leads the next chunk and the start moves with it: 1000 samples send 960,
        // keep 40 and advance chunkStart_ by 60 ms.
        segment_.removeFirst(a);
        unsuppressedSegment_.removeFirst(a);
        probabilitySegment_.removeFirst(a);
        chunkStart_ += samplesToUs(a);
    }
}

void ChunkEmitter::flushWindow() {
    if (window_.length() < kChunkGranule) return;  // below one granule nothing goes out
    // Padding takes in the last partial granule, so nothing has to be carried over and the window
    // can be cleared whole.
    const qint64 a = sendChunk(window_, unsuppressedWindow_, probabilityWindow_, true, true);
    if (a == 0) return;
    chunkStart_ += samplesToUs(a);
    window_.clear();
    unsuppressedWindow_.clear();
    probabilityWindow_.clear();
}

// The states are followed here for the log lines only; what is sent depends on the window's length
// alone. A window closes on the frame that reaches its size: were frames 512 samples long, a
// window of 8000 would close after 16 of them with 8192 samples, padded to 8320.
void ChunkEmitter::fixedWindowStep(std::span<const float> frame, std::span<const float> unsuppressed, bool speech) {
    if (speech && state_ == EmitterState::listening) {
        log(QStringLiteral("[chunk_emitter] VAD would have: speechStart at %1ms (prob=%2)")
                .arg(totalSamples_ / kSamplesPerMs)
                .arg(formatFixed(lastProbability_, 3)));
        state_ = EmitterState::speechActive;
    } else if (!speech && state_ == EmitterState::speechActive) {
        silenceFrames_ += 1;
        if (silenceFrames_ >= pauseFrames(config_.hardPauseMs)) {
            log(QStringLiteral("[chunk_emitter] VAD would have: speechEnd at %1ms (silence=%2 frames)")
                    .arg(totalSamples_ / kSamplesPerMs)
                    .arg(silenceFrames_));
            state_ = EmitterState::listening;
            silenceFrames_ = 0;
        }
    } else if (speech) {
        // Speech inside a pause starts the count again, so only an unbroken run of silent frames
        // reaches the hard pause.
        silenceFrames_ = 0;
    }
    window_.append(frame);
    unsuppressedWindow_.append(unsuppressed);
    chunkEmitterAppendProbability(probabilityWindow_, frame.size(), lastProbability_);
    if (window_.length() >= windowSamples_) {
        const qint64 n = window_.length();
        log(QStringLiteral("[chunk_emitter] Fixed window mode: emit %1 samples (%2ms)").arg(n).arg(n / kSamplesPerMs));
        flushWindow();
    }
}

// The tail joins whatever is open: the window, the segment, or in whole-utterance mode the held
// pre-roll once speech has been seen. With neither a segment nor such held audio, nothing is sent
// outside fixed-window mode. A second call finds the state idle and returns.
void ChunkEmitter::finalize(std::span<const float> tail, std::span<const float> unsuppressedTail) {
    if (state_ == EmitterState::idle) return;
    // Set before anything is sent, so that onFrame() ignores a frame passed in while the sink
    // runs.
    state_ = EmitterState::finalizing;
    const bool paired = !unsuppressedTail.empty() && unsuppressedTail.size() == tail.size();
    if (paired) carriesUnsuppressed_ = true;
    const std::span<const float> wholeTail = paired ? unsuppressedTail : tail;
    if (fixedWindow_) {
        window_.append(tail);
        unsuppressedWindow_.append(wholeTail);
        chunkEmitterAppendProbability(probabilityWindow_, tail.size(), lastProbability_);
        if (!window_.isEmpty()) {
            const qint64 n = window_.length();
            log(QStringLiteral("[chunk_emitter] Fixed window mode: flush remaining %1 samples (%2ms)")
                    .arg(n)
                    .arg(n / kSamplesPerMs));
            flushWindow();
            // flushWindow() leaves a window below one granule untouched; that rest is dropped
            // here.
            window_.clear();
            unsuppressedWindow_.clear();
            probabilityWindow_.clear();
        }
    } else if (!segment_.isEmpty()) {
        segment_.append(tail);
        unsuppressedSegment_.append(wholeTail);
        chunkEmitterAppendProbability(probabilitySegment_, tail.size(), lastProbability_);
        // The tail after the last frame is judged as that frame was, as its
        // probability is.
        quietSamples_ = lastQuiet_ ? quietSamples_ + qint64(tail.size()) : 0;
        emitChunk(true, true);
    } else if (config_.wholeUtterance && speechSeen_ && !preRoll_.isEmpty()) {
        // What followed the last segment, to the end of capture: the voice
        // activity may have missed a quiet last word in it.
        chunkStart_ = samplesToUs(totalSamples_ - preRoll_.length());
        // The start above counts back from totalSamples_, which does not include the tail: the
        // held audio ends at that count and the tail follows it.
        segment_.appendBuffer(preRoll_);
        unsuppressedSegment_.appendBuffer(unsuppressedPreRoll_);
        probabilitySegment_.appendBuffer(probabilityPreRoll_);
        segment_.append(tail);
        unsuppressedSegment_.append(wholeTail);
        chunkEmitterAppendProbability(probabilitySegment_, tail.size(), lastProbability_);
        // Held audio was judged by the smoothed probability only.
        emitChunk(true, true, false);
    }
    state_ = EmitterState::idle;
}

}  // namespace varnel
