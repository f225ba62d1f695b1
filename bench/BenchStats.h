#pragma once

// Order statistics shared by the benchmarks.
#include <algorithm>
#include <cstddef>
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

}  // namespace varnel::bench
