#pragma once

#include "benchmark/AlignmentEntry.h"

#include <QList>
#include <QStringList>
#include <QStringView>

namespace varnel {

// The edit alignment of two token lists (words or characters). Every edit
// costs 1; ties in the backtrace prefer the substitution over an equally
// cheap insertion or deletion, and the insertion over an equally cheap
// deletion. substitutions + deletions + insertions is the edit distance.
struct TokenAlignment {
    int substitutions = 0;
    int deletions = 0;
    int insertions = 0;
    QList<AlignmentEntry> entries;  // in reading order

    int edits() const { return substitutions + deletions + insertions; }
};

TokenAlignment alignTokens(const QStringList& reference, const QStringList& hypothesis);

// The edit distance alone, on two rows of the table (same value as
// alignTokens(...).edits()).
int tokenEditDistance(const QStringList& reference, const QStringList& hypothesis);
// Over UTF-16 code units.
int charEditDistance(QStringView reference, QStringView hypothesis);

}  // namespace varnel
