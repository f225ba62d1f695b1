#pragma once

#include "stt/FinalResult.h"
#include "stt/GuardResult.h"
#include "stt/HallucinationGuardConfig.h"

#include <QRegularExpression>
#include <QStringList>
#include <optional>

namespace varnel {

// The rule-based output guard every final text passes: it rejects known
// whisper hallucinations (subtitle credits, thanks for watching, calls to
// subscribe), silence and mumbling, fillers, obscene tails and word loops,
// or accepts the text, possibly cleaned. Stateless apart from its
// configuration; decisions are printed as "[guard] ..." console lines.
class HallucinationGuard {
public:
    explicit HallucinationGuard(HallucinationGuardConfig config = {}) : config_(config) {}
    const HallucinationGuardConfig& config() const { return config_; }

    // Reads the final's text and confidence; durationMs is the segment
    // length as the caller computed it.
    GuardResult check(const FinalResult& final, int durationMs,
                      std::optional<double> vadConfidence = std::nullopt) const;

    GuardResult checkPhrases(const QString& text, int durationMs) const;
    GuardResult checkRepeats(const QString& text) const;
    GuardResult checkAllSame(const QString& text) const;
    GuardResult checkShortWord(const QString& text, int durationMs) const;

    static QString stripInlineHallucinations(const QString& text);
    static QString stripStrictTail(const QString& text);
    static QString stripProfanityTail(const QString& text);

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
