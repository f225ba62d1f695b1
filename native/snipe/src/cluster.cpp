#include "cluster.h"

#include <algorithm>
#include <limits>
#include <numeric>

namespace snipe {
namespace {

// Condensed symmetric matrix of the pairwise distances.
class Distances {
public:
    explicit Distances(size_t n) : n_(n), d_(n * (n - 1) / 2) {}
    float& at(size_t i, size_t j) {
        if (i > j) std::swap(i, j);
        return d_[i * (2 * n_ - i - 1) / 2 + (j - i - 1)];
    }

private:
    size_t n_;
    std::vector<float> d_;
};

struct Merge {
    size_t a, b;
    float height;
};

size_t findRoot(std::vector<size_t>& parent, size_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
}

}  // namespace

std::vector<int> clusterAverageLinkage(const float* v, size_t n, size_t dim, float threshold, int fixedCount) {
    std::vector<int> labels(n, 0);
    if (n < 2) return labels;
    Distances d(n);
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = i + 1; j < n; ++j) {
            double dot = 0.0;
            for (size_t k = 0; k < dim; ++k) dot += static_cast<double>(v[i * dim + k]) * v[j * dim + k];
            d.at(i, j) = static_cast<float>(1.0 - dot);
        }
    }
    // The nearest-neighbour chain: average linkage is reducible, so the
    // reciprocal nearest pairs it merges give the same dendrogram as merging
    // the globally closest pair each time. A merged cluster keeps the lower
    // index; the other is retired.
    std::vector<size_t> size(n, 1);
    std::vector<char> active(n, 1);
    std::vector<Merge> merges;
    merges.reserve(n - 1);
    std::vector<size_t> chain;
    size_t left = n;
    while (left > 1) {
        if (chain.empty()) {
            for (size_t i = 0; i < n; ++i) {
                if (active[i]) {
                    chain.push_back(i);
                    break;
                }
            }
        }
        const size_t x = chain.back();
        const size_t prev = chain.size() > 1 ? chain[chain.size() - 2] : n;
        size_t best = n;
        float bestD = std::numeric_limits<float>::infinity();
        if (prev != n) {
            best = prev;
            bestD = d.at(x, prev);
        }
        for (size_t y = 0; y < n; ++y) {
            if (!active[y] || y == x) continue;
            const float dy = d.at(x, y);
            if (dy < bestD) {
                bestD = dy;
                best = y;
            }
        }
        if (best == prev) {
            chain.pop_back();
            chain.pop_back();
            const size_t keep = std::min(x, prev), gone = std::max(x, prev);
            merges.push_back({keep, gone, bestD});
            for (size_t k = 0; k < n; ++k) {
                if (!active[k] || k == keep || k == gone) continue;
                const double merged = (size[keep] * static_cast<double>(d.at(keep, k)) + size[gone] * static_cast<double>(d.at(gone, k))) /
                                      static_cast<double>(size[keep] + size[gone]);
                d.at(keep, k) = static_cast<float>(merged);
            }
            size[keep] += size[gone];
            active[gone] = 0;
            --left;
        } else {
            chain.push_back(best);
        }
    }
    std::stable_sort(merges.begin(), merges.end(), [](const Merge& a, const Merge& b) { return a.height < b.height; });
    // The merges in height order are the sequential ones; replaying them
    // over the original items joins the right sets, since a merge's two
    // representatives stand for whatever merged into them before.
    std::vector<size_t> parent(n);
    std::iota(parent.begin(), parent.end(), size_t{0});
    const size_t stopAt = fixedCount > 0 ? std::min(n, static_cast<size_t>(fixedCount)) : 1;
    size_t clusters = n;
    for (const Merge& m : merges) {
        if (clusters <= stopAt) break;
        if (fixedCount <= 0 && !(m.height < threshold)) break;
        const size_t ra = findRoot(parent, m.a), rb = findRoot(parent, m.b);
        if (ra != rb) {
            parent[std::max(ra, rb)] = std::min(ra, rb);
            --clusters;
        }
    }
    std::vector<int> byRoot(n, -1);
    int next = 0;
    for (size_t i = 0; i < n; ++i) {
        const size_t r = findRoot(parent, i);
        if (byRoot[r] < 0) byRoot[r] = next++;
        labels[i] = byRoot[r];
    }
    return labels;
}

}  // namespace snipe
