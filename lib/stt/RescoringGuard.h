#pragma once

#include "stt/RescoringGuardResult.h"

#include <QString>
#include <QStringList>

namespace varnel {

// Accepts a language model's rewrite of a dictated text only when it is
// close to the raw text in length and words and keeps every number,
// abbreviation, capitalised name and (when given) dictionary term of it.
// A rejected rewrite falls back to the raw text.
//
// Numbers (\d) and abbreviations (\b[A-Z]{2,}\b) are ASCII patterns: a
// Latin abbreviation glued to Cyrillic letters ("NASAпроект") still counts
// as one. Names and the overlap word split are Unicode letter classes.
class RescoringGuard {
public:
    static RescoringGuardResult evaluate(const QString& raw, const QString& rescored, double maxEditDistance,
                                         double maxLengthDiff, const QStringList& terms = {}, bool log = true);

    // The pieces the content checks look for, in order of first appearance,
    // without repeats (exposed for tests).
    static QStringList numbersIn(const QString& text);
    static QStringList abbreviationsIn(const QString& text);
    static QStringList capitalizedNamesIn(const QString& text);
};

}  // namespace varnel
