#pragma once

#include "stt/FinalResult.h"
#include "stt/HallucinationGuard.h"

#include <QString>
#include <chrono>
#include <functional>
#include <optional>

namespace varnel {

class FileLogger;

// How the engine adapters turn a raw decode into a FinalResult: the guard
// on the raw text, then a final (or an explicit empty final when the
// segment was closed by the end of speech and the caller must answer one).
// Diagnostic lines go to the engine's optional debug logger under the tag
// "SttFinalizePipeline".
class SttFinalizePipeline {
public:
    using Micros = std::chrono::microseconds;

    // The guard's text for a raw decode of the segment [start, end), or
    // nothing when it is empty or rejected. Confidence 0 (the evidence's
    // decoder confidence stands in when it has one); with evidence of
    // voice activity its peak is the VAD confidence, else none. guardReason,
    // when given, receives the guard's reason of a rejection.
    static std::optional<QString> filterWithGuard(Micros start, Micros end, const HallucinationGuard& guard,
                                                  const std::optional<QString>& rawText,
                                                  FileLogger* logger = nullptr,
                                                  const SpeechEvidence* evidence = nullptr,
                                                  QString* guardReason = nullptr);

    // A final for a non-empty text; with mustEmit an empty final of the
    // segment's times; otherwise nothing. reason says why there is no text
    // ("empty-decode", "guard-rejected", "cross-chunk-dedup", "rms-silence",
    // "boundary-overlap-full", "aggregation-consumed").
    static std::optional<FinalResult> emit(SttDecodeType decodeType, Micros start, Micros end,
                                           const std::optional<QString>& text, bool mustEmit,
                                           const std::optional<QString>& reason = std::nullopt,
                                           FileLogger* logger = nullptr, Micros processing = Micros{0},
                                           double confidence = 0.0);

    // Equal after lower-casing and folding punctuation (.!?,) and white
    // space runs into single blanks; false when either side is empty.
    static bool isRepeatOfPrevious(const QString& text, const QString& previous);

    // The transducers' run of finals: the last accepted text and how many
    // times in a row it came again.
    struct RepeatState {
        QString lastFinal;
        int repeats = 0;
    };
    // A segment's guarded text, or nothing with its reason ("guard-rejected",
    // "empty-decode", or "cross-chunk-dedup" from the second repeat in a row
    // of the previous final on, announced on log).
    // A rejection with speech under the segment keeps what was refused and
    // why, for the final (FinalResult::refusedText, refusalReason).
    struct GuardedFinal {
        std::optional<QString> text;
        QString reason;
        QString refusedText;
        QString refusalReason;
        // The final with what was refused, when there is any.
        void markRefusal(FinalResult& final) const;
    };
    static GuardedFinal guardAndDedup(Micros start, Micros end, const HallucinationGuard& guard,
                                      const std::optional<QString>& decoded, RepeatState& state, FileLogger* logger,
                                      const std::function<void(const QString&)>& log,
                                      const SpeechEvidence* evidence = nullptr);

    static QString tag() { return QStringLiteral("SttFinalizePipeline"); }
};

}  // namespace varnel
