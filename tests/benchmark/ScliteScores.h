#pragma once

#include <QList>
#include <QPair>
#include <QString>

namespace varnel::test {

// sclite's counts (Debian's sctk) of one reference and hypothesis pair.
struct ScliteScores {
    int correct = 0;
    int substitutions = 0;
    int deletions = 0;
    int insertions = 0;
    int edits() const { return substitutions + deletions + insertions; }
};

// Scores every pair (reference, hypothesis: words separated by blanks) with
// sclite, in the pairs' order; empty with *error when sclite cannot run or
// does not score every pair.
QList<ScliteScores> scliteScores(const QList<QPair<QString, QString>>& pairs, QString* error);

}  // namespace varnel::test
