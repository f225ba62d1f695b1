#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

namespace varnel {

// The texts of the dictation under way or just ended: the final text the
// finals add up to (later formatted, corrected, rescored), the language
// model's processed text, the running preview texts, and what the stop's
// processing made of them.
struct DictationTexts {
    QString finalText;
    std::optional<QString> processedText;
    // The newest partial, its confirmed part and the rest (the hypothesis).
    QString currentText;
    QString confirmedText;
    QString hypothesisText;
    std::optional<QString> rawBeforeRescore;
    std::optional<qint64> rescoringLatencyMs;
    bool hadSelfCorrection = false;
    // What the output guard took away from finals with speech under them,
    // and its newest reason: kept in the history when nothing else is.
    QString refusedText;
    QString refusalReason;

    // The running texts, taken into the final text.
    void clearRunning() {
        currentText.clear();
        confirmedText.clear();
        hypothesisText.clear();
    }
    // All of them: a new, cancelled or cleared dictation.
    void clear() {
        finalText.clear();
        processedText.reset();
        clearRunning();
        rawBeforeRescore.reset();
        rescoringLatencyMs.reset();
        hadSelfCorrection = false;
        refusedText.clear();
        refusalReason.clear();
    }
};

}  // namespace varnel
