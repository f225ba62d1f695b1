#pragma once

#include "benchmark/ErrorAnalysis.h"

namespace varnel {

struct TranscriptMetrics;

// Sorts the errors of a word alignment into numbers, Latin-script words,
// missing words, added words and phonetic confusions. Only the reference
// word decides a substitution's or deletion's kind: a digit (0-9) first,
// then a Latin letter (a-z, A-Z). Under STT_DEBUG every step and the
// total are written to the debug print.
class ErrorAnalyzer {
public:
    static ErrorAnalysis analyze(const TranscriptMetrics& metrics);
    static ErrorCategory categorize(const AlignmentEntry& step);
};

}  // namespace varnel
