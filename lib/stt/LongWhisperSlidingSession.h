#pragma once

#include "stt/CommittedTranscript.h"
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
// CommitPolicy into a CommittedTranscript (every commit moves its cursor).
// When decodes fall behind the speech, the window is the oldest
// uncommitted 30 s (read back from the spill file once the memory no
// longer holds it), never the newest: no speech goes undecoded. The forced
// tick of finish decodes window after window up to the audio's end, each
// at most 30 s and ending in a pause when there is one, each once more
// from the committed end when it heard nothing past them, and one more
// window from the last heard word while a second of speech or more follows
// it. Whisper now and then skips seconds of a window: after every commit,
// the speech the voice-activity judgement found behind the cursor that no
// committed word covers (a second or more) is decoded again on its own and
// its words put in their place. Whole sentences are decoded on their own:
// once a pause lies 3 s or more past the anchor (the pause where the last
// such decode ended), the stretch up to the last pause within 30 s of it is
// decoded alone, and its words replace what agreement committed there, so
// the joins of the sliding windows, which fall inside sentences, leave
// nothing in the text; the stop decodes the rest the same way. Speech that
// runs on for a window without a pause has agreement alone. The silence gate keeps ticks from decoding
// while nobody speaks; the prompt carries the last committed words that end
// before the window (never the ones the window hears again). After close
// every call raises StateError "LongWhisperSlidingSession уже закрыт" and
// the spill file is gone.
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
    // A speech probability at or above this is speech; runs of speech
    // closer than kSpeechJoin are one.
    static constexpr float kSpeechProbability = 0.45f;
    static constexpr Micros kSpeechJoin{300000};
    // Without the detector's judgement: a frame this loud (RMS) is speech,
    // as the capture tells a silent chunk.
    static constexpr double kSilentRms = 0.005;
    // How far around its times a word covers speech.
    static constexpr Micros kWordReach{300000};
    // The longest a sentence decode's word may last: a decode that heard a
    // single word over a whole sentence gives it the sentence's times, and
    // the speech past this is then decoded again on its own.
    static constexpr Micros kLongestWord{700000};
    // The shortest window of the stop that may end at a pause.
    static constexpr Micros kMinSplitWindow{10000000};

    struct Span {
        Micros from{0};
        Micros to{0};
        bool operator==(const Span&) const = default;
    };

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

    QString committedText() const { return committed_.text(); }
    QList<TimedWord> committedWords() const { return committed_.words(); }
    const QList<TimedWord>& hypothesisWords() const { return hypothesis_; }
    Micros committedUntil() const { return committed_.cursor(); }
    int decodeCount() const { return decodeCount_; }
    int rejectionStreak() const { return rejectionStreak_; }
    bool isClosed() const { return closed_; }
    bool decodeInFlight() const { return inFlight_; }
    const SessionAudioDrafter& drafter() const { return *drafter_; }
    const SilenceGate& gate() const { return gate_; }
    const QList<Micros>& speechEnds() const { return speechEnds_; }
    // The voice-activity runs of the session: the detector's 10 ms speech
    // probabilities where a chunk carries them, else its loud frames.
    const QList<Span>& speech() const { return speech_; }
    // The speech in [from, to) that no word covers (each word's times
    // widened by kWordReach), in pieces of kUnheardSpeech or more.
    QList<Span> unheardSpeech(Micros from, Micros to, const QList<TimedWord>& words) const;
    // Where a window of the stop that starts at from ends: the middle of
    // the last pause in speech between from + kMinSplitWindow and limit,
    // else limit.
    Micros pauseBefore(Micros from, Micros limit) const;
    // How many pieces of speech were decoded again on their own.
    int redecodedSpans() const { return redecodedSpans_; }
    // The pauses between sentences in (from, limit]: the middle of each gap
    // of kSentencePause or more between two runs of speech, and the middle
    // of the silence after the last run once it lasted that long.
    static constexpr Micros kSentencePause{500000};
    QList<Micros> pausesIn(Micros from, Micros limit) const;
    // Where the committed words end at a pause: the start of the speech
    // that the next decode of whole sentences begins with.
    Micros sentenceAnchor() const { return anchor_; }
    // How many stretches of whole sentences were decoded on their own.
    int sentenceDecodes() const { return sentenceDecodes_; }

private:
    void requireOpen() const;
    // Decodes [windowStart, windowEnd) and commits by the policy; a window
    // that stands alone is its own previous decode.
    SessionTickResult decodeWindow(Micros windowStart, Micros windowEnd, bool standAlone, bool prompted = true);
    // A window of the final: decoded again from the committed end without a
    // prompt when it gave no word past the committed ones though at least
    // kUnheardSpeech of speech follows them.
    SessionTickResult decodeFinalWindow(Micros windowStart, Micros windowEnd, bool standAlone);
    void noteSpeech(Micros from, Micros to);
    // The 30 ms frames of samples (starting at from) loud enough for speech.
    void noteLoudFrames(Micros from, std::span<const float> samples);
    // The one way words are committed: the transcript moves its cursor.
    QList<TimedWord> commit(const QList<TimedWord>& words);
    // Decodes again, on its own, the speech up to `until` that no committed
    // word (nor one of also) covers; words behind the cursor are filled in,
    // later ones returned.
    QList<TimedWord> decodeUnheard(Micros until, const QList<TimedWord>& also = {});
    // The words of heard (decoded again from [from, to)) that do not say
    // two words in a row of the words within kReheardSpan of that span
    // again; none when most of them do.
    static QList<TimedWord> notSaidNearby(const QList<TimedWord>& heard, Micros from, Micros to,
                                          const QList<TimedWord>& words);
    WhisperDecodeResult runDecoder(Micros from, Micros to, const std::optional<QString>& prompt);
    // The prompt of a window from windowStart: the last committed words
    // that end before it.
    std::optional<QString> promptBefore(Micros windowStart) const;
    // The end of the next stretch of whole sentences after the anchor: the
    // last pause within kMaxWindow of it, at least kMinWindow after it (at
    // the stop, any pause, and the audio's end when it lies within reach);
    // none when speech runs on without a pause.
    std::optional<Micros> sentencesEnd(bool atStop) const;
    // Decodes [anchor, to) on its own, puts its words in place of the
    // committed words there, and moves the anchor to `to`.
    SessionTickResult commitSentences(Micros to);

    WindowDecoder decoder_;
    std::shared_ptr<SessionAudioDrafter> drafter_;
    CommittedPrompt prompt_;
    SilenceGate gate_;
    Micros lastSpeechEnd_{0};  // the session time after the last speech chunk
    Micros checkedUntil_{0};   // how far the speech has been checked for words
    QList<Span> speech_;
    int redecodedSpans_ = 0;
    Micros anchor_{0};
    int sentenceDecodes_ = 0;
    QList<TimedWord> previous_;
    CommittedTranscript committed_;
    QList<TimedWord> hypothesis_;
    int rejectionStreak_ = 0;
    QList<Micros> speechEnds_;
    int decodeCount_ = 0;
    bool closed_ = false;
    bool inFlight_ = false;
};

}  // namespace varnel
