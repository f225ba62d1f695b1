#pragma once

#include "stt/WordTiming.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

namespace varnel {

// One confirmed word of the continuous strategy, with its times within the
// window it was decoded in and its probability when the decode had them.
struct ConfirmedToken {
    QString word;
    int index = 0;
    std::optional<std::chrono::microseconds> start;
    std::optional<std::chrono::microseconds> end;
    std::optional<double> confidence;

    // ConfirmedToken(#3 "план" @1200ms-1500ms conf=0.91)
    QString toString() const;
    bool operator==(const ConfirmedToken&) const = default;
};

// What one agreement step gave: how many words it confirmed, the
// unconfirmed rest, the length of the agreeing prefix and whether the
// prefix contradicted the confirmed text (anchor mismatch).
struct AgreementStep {
    int newlyConfirmed = 0;
    QString remainder;
    int matchedPrefix = 0;
    bool anchorMismatch = false;
};

// Local agreement over consecutive window decodes: the words on which two
// decodes in a row begin alike are confirmed, without repeating the end of
// what is already confirmed. Words compare lower-cased, ё as е, without
// punctuation, quotes, dashes, brackets and apostrophes.
class AgreementState {
public:
    void reset();
    // Forgets the previous hypothesis and the mismatch count (after a window
    // shift or a pause); the confirmed text stays.
    void resetHypothesis();
    // Appends text, dropping its leading words that repeat the end of the
    // confirmed text.
    void appendConfirmed(const QString& text);
    // timings: one per hypothesis word, or none.
    AgreementStep agree(const QString& hypothesis, const std::optional<QList<WordTiming>>& timings);

    const QString& confirmedText() const { return confirmedText_; }
    int confirmedWordCount() const { return confirmedCount_; }
    const QList<ConfirmedToken>& confirmedWords() const { return tokens_; }
    const QString& previousHypothesis() const { return previous_; }
    int anchorMismatches() const { return mismatches_; }
    // The last n confirmed words, blank-joined.
    QString confirmedTail(int n) const;

    static QString normalizedWord(const QString& word);
    static QStringList splitWords(const QString& text);
    // How many leading words of words already end the confirmed text (0:
    // none; -1: some word of them occurs among the confirmed ones without
    // continuing them).
    int anchorOverlap(const QStringList& words) const;

private:
    QString previous_;
    QString confirmedText_;
    int confirmedCount_ = 0;
    QList<ConfirmedToken> tokens_;
    int nextIndex_ = 0;
    int mismatches_ = 0;
};

}  // namespace varnel
