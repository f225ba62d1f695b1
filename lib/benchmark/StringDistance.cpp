/*
 * Puts the edit distance behind an equality check that spares identical texts the full
 * computation, and measures shared prefixes by direct comparison.
 */
#include "benchmark/StringDistance.h"

#include "benchmark/TokenAlignment.h"

#include <algorithm>

namespace varnel {

int levenshteinDistance(QStringView a, QStringView b) {
    if (a == b) return 0;
    return charEditDistance(a, b);
}

int commonPrefixLength(QStringView a, QStringView b) {
    const qsizetype n = std::min(a.size(), b.size());
    qsizetype i = 0;
    while (i < n && a[i] == b[i]) ++i;
    return int(i);
}

}  // namespace varnel
