#pragma once

#include "stt/EngineClock.h"
#include "stt/SessionAudioDrafter.h"
#include "stt/SessionTickResult.h"
#include "stt/SilenceGate.h"
#include "stt/WhisperDecodeResult.h"

#include <QList>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <span>

namespace varnel {

struct AudioChunk;

// One long dictation: its audio in a SessionAudioDrafter, and on every tick
// a decode of a sliding window (at most 30 s, from 2.5 s before the
// committed words, at least 3 s) whose words are committed by the
// CommitPolicy. When decodes fall behind the speech, the window is the
// oldest uncommitted 30 s (read back from the spill file once the memory no
// longer holds it), never the newest: no speech goes undecoded. The forced
// tick of finish decodes window after window up to the audio's end, each
// once more from the committed end when it heard nothing past them, and
// one more window from the last heard word while a second of speech or
// more follows it. The silence gate keeps ticks from decoding while nobody
// speaks; the prompt carries the last committed words that end before the
// window (never the ones the window hears again). After close every
// call raises StateError "LongWhisperSlidingSession уже закрыт" and the
// spill file is gone.
class LongWhisperSlidingSession {
public:
    using Micros = std::chrono::microseconds;
    // Decodes a window whose first sample is at offset; answers words with
    // absolute session times.
    using WindowDecoder = std::function<WhisperDecodeResult(std::span<const float>, Micros, const std::optional<QString>&)>;
    using CommittedPrompt = std::function<std::optional<QString>(const QStringList&, int)>;

    static constexpr Micros kMaxWindow{30000000};
    static constexpr Micros kBackoff{2500000};
    static constexpr Micros kMinWindow{3000000};
    static constexpr int kMaxSpeechEnds = 32;
    static constexpr Micros kUnheardSpeech{1000000};

    LongWhisperSlidingSession(WindowDecoder decoder, std::shared_ptr<SessionAudioDrafter> drafter,
                              CommittedPrompt prompt, std::shared_ptr<EngineClock> clock);
    ~LongWhisperSlidingSession();

    void append(const AudioChunk& chunk);
    void prefill(std::span<const float> samples);
    SessionTickResult tick(bool force = false);
    // The forced tick of the end of a dictation.
    SessionTickResult finish() { return tick(true); }
    // Once: closed, and the drafter closed (its file deleted).
    void close();

    QString committedText() const;
    QList<TimedWord> committedWords() const { return committed_; }
    const QList<TimedWord>& hypothesisWords() const { return hypothesis_; }
    Micros committedUntil() const { return committedEnd_; }
    int decodeCount() const { return decodeCount_; }
    int rejectionStreak() const { return rejectionStreak_; }
    bool isClosed() const { return closed_; }
    bool decodeInFlight() const { return inFlight_; }
    const SessionAudioDrafter& drafter() const { return *drafter_; }
    const SilenceGate& gate() const { return gate_; }
    const QList<Micros>& speechEnds() const { return speechEnds_; }

private:
    void requireOpen() const;
    // Decodes [windowStart, windowEnd) and commits by the policy; a window
    // that stands alone is its own previous decode.
    SessionTickResult decodeWindow(Micros windowStart, Micros windowEnd, bool standAlone, bool prompted = true);
    // A window of the final: decoded again from the committed end without a
    // prompt when it gave no word past the committed ones though at least
    // kUnheardSpeech of speech follows them.
    SessionTickResult decodeFinalWindow(Micros windowStart, Micros windowEnd, bool standAlone);

    WindowDecoder decoder_;
    std::shared_ptr<SessionAudioDrafter> drafter_;
    CommittedPrompt prompt_;
    SilenceGate gate_;
    Micros committedEnd_{0};
    Micros lastSpeechEnd_{0};  // the session time after the last speech chunk
    QList<TimedWord> previous_;
    QList<TimedWord> committed_;
    QList<TimedWord> hypothesis_;
    int rejectionStreak_ = 0;
    QList<Micros> speechEnds_;
    int decodeCount_ = 0;
    bool closed_ = false;
    bool inFlight_ = false;
};

}  // namespace varnel
