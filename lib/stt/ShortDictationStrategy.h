#pragma once

#include "stt/DecodePurpose.h"
#include "stt/EngineClock.h"
#include "stt/HallucinationGuard.h"
#include "stt/ShortDecode.h"
#include "stt/ShortSession.h"
#include "stt/SpeechEvidence.h"
#include "stt/WhisperStrategy.h"

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace varnel {

class FileLogger;

// Short dictation of realtime whisper: one utterance of up to 15 s is
// collected and decoded once when it ends; meanwhile, when previews are on,
// its last 10 s are decoded every interval into an unstable partial. After
// "speechEnd" or "endSegment" a fresh session takes the next utterance;
// after "endStream" or "overflowFinalize" later audio is ignored until the
// next start. Previews never overlap, skip a session that has not grown
// since the last one, and space themselves to at least twice the last
// preview's decode time. A final that its deadline cut before any pass
// completed gives the newest preview of the same utterance; a final left
// without text (empty, or rejected by the guard) gives the newest preview
// shown, so a dictation never ends empty after its pill showed words.
//
// With a speculative pause set, a chunk that ends in at least that much
// non-speech (the detector's soft pause while the key is held) starts the
// final's decode of the session so far; its text is shown as a preview.
// When it has text and the utterance ends with no speech after that point,
// that decode is the final (the trailing silence after it is left out, so the text is the
// one a final of that audio gives) and the stop only pastes; speech after
// it discards it. Lines go to the debug log under "ShortDictationStrategy".
class ShortDictationStrategy : public WhisperStrategy {
    Q_OBJECT
public:
    using TextDecoder = std::function<ShortDecode(std::span<const float>, DecodePurpose)>;
    static constexpr int kPreviewTailSamples = 160000;
    static constexpr int kFinalLogChars = 160;
    static constexpr int kRejectedLogChars = 120;
    // A 10 ms granule at or above this speech probability is speech (the
    // whisper family's detector threshold).
    static constexpr float kSpeechProbability = 0.45f;
    // A decode leaves out the held silence ahead of the session's first
    // speech but for this much before it (given seconds of it, whisper timed
    // the first words over the silence): a second keeps the onset of a soft
    // first word, and is many times the detector's lag at an onset (60-100
    // ms). The first speech is found at a lower probability than speech.
    static constexpr int kDecodeLeadMs = 1000;
    static constexpr float kOnsetProbability = 0.2f;

    // speculativePauseMs: the trailing non-speech that starts a speculative
    // final (0: none).
    ShortDictationStrategy(TextDecoder decode, HallucinationGuard guard, std::shared_ptr<FileLogger> logger,
                           bool previewEnabled, int previewIntervalMs, std::shared_ptr<EngineClock> clock,
                           int speculativePauseMs = 0);
    ~ShortDictationStrategy() override;

    void start() override;
    void pushAudio(const AudioChunk& chunk) override;
    bool speechEndPending() const override { return speechEnded_; }
    QFuture<FinalResult> finish(const QString& trigger) override;
    void stop() override;

    bool overflowed() const { return session_ && session_->overflowed(); }
    // For a move to the long strategy: the last 15 s (none below 0.3 s);
    // the session is dropped and the preview stops.
    std::optional<std::vector<float>> extractPrefill();
    // One preview round (the timer's work).
    void previewTick();

    // For fidelity tests: called (on the engine's thread) with the samples of
    // every final decode, before the decode. Empty: no tap. Process-wide.
    using FinalAudioTap = std::function<void(std::span<const float>)>;
    static void setFinalAudioTap(FinalAudioTap tap);

    bool hasSession() const { return session_ != nullptr; }
    bool previewRunning() const { return previewTimer_ && previewTimer_->isActive(); }
    qint64 lastPreviewMs() const { return lastPreviewMs_; }
    // The session's length when the kept speculative final was decoded.
    std::optional<std::ptrdiff_t> speculativeSamples() const {
        return speculative_ ? std::optional<std::ptrdiff_t>(speculative_->samples) : std::nullopt;
    }

    // The first sample of the session a decode hears: kDecodeLeadMs before
    // its first speech (0 without voice activity or speech).
    static std::ptrdiff_t decodeStart(const ShortSession& session);

    // The speech evidence of a decode of `samples` samples of the session
    // ending at sample `end` (-1: its last): their voice activity (none when
    // the session has none for all of them) with the decode's word spans
    // (anchored at the first speech, SpeechEvidence::anchoredAtOnset, at the
    // guard's speech threshold) and confidence.
    SpeechEvidence evidenceFor(const ShortSession& session, const ShortDecode& decoded, qint64 samples,
                               qint64 end = -1) const;

private:
    struct Speculation {
        std::ptrdiff_t samples = 0;  // the session's length it decoded
        std::vector<float> audio;
        ShortDecode decoded;
        qint64 decodeMs = 0;
    };
    void speculate();
    // Milliseconds of non-speech at the end of the session (0 without
    // speech probabilities).
    qint64 trailingSilenceMs() const;
    // The pause the session ends in: the chunks' raw judgement when the last
    // chunk carries one (quietMs_), else trailingSilenceMs().
    qint64 pauseMs(const AudioChunk& last) const;
    void restartPreviewTimer();
    void stopPreviewTimer();
    void debug(const QString& message) const;

    TextDecoder decode_;
    HallucinationGuard guard_;
    std::shared_ptr<FileLogger> logger_;
    bool previewEnabled_;
    int previewIntervalMs_;
    std::shared_ptr<EngineClock> clock_;
    std::unique_ptr<ShortSession> session_;
    std::unique_ptr<EngineTimer> previewTimer_;
    bool previewInFlight_ = false;
    bool speechEnded_ = false;
    bool stopped_ = false;
    double maxVadConfidence_ = 0;
    qint64 lastPreviewMs_ = 0;
    std::optional<QString> lastPreviewText_;  // the newest preview's text of this session
    std::optional<QString> lastShownPreview_;  // the newest partial shown of this session (filtered)
    std::ptrdiff_t lastPreviewSamples_ = -1;  // the session's length at the last preview
    std::optional<EngineClock::Micros> lastPreviewStart_;
    int speculativePauseMs_ = 0;
    std::unique_ptr<Speculation> speculative_;
    bool pauseSpeculated_ = false;  // this pause had its speculative decode
    // The raw quiet end of the session, run on through wholly quiet chunks
    // (-1: the last chunk was not judged).
    qint64 quietMs_ = -1;
};

}  // namespace varnel
