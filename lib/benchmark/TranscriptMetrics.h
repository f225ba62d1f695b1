#pragma once

#include "benchmark/AlignmentEntry.h"

#include <QList>
#include <QString>

namespace varnel {

// The accuracy of one hypothesis against one reference: word error rate on
// normalised words (wer) and on raw words (rawWer), character error rate on
// the normalised texts (cer), the edit counts of the normalised-word
// alignment and the alignment itself. Rates are not capped at 1.
struct TranscriptMetrics {
    double wer = 0;
    double rawWer = 0;
    int rawEdits = 0;
    int rawRefWords = 0;
    double cer = 0;
    int substitutions = 0;
    int deletions = 0;
    int insertions = 0;
    int refWords = 0;
    int hypWords = 0;
    int correct = 0;
    QList<AlignmentEntry> alignment;

    static TranscriptMetrics compute(const QString& reference, const QString& hypothesis);

    // (S + D + I) / (S + D + C); 0 when that denominator is 0.
    double mer() const;

    // "12.3%": the rate × 100 with one decimal.
    QString werPercent() const;
    QString rawWerPercent() const;
    QString cerPercent() const;
    QString merPercent() const;

    // "WER=12.5% raw=25.0% CER=3.1% MER=12.5% S=1 D=0 I=0 C=7 / N=8"
    QString toString() const;

    bool operator==(const TranscriptMetrics&) const = default;
};

}  // namespace varnel
