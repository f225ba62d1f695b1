#pragma once

#include <QStringView>

namespace varnel {

// The unit-cost character edit distance over UTF-16 code units
// (insertion, deletion, substitution); 0 for equal texts, the other's
// length when one is empty.
int levenshteinDistance(QStringView a, QStringView b);
// The number of leading UTF-16 code units in which the two texts agree.
int commonPrefixLength(QStringView a, QStringView b);

}  // namespace varnel
