#include "benchmark/TokenAlignment.h"

#include <algorithm>
#include <vector>

namespace varnel {

namespace {

template <typename Seq>
int rowDistance(const Seq& r, const Seq& h) {
    const qsizetype n = r.size();
    const qsizetype m = h.size();
    std::vector<int> prev(m + 1), cur(m + 1);
    for (qsizetype j = 0; j <= m; ++j) prev[j] = int(j);
    for (qsizetype i = 1; i <= n; ++i) {
        cur[0] = int(i);
        for (qsizetype j = 1; j <= m; ++j) {
            if (r[i - 1] == h[j - 1]) {
                cur[j] = prev[j - 1];
            } else {
                cur[j] = 1 + std::min({prev[j - 1], prev[j], cur[j - 1]});
            }
        }
        std::swap(prev, cur);
    }
    return prev[m];
}

}  // namespace

TokenAlignment alignTokens(const QStringList& r, const QStringList& h) {
    const qsizetype n = r.size();
    const qsizetype m = h.size();
    const qsizetype width = m + 1;
    std::vector<int> d((n + 1) * width);
    auto at = [&](qsizetype i, qsizetype j) -> int& { return d[i * width + j]; };
    for (qsizetype i = 0; i <= n; ++i) at(i, 0) = int(i);
    for (qsizetype j = 0; j <= m; ++j) at(0, j) = int(j);
    for (qsizetype i = 1; i <= n; ++i) {
        for (qsizetype j = 1; j <= m; ++j) {
            if (r[i - 1] == h[j - 1]) {
                at(i, j) = at(i - 1, j - 1);
            } else {
                at(i, j) = 1 + std::min({at(i - 1, j - 1), at(i - 1, j), at(i, j - 1)});
            }
        }
    }

    TokenAlignment out;
    QList<AlignmentEntry> steps;
    steps.reserve(std::max(n, m));
    qsizetype i = n;
    qsizetype j = m;
    while (i > 0 || j > 0) {
        if (i > 0 && j > 0 && r[i - 1] == h[j - 1]) {
            steps.append({r[i - 1], h[j - 1], EditType::correct});
            --i;
            --j;
        } else if (j > 0 && (i == 0 || (at(i, j - 1) < at(i - 1, j - 1) && at(i, j - 1) <= at(i - 1, j)))) {
            steps.append({std::nullopt, h[j - 1], EditType::insertion});
            ++out.insertions;
            --j;
        } else if (i > 0 && (j == 0 || (at(i - 1, j) < at(i - 1, j - 1) && at(i - 1, j) <= at(i, j - 1)))) {
            steps.append({r[i - 1], std::nullopt, EditType::deletion});
            ++out.deletions;
            --i;
        } else {
            steps.append({r[i - 1], h[j - 1], EditType::substitution});
            ++out.substitutions;
            --i;
            --j;
        }
    }
    std::reverse(steps.begin(), steps.end());
    out.entries = std::move(steps);
    return out;
}

int tokenEditDistance(const QStringList& reference, const QStringList& hypothesis) {
    return rowDistance(reference, hypothesis);
}

int charEditDistance(QStringView reference, QStringView hypothesis) {
    return rowDistance(reference, hypothesis);
}

}  // namespace varnel
