/*
 * Compares each preview text with the last one let through, by equality and, for a short time, by
 * edit distance.
 */
#include "stt/PartialDedup.h"

#include <algorithm>
#include <vector>

namespace varnel {

// Levenshtein distance with a single row; diagonal keeps the value overwritten one step earlier.
// "cat" to "cut" gives 1.
int PartialDedup::editDistance(const QString& a, const QString& b) {
    std::vector<int> row(std::size_t(b.size()) + 1);
    for (std::size_t j = 0; j < row.size(); ++j) row[j] = int(j);
    for (qsizetype i = 1; i <= a.size(); ++i) {
        int diagonal = row[0];
        row[0] = int(i);
        for (qsizetype j = 1; j <= b.size(); ++j) {
            const int above = row[std::size_t(j)];
            const int cost = a[i - 1] == b[j - 1] ? 0 : 1;
            row[std::size_t(j)] = std::min({above + 1, row[std::size_t(j - 1)] + 1, diagonal + cost});
            diagonal = above;
        }
    }
    return row.back();
}

bool PartialDedup::shouldEmit(const QString& text, qint64 nowMs) {
    // A suppressed text does not replace lastText_, so small changes add up until they pass.
    // Exactly 800 ms still counts as inside the window.
    if (!lastText_.isEmpty() &&
        (text == lastText_ || (nowMs - lastTimeMs_ < kEditWindowMs + 1 && editDistance(text, lastText_) < kMaxEditDistance))) {
        suppressed_ += 1;
        return false;
    }
    lastText_ = text;
    lastTimeMs_ = nowMs;
    emitted_ += 1;
    return true;
}

void PartialDedup::reset() {
    lastText_.clear();
    lastTimeMs_ = 0;
}

}  // namespace varnel
