#pragma once

// Order statistics shared by the benchmarks.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <utility>
#include <vector>

namespace varnel::bench {

// The p-quantile (0 … 1) of the samples, by the nearest rank of p × (n − 1);
// 0 for no samples.
inline double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
    return v[i];
}

inline double median(std::vector<double> v) { return percentile(std::move(v), 0.5); }

// The wall time of each of n calls of f, in milliseconds.
template <typename F>
std::vector<double> timesMs(int n, F&& f) {
    std::vector<double> out;
    out.reserve(static_cast<size_t>(n > 0 ? n : 0));
    for (int i = 0; i < n; ++i) {
        const auto start = std::chrono::steady_clock::now();
        f();
        out.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return out;
}

// One line: the label padded to `width`, p50 and p99 in milliseconds, n.
inline void printPercentiles(const char* what, const std::vector<double>& ms, int width = 44) {
    std::printf("%-*s p50 %8.3f ms   p99 %8.3f ms   (n=%zu)\n", width, what, percentile(ms, 0.5), percentile(ms, 0.99),
                ms.size());
}

}  // namespace varnel::bench
