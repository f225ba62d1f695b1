#pragma once

#include "stt/FinalResult.h"
#include "stt/GuardResult.h"
#include "stt/HallucinationGuardConfig.h"
#include "stt/SpeechEvidence.h"

#include <QRegularExpression>
#include <QStringList>
#include <optional>

namespace varnel {

// The rule-based output guard every final text passes: it rejects known
// whisper hallucinations (subtitle credits, thanks for watching, calls to
// subscribe), silence and mumbling, fillers, obscene tails and word loops,
// or accepts the text, possibly cleaned. Stateless apart from its
// configuration; decisions are printed as "[guard] ..." console lines.
//
// With speech evidence (the voice activity under the decoded audio, and the
// words' spans where the recogniser has them) a phrase, a credit word
// inside the text, a filler, a short word or a text of one or two
// characters is taken away only where no one spoke it: the audio under it shows
// speech (at the capture's speech threshold) for less than half of its
// span. A phrase said over speech stands
// with the rest of the text. Without evidence the rules apply as they stand.
class HallucinationGuard {
public:
    explicit HallucinationGuard(HallucinationGuardConfig config = {}) : config_(config) {}
    const HallucinationGuardConfig& config() const { return config_; }

    // Reads the final's text and confidence; durationMs is the segment
    // length as the caller computed it.
    // The decoder's confidence in the evidence, when there is one, stands in
    // for a final's confidence of 0 (a caller without a figure).
    GuardResult check(const FinalResult& final, int durationMs,
                      std::optional<double> vadConfidence = std::nullopt,
                      const SpeechEvidence* evidence = nullptr) const;

    // speechNote, when given, receives the speech figure of a rejection
    // (" speech=0.07"; empty without evidence) for its console line.
    GuardResult checkPhrases(const QString& text, int durationMs, const SpeechEvidence* evidence = nullptr,
                             QString* speechNote = nullptr) const;
    GuardResult checkRepeats(const QString& text) const;
    GuardResult checkAllSame(const QString& text) const;
    GuardResult checkShortWord(const QString& text, int durationMs, const SpeechEvidence* evidence = nullptr) const;

    static QString stripInlineHallucinations(const QString& text);
    static QString stripStrictTail(const QString& text);
    static QString stripProfanityTail(const QString& text);
    // The same two strips, keeping a sentence or a tail phrase that was
    // spoken (by the evidence at the guard's speech threshold).
    QString stripInlineHallucinations(const QString& text, const SpeechEvidence* evidence) const;
    QString stripStrictTail(const QString& text, const SpeechEvidence* evidence) const;

    // The measure under a phrase at place in the output, none without
    // voice activity.
    std::optional<SpeechEvidence::Measure> speechUnder(const SpeechEvidence* evidence, const QString& phrase,
                                                       SpeechEvidence::Place place) const;

    // The phrase tables, in their order.
    static const QStringList& hallucinationPhrases();
    static const QStringList& strictHallucinationPhrases();
    static const QStringList& inlineHallucinationSentences();
    static const QStringList& fillerPhrases();
    static const QStringList& shortHallucinationWords();
    static const QRegularExpression& profanityTailPattern();
    static const QRegularExpression& strictTailPattern();

private:
    HallucinationGuardConfig config_;
};

}  // namespace varnel
