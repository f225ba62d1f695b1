/*
 * Computes unit-cost edit distances in three ways, chosen by what the caller needs. The token
 * alignment keeps the whole table, because it walks back through it to name each edit. The plain
 * token distance needs only the number and keeps two rows. The character distance packs the
 * differences between neighbouring cells into machine words, so long texts cost far fewer steps.
 */
#include "benchmark/TokenAlignment.h"

#include <QHash>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace varnel {

namespace {

// Row i holds the distances from the first i items of r to each prefix of h, and needs only row i
// - 1.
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
        // The finished row becomes prev, which is why the result is read from prev; with r empty
        // the loop never runs and prev[m] is still m.
        std::swap(prev, cur);
    }
    return prev[m];
}

}  // namespace

TokenAlignment alignTokens(const QStringList& r, const QStringList& h) {
    const qsizetype n = r.size();
    const qsizetype m = h.size();
    const qsizetype width = m + 1;
    // One flat block of (n + 1) rows, the extra row and column standing for the empty prefixes.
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
    // Walks from the far corner back to (0, 0). An insertion or deletion is taken only when
    // strictly cheaper than the diagonal, so ties become substitutions: for [a, b] against [c], b
    // is replaced by c and a is deleted. Between the two, a tie goes to insertion.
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
            // Both indices are above 0 here, since the branches before take every case where one
            // has run out.
            steps.append({r[i - 1], h[j - 1], EditType::substitution});
            ++out.substitutions;
            --i;
            --j;
        }
    }
    // The walk collected the steps last to first.
    std::reverse(steps.begin(), steps.end());
    out.entries = std::move(steps);
    return out;
}

int tokenEditDistance(const QStringList& reference, const QStringList& hypothesis) {
    return rowDistance(reference, hypothesis);
}

// Unit-cost edit distance over UTF-16 code units, 64 reference positions per
// machine word (the bit-vector method of Myers, in Hyyrö's block form): the
// same value as the table, in n × ceil(m / 64) word steps.
int charEditDistance(QStringView reference, QStringView hypothesis) {
    const qsizetype m = reference.size();
    const qsizetype n = hypothesis.size();
    if (m == 0) return int(n);
    if (n == 0) return int(m);
    // Rounded up: 65 reference units need 2 blocks.
    const qsizetype blocks = (m + 63) / 64;

    // Match masks per distinct reference character.
    QHash<char16_t, qsizetype> slot;
    std::vector<std::uint64_t> peq;
    for (qsizetype i = 0; i < m; ++i) {
        const char16_t c = reference[i].unicode();
        auto it = slot.constFind(c);
        // The slot stores an offset into peq, not a pointer, because growing the vector may move
        // its storage.
        if (it == slot.constEnd()) {
            it = slot.insert(c, qsizetype(peq.size()));
            peq.resize(peq.size() + size_t(blocks), 0);
        }
        // Position 70 is bit 6 of the character's second word.
        peq[size_t(it.value() + i / 64)] |= std::uint64_t(1) << (i % 64);
    }
    const std::vector<std::uint64_t> noMatch(size_t(blocks), 0);

    // Bits of pv and mv mark rows where the column rises or falls by one from the row above.
    // Column 0 counts 0, 1, 2 and so on, so every step starts as a rise.
    std::vector<std::uint64_t> pv(size_t(blocks), ~std::uint64_t(0));
    std::vector<std::uint64_t> mv(size_t(blocks), 0);
    const std::uint64_t high = std::uint64_t(1) << 63;
    // The bit of the last reference row within the last block; higher bits there are padding and
    // never reach the score.
    const std::uint64_t lastBit = std::uint64_t(1) << ((m - 1) % 64);
    long long score = m;  // D[m][0]

    for (qsizetype j = 0; j < n; ++j) {
        const auto it = slot.constFind(hypothesis[j].unicode());
        const std::uint64_t* eqs = it == slot.constEnd() ? noMatch.data() : peq.data() + it.value();
        int hin = 1;  // the top row grows by one per column
        for (qsizetype b = 0; b < blocks; ++b) {
            std::uint64_t eq = eqs[b];
            std::uint64_t p = pv[size_t(b)];
            std::uint64_t mm = mv[size_t(b)];
            // Taken before the incoming carry alters eq, since the vertical update below needs the
            // unaltered match bits.
            const std::uint64_t xv = eq | mm;
            if (hin < 0) eq |= 1;
            // The addition carries a match upward through a run of set bits in p, handling a whole
            // block of rows at once.
            const std::uint64_t xh = (((eq & p) + p) ^ p) | eq;
            std::uint64_t ph = mm | ~(xh | p);
            std::uint64_t mh = p & xh;
            // The score follows the bottom row, which changes by at most one per column. For "ab"
            // against "b" it starts at 2, and the match in the last row lowers it to 1.
            if (b == blocks - 1) {
                if (ph & lastBit) ++score;
                else if (mh & lastBit) --score;
            }
            // The step at the block's top bit is passed to the next block, and must be read before
            // the shifts push that bit out.
            int hout = 0;
            if (ph & high) hout = 1;
            else if (mh & high) hout = -1;
            ph <<= 1;
            mh <<= 1;
            if (hin < 0) mh |= 1;
            else if (hin > 0) ph |= 1;
            pv[size_t(b)] = mh | ~(xv | ph);
            mv[size_t(b)] = ph & xv;
            hin = hout;
        }
    }
    return int(score);
}

}  // namespace varnel
